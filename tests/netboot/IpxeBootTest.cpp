// Real PXE clients: iPXE in QEMU, on a bridge in the client's namespace, boots over the boot
// server, under the BIOS and under UEFI firmware.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "netboot/BootServer.h"
#include "support/LogCapture.h"
#include "support/NetbootFixtures.h"
#include "support/Netns.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace vantrell {
namespace {

using test::NetnsPair;
using test::waitUntil;

std::string logText(const test::LogCapture& log) {
    std::string text;
    for (const std::string& line : log.lines()) {
        text += line + "\n";
    }
    return text;
}

// A client namespace whose veth end is bridged to a tap for QEMU, and the boot server serving
// 192.168.88.20 in the server's namespace.
class IpxeBoot : public ::testing::Test {
protected:
    void SetUp() override {
        VANTRELL_REQUIRE_ROOT();
        requireFile("/usr/bin/qemu-system-x86_64", "qemu-system-x86");
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        test::NetnsOptions options;
        options.clientAddress = "";
        m_pair = NetnsPair::create(options);
        ASSERT_TRUE(m_pair);
        const std::string bridge =
            "setup() { ip link add vtbr type bridge && ip link set " + m_pair->clientInterface() +
            " master vtbr && for tap in vttap vttap2; do ip tuntap add dev $tap mode tap && ip "
            "link set $tap master vtbr && ip link set $tap up || return 1; done && ip link set "
            "vtbr up; }; setup";
        test::CommandResult made = m_pair->runInClient(bridge, 20);
        ASSERT_EQ(made.exitStatus, 0) << made.output;
    }

    void TearDown() override {
        if (m_server) {
            m_server->stop();
        }
    }

    // Skips (or, under CI, fails) when a program or file that a package provides is missing.
    void requireFile(const std::string& path, const std::string& package) {
        if (access(path.c_str(), R_OK) == 0) {
            return;
        }
        VANTRELL_CANNOT_RUN(package << " is missing (" << path << ")");
    }

    // Starts the boot server, then QEMU with the machine arguments given and an e1000 card;
    // one deadline runs for the whole boot from here.
    void boot(const std::vector<std::string>& machine, const std::string& mac) {
        startServer(1);
        startQemu(machine, mac, "vttap");
    }

    // The boot server for count client addresses from 192.168.88.20 up.
    void startServer(uint32_t count) {
        auto entered = m_pair->enterServer();
        m_server = startBootServer(test::ipv4("192.168.88.20"), {}, count, m_store.shared());
        m_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    }

    // QEMU on the given tap of the client's bridge.
    void startQemu(const std::vector<std::string>& machine, const std::string& mac,
                   const std::string& tap) {
        std::vector<std::string> argv = {"qemu-system-x86_64", "-accel", "tcg", "-display", "none",
                                         "-no-reboot",         "-boot",  "n"};
        argv.insert(argv.end(), machine.begin(), machine.end());
        argv.push_back("-netdev");
        argv.push_back("tap,id=n0,ifname=" + tap + ",script=no,downscript=no");
        argv.push_back("-device");
        argv.push_back("e1000,netdev=n0,mac=" + mac);
        pid_t qemu = m_pair->spawnInClient(argv, m_files.file("qemu-" + tap + ".log"));
        ASSERT_GT(qemu, 0);
    }

    static std::vector<std::string> biosMachine() { return {"-machine", "pc", "-m", "128"}; }

    // The UEFI firmware's machine; empty (the test skipped or failed) without the firmware.
    std::vector<std::string> uefiMachine() {
        const std::string code = "/usr/share/OVMF/OVMF_CODE_4M.fd";
        const std::string vars = "/usr/share/OVMF/OVMF_VARS_4M.fd";
        requireFile(code, "ovmf");
        requireFile(vars, "ovmf");
        if (HasFatalFailure() || IsSkipped()) {
            return {};
        }
        // The firmware keeps its variables in a writable copy of its own.
        test::writeFile(m_files.file("vars.fd"), test::readFile(vars));
        return {"-machine", "q35",
                "-m",       "256",
                "-drive",   "if=pflash,format=raw,readonly=on,file=" + code,
                "-drive",   "if=pflash,format=raw,file=" + m_files.file("vars.fd")};
    }

    // A script that spans many blocks and asks for `next` only at its end: iPXE runs it only
    // when it arrived whole.
    static std::string longScript(const std::string& next) {
        std::string script = "#!ipxe\n";
        while (script.size() < 100000) {
            script += "# the UEFI image, padded out to many blocks\n";
        }
        return script + "chain tftp://${next-server}/" + next + "\n";
    }

