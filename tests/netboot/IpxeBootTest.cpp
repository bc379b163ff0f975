// A real PXE client: iPXE in QEMU (BIOS) on a bridge in the client's namespace boots over the
// boot server and runs the script it was served, which asks for a second file.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "NetbootFixtures.h"
#include "netboot/BootServer.h"
#include "support/LogCapture.h"
#include "support/Netns.h"
#include "support/TempDir.h"

namespace vantrell {
namespace {

using test::NetnsPair;

bool waitForLine(const test::LogCapture& log, const std::string& line, int ms) {
    for (int waited = 0; waited < ms; waited += 100) {
        if (log.contains(line)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return log.contains(line);
}

std::string logText(const test::LogCapture& log) {
    std::string text;
    for (const std::string& line : log.lines()) {
        text += line + "\n";
    }
    return text;
}

TEST(IpxeBoot, ABiosPxeClientFetchesItsImageAndRunsIt) {
    VANTRELL_REQUIRE_ROOT();
    if (access("/usr/bin/qemu-system-x86_64", X_OK) != 0) {
        if (test::underCi()) {
            FAIL() << "qemu-system-x86 is missing";
        }
        GTEST_SKIP() << "qemu-system-x86 is missing";
    }
    test::NetnsOptions options;
    options.clientAddress = "";
    std::unique_ptr<NetnsPair> pair = NetnsPair::create(options);
    ASSERT_TRUE(pair);
    test::TestStore store;
    test::TempDir files;
    // iPXE runs a script it is served; this one fetches a second file, which shows the first
    // arrived whole.
    test::writeFile(store.path() + "/125", "#!ipxe\nchain tftp://${next-server}/ldlinux.c32\n");
    test::writeFile(store.path() + "/142", "#!ipxe\nsleep 60\n");

    const std::string bridge = "setup() { ip link add vtbr type bridge && ip link set " +
                               pair->clientInterface() +
                               " master vtbr && ip tuntap add dev vttap mode tap && ip link set "
                               "vttap master vtbr && ip link set vttap up && ip link set vtbr up; "
                               "}; setup";
    test::CommandResult made = pair->runInClient(bridge, 20);
    ASSERT_EQ(made.exitStatus, 0) << made.output;

    test::LogCapture log;
    std::unique_ptr<BootServerCliThread> server;
    {
        auto entered = pair->enterServer();
        server = startBootServer(test::ipv4("192.168.88.20"));
    }
    pid_t qemu = pair->spawnInClient(
        {"qemu-system-x86_64", "-machine", "pc", "-accel", "tcg", "-m", "128", "-display", "none",
         "-no-reboot", "-boot", "n", "-netdev", "tap,id=n0,ifname=vttap,script=no,downscript=no",
         "-device", "e1000,netdev=n0,mac=52:54:00:12:34:56"},
        files.file("qemu.log"));
    ASSERT_GT(qemu, 0);

    // One deadline for the whole boot. iPXE takes its BOOTP answer only after waiting out its
    // DHCP offers, some 15 s under emulation.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto left = [&] {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return ms.count() > 0 ? static_cast<int>(ms.count()) : 0;
    };
    ASSERT_TRUE(waitForLine(log, "client: 52:54:00:12:34:56", left()))
        << test::readFile(files.file("qemu.log"));
    EXPECT_TRUE(log.contains("client system arch: 0"));
    ASSERT_TRUE(waitForLine(log, "onTftp 125 /image", left())) << logText(log);
    ASSERT_TRUE(waitForLine(log, "onTftp 125 ldlinux.c32", left())) << logText(log);
    EXPECT_TRUE(waitForLine(log, "sendRes=142", std::max(left(), 1000)));
    EXPECT_FALSE(log.contains("TFTP timeout"));
    server->stop();
}

}  // namespace
}  // namespace vantrell
