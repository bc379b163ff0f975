#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <thread>

#include "FakeLink.h"
#include "install/InstallerService.h"
#include "runtime/Thread.h"
#include "runtime/UdpSocket.h"
#include "support/Netns.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

// The service as the programs host it, over a real link: its own thread inside one namespace
// of a veth pair, and a scripted router in the other.

namespace vantrell {
namespace {

using test::FakeRouter;
using test::headerOf;
using test::NetnsPair;
using test::payloadOf;
using test::waitUntil;

const MacAddress kRouter{{0x02, 0x52, 0x53, 0x11, 0x22, 0x33}};

// The router's end: its socket, and what it has heard from the system.
class ScriptedRouter {
public:
    ScriptedRouter(const NetnsPair& pair, const MacAddress& system) : m_router(kRouter, system) {
        // A socket stays in the namespace it was created in, so the thread has to be inside only
        // during construction; later sends and receives work from outside.
        NetnsPair::Entered inside(pair.clientNamespace());
        m_socket = UdpSocket::create("socket() failed");
        m_socket.setBroadcast("setsockopt() SO_BROADCAST failed");
        // Must come before bind, which is the call it affects. Both ends use the same port, since
        // each broadcasts to it.
        m_socket.setReuseAddress("setsockopt() SO_REUSEADDR failed");
        m_socket.bindToDevice(pair.clientInterface(), "setsockopt() SO_BINDTODEVICE failed");
        m_socket.bind(kAnyAddress, kInstallerPort, "bind() failed");
    }

    void announce() {
        std::vector<uint8_t> d = m_router.announcement("DSCV\n\n\nLab 1\narm64\n6.49\n7.1\nno\n");
        m_socket.sendTo(d.data(), d.size(), kBroadcastAddress, kInstallerPort);
    }
    // Sends the next datagram and returns the payload of the answer addressed to the router.
    std::optional<std::string> ask(std::string_view payload) {
        std::vector<uint8_t> d = m_router.next(payload);
        m_socket.sendTo(d.data(), d.size(), kBroadcastAddress, kInstallerPort);
        return hear();
    }
    // Skips datagrams that are too short or meant for another address, at most 20 of them, so
    // stray traffic cannot keep it going. A wait that runs out returns nullopt.
    std::optional<std::string> hear() {
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (!m_socket.waitReadable(2000)) {
                return std::nullopt;
            }
            std::vector<uint8_t> buffer(kDatagramSize);
            std::optional<ReceivedDatagram> got = m_socket.receive(buffer.data(), buffer.size());
            if (!got || got->size < kLinkHeaderSize) {
                continue;
            }
            buffer.resize(got->size);
            if (headerOf(buffer).destination == kRouter) {
                // The same object builds the next datagram, so it has to learn of each answer
                // before ask is called again.
                m_router.heard(buffer);
                return payloadOf(buffer);
            }
        }
        return std::nullopt;
    }

private:
    FakeRouter m_router;
    UdpSocket m_socket;
};

TEST(InstallerServiceNetns, InstallsARouterOverTheLink) {
    VANTRELL_REQUIRE_ROOT();
    std::unique_ptr<NetnsPair> pair = NetnsPair::create();
    ASSERT_NE(pair, nullptr);
    test::TempDir packages;
    test::writeFile(packages.file("a.npk"), std::string(3000, 'a'));

    InstallerServiceOptions options;
    options.clientAddress = inet_addr("192.168.88.20");
    // Declared after the namespace pair and the package directory, so it is destroyed before them,
    // also when a failed ASSERT leaves the test early.
    std::unique_ptr<BodyThread<InstallerService, InstallerServiceOptions>> thread;
    {
        // A new thread inherits the network namespace of the thread that starts it, so start has
        // to be called in this block. Afterwards the test thread is back in its own namespace.
        NetnsPair::Entered inside(pair->serverNamespace());
        thread = std::make_unique<BodyThread<InstallerService, InstallerServiceOptions>>(
            "Router installer", options);
        thread->start();
    }
    InstallerService* service = thread->body(5000);
    ScriptedRouter router(*pair, service->link().own());

    // The router announces itself every 100 ms until the service has heard it.
    std::optional<Target> announced;
    waitUntil(
        [&] {
            announced = service->takeDiscovered();
            return announced.has_value();
        },
        4000,
        [&] {
            router.announce();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        });
    ASSERT_TRUE(announced);
    EXPECT_EQ(announced->label, "Lab 1");
    EXPECT_EQ(announced->hasBranding, 0);

    // Starts from the announced target so that its address and details return to the service as
    // they came; only the packages and the baud rate are added.
    Target job = *announced;
    job.packageDir = packages.path();
    job.packages = {"a.npk"};
    job.baudRate = 9600;
    service->startInstall(job);
    // The offer comes unasked after startInstall, hence hear and not ask. The two empty answers
    // that follow carry nothing but the header.
    EXPECT_EQ(router.hear(), "OFFR\n\n");
    EXPECT_EQ(router.ask("YACK"), "");
    EXPECT_EQ(router.ask("STRT"), "");

    std::map<std::string, std::string> files;
    std::string current;
    // Bounded, so a transfer that never reports its end fails the checks below instead of looping.
    for (int step = 0; step < 20; ++step) {
        std::optional<std::string> answer = router.ask("RETR");
        ASSERT_TRUE(answer);
        // The keyword with no name after it says that there are no more files.
        if (*answer == "FILE\n") {
            break;
        }
        if (answer->rfind("FILE\n", 0) == 0) {
            // The name runs from offset 5 to the next newline: in "FILE\na.npk\n" that newline is
            // at 10, giving 10 - 5 = 5 characters.
            current = answer->substr(5, answer->find('\n', 5) - 5);
            // Creates the entry right away, so a file without contents is recorded too.
            files[current];
        } else {
            files[current] += *answer;
        }
    }
    EXPECT_EQ(files["a.npk"], std::string(3000, 'a'));
    // No package holds this file; it is the script generated from the baud rate set above.
    EXPECT_EQ(files["autorun.scr"], "/port set [/port find] baud-rate=9600\n");
    EXPECT_EQ(service->queryProgress(kRouter).status, TargetStatus::WaitingReboot);

    // Asked for at once, the reboot command goes out when the router says it has every file.
    service->sendReboot(kRouter);
    EXPECT_EQ(router.ask("WTRM"), "TERM\nInstallation successful\n");
    service->removeInstall(kRouter);
    thread->stop();
}

}  // namespace
}  // namespace vantrell