    // Waits, within the boot's deadline, for a log line.
    bool waitForLine(const std::string& line) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            m_deadline - std::chrono::steady_clock::now());
        return waitUntil([&] { return m_log.contains(line); },
                         static_cast<int>(std::max<int64_t>(0, left.count())));
    }

    test::LogCapture m_log;
    std::unique_ptr<NetnsPair> m_pair;
    test::TestStore m_store;
    test::TempDir m_files;
    std::unique_ptr<BootServerCliThread> m_server;
    std::chrono::steady_clock::time_point m_deadline;
};

TEST_F(IpxeBoot, ABiosPxeClientFetchesItsImageAndRunsIt) {
    // iPXE runs a script it is served; this one fetches a second file, which shows the first
    // arrived whole.
    test::writeFile(m_store.path() + "/125", "#!ipxe\nchain tftp://${next-server}/ldlinux.c32\n");
    test::writeFile(m_store.path() + "/142", "#!ipxe\nsleep 60\n");
    boot(biosMachine(), "02:54:00:12:34:56");

    // iPXE takes its BOOTP answer only after waiting out its DHCP offers, some 15 s under
    // emulation.
    ASSERT_TRUE(waitForLine("client: 02:54:00:12:34:56"))
        << test::readFile(m_files.file("qemu-vttap.log"));
    EXPECT_TRUE(m_log.contains("client system arch: 0"));
    ASSERT_TRUE(waitForLine("onTftp 125 /image")) << logText(m_log);
    ASSERT_TRUE(waitForLine("onTftp 125 ldlinux.c32")) << logText(m_log);
    EXPECT_TRUE(waitForLine("sendRes=142"));
    EXPECT_FALSE(m_log.contains("TFTP timeout"));
}

TEST_F(IpxeBoot, AUefiPxeClientFetchesTheUefiImage) {
    std::vector<std::string> machine = uefiMachine();
    if (machine.empty()) {
        return;
    }
    const std::string script = longScript("again");
    test::writeFile(m_store.path() + "/143", script);
    boot(machine, "02:54:00:12:34:57,bootindex=1");

    ASSERT_TRUE(waitForLine("client: 02:54:00:12:34:57"))
        << test::readFile(m_files.file("qemu-vttap.log"));
    EXPECT_TRUE(m_log.contains("client system arch: 7") || m_log.contains("client system arch: 9"))
        << logText(m_log);
    ASSERT_TRUE(waitForLine("sendRes=143")) << logText(m_log);
    ASSERT_TRUE(waitForLine("onTftp 143 /image")) << logText(m_log);
    ASSERT_TRUE(waitForLine("onTftp 143 again")) << logText(m_log);
    EXPECT_TRUE(m_log.containsPrefix("tftp sent " + std::to_string(script.size()) +
                                     " bytes to 192.168.88.20:"))
        << logText(m_log);
    EXPECT_FALSE(m_log.contains("TFTP timeout"));
}

// A BIOS and a UEFI client boot at the same time from one server with two client addresses:
// each gets an address of its own and its own image whole.
TEST_F(IpxeBoot, ABiosAndAUefiClientBootAtTheSameTime) {
    std::vector<std::string> uefi = uefiMachine();
    if (uefi.empty()) {
        return;
    }
    const std::string script = longScript("again");
    test::writeFile(m_store.path() + "/125", longScript("ldlinux.c32"));
    test::writeFile(m_store.path() + "/142", "#!ipxe\nsleep 60\n");
    test::writeFile(m_store.path() + "/143", script);
    startServer(2);
    startQemu(biosMachine(), "02:54:00:12:34:58", "vttap");
    startQemu(uefi, "02:54:00:12:34:59,bootindex=1", "vttap2");

    ASSERT_TRUE(waitForLine("client: 02:54:00:12:34:58"))
        << test::readFile(m_files.file("qemu-vttap.log"));
    ASSERT_TRUE(waitForLine("client: 02:54:00:12:34:59"))
        << test::readFile(m_files.file("qemu-vttap2.log"));
    ASSERT_TRUE(waitForLine("onTftp 125 ldlinux.c32")) << logText(m_log);
    ASSERT_TRUE(waitForLine("onTftp 143 again")) << logText(m_log);
    EXPECT_TRUE(m_log.contains("client 02:54:00:12:34:58 has 192.168.88.20") !=
                m_log.contains("client 02:54:00:12:34:58 has 192.168.88.21"))
        << logText(m_log);
    EXPECT_TRUE(m_log.contains("client 02:54:00:12:34:59 has 192.168.88.20") !=
                m_log.contains("client 02:54:00:12:34:59 has 192.168.88.21"))
        << logText(m_log);
    EXPECT_TRUE(m_log.containsPrefix("tftp sent " + std::to_string(script.size()) + " bytes to "))
        << logText(m_log);
    EXPECT_FALSE(m_log.contains("TFTP timeout"));
}

}  // namespace
}  // namespace vantrell
