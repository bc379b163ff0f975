#include "install/InstallerLink.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "FakeLink.h"
#include "support/Capabilities.h"
#include "support/LogCapture.h"
#include "support/Netns.h"
#include "support/TempDir.h"  // VANTRELL_REQUIRE_ROOT

namespace vantrell {
namespace {

using test::LogCapture;
using test::NetnsPair;
using test::rawDatagram;

const MacAddress kOwn{{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}};
const MacAddress kRouter{{0x02, 0x52, 0x53, 0x11, 0x22, 0x33}};

// A router's socket: the installer port, tied to its side of the pair.
UdpSocket routerSocket(const NetnsPair& pair, uint16_t port) {
    NetnsPair::Entered inside(pair.clientNamespace());
    UdpSocket socket = UdpSocket::create("socket() failed");
    socket.setBroadcast("setsockopt() SO_BROADCAST failed");
    socket.setReuseAddress("setsockopt() SO_REUSEADDR failed");
    socket.bindToDevice(pair.clientInterface(), "setsockopt() SO_BINDTODEVICE failed");
    socket.bind(kAnyAddress, port, "bind() failed");
    return socket;
}

std::unique_ptr<InstallerLink> serverLink(const NetnsPair& pair, const char* clientAddress) {
    NetnsPair::Entered inside(pair.serverNamespace());
    return std::make_unique<InstallerLink>(kOwn, inet_addr(clientAddress));
}

// The next datagram from this system that the router hears within a few waits; the router's
// socket also hears its own side's broadcasts, which are passed over.
std::optional<std::vector<uint8_t>> hear(UdpSocket& socket) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (!socket.waitReadable(2000)) {
            return std::nullopt;
        }
        std::vector<uint8_t> buffer(kDatagramSize);
        std::optional<ReceivedDatagram> got = socket.receive(buffer.data(), buffer.size());
        if (!got) {
            return std::nullopt;
        }
        buffer.resize(got->size);
        if (buffer.size() >= 6 &&
            std::equal(kOwn.bytes.begin(), kOwn.bytes.end(), buffer.begin())) {
            return buffer;
        }
    }
    return std::nullopt;
}

// Receives until a datagram arrives or a few waits pass without one.
long receiveSome(InstallerLink& link, Datagram& buffer) {
    for (int i = 0; i < 4; ++i) {
        long n = link.receive(buffer, 500000);
        if (n >= 0) {
            return n;
        }
    }
    return -1;
}

class InstallerLinkNetnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        VANTRELL_REQUIRE_ROOT();
        pair = NetnsPair::create();
        ASSERT_NE(pair, nullptr);
    }
    std::unique_ptr<NetnsPair> pair;
};

TEST_F(InstallerLinkNetnsTest, TiedToTheInterfaceOfTheClientAddress) {
    LogCapture log;
    std::unique_ptr<InstallerLink> link = serverLink(*pair, "192.168.88.5");
    EXPECT_EQ(link->interfaceName(), pair->serverInterface());
    EXPECT_EQ(link->port(), kInstallerPort);
    EXPECT_TRUE(log.contains("my-addr: 192.168.88.10/255.255.255.0"));
    UdpSocket router = routerSocket(*pair, kInstallerPort);
    UdpSocket stranger = routerSocket(*pair, kInstallerPort + 1);

    // A datagram from another port is not for us; one from the installer port is.
    std::vector<uint8_t> wrongPort = rawDatagram(kRouter, MacAddress{}, 0, 0, "DSCV\nwrong");
    stranger.sendTo(wrongPort.data(), wrongPort.size(), kBroadcastAddress, kInstallerPort);
    std::vector<uint8_t> announcement = rawDatagram(kRouter, MacAddress{}, 0, 0, "DSCV\nright");
    router.sendTo(announcement.data(), announcement.size(), kBroadcastAddress, kInstallerPort);
    Datagram buffer;
    long n = receiveSome(*link, buffer);
    ASSERT_EQ(n, static_cast<long>(announcement.size()));
    EXPECT_EQ(std::vector<uint8_t>(buffer.data(), buffer.data() + n), announcement);
    EXPECT_EQ(link->lastSenderPort(), kInstallerPort);

    // Our broadcast reaches the router, and is not handed back to us.
    std::vector<uint8_t> offer = rawDatagram(kOwn, kRouter, 1, 0, "OFFR\n\n");
    EXPECT_EQ(link->send(offer.data(), offer.size()), static_cast<long>(offer.size()));
    std::optional<std::vector<uint8_t>> heard = hear(router);
    ASSERT_TRUE(heard);
    EXPECT_EQ(*heard, offer);
    EXPECT_EQ(link->receive(buffer, 300000), -1);

    // Whatever carries our own address as its source is never handed in.
    std::vector<uint8_t> echo = rawDatagram(kOwn, MacAddress{}, 0, 0, "DSCV\necho");
    router.sendTo(echo.data(), echo.size(), kBroadcastAddress, kInstallerPort);
    EXPECT_EQ(receiveSome(*link, buffer), -1);
}

TEST_F(InstallerLinkNetnsTest, DatagramsLongerThan4096BytesAreDroppedAndCounted) {
    std::unique_ptr<InstallerLink> link = serverLink(*pair, "192.168.88.5");
    UdpSocket router = routerSocket(*pair, kInstallerPort);
    LogCapture log;
    // Its header claims the 4076 bytes a full buffer holds: cut to 4096 bytes it would pass
    // the length check as a datagram it is not.
    std::vector<uint8_t> oversize =
        rawDatagram(kRouter, MacAddress{}, 0, 0, std::string(5000, 'x'), 4076);
    std::vector<uint8_t> full = rawDatagram(kRouter, MacAddress{}, 0, 0, std::string(4076, 'y'));
    for (int i = 0; i < 3; ++i) {
        router.sendTo(oversize.data(), oversize.size(), kBroadcastAddress, kInstallerPort);
    }
    router.sendTo(full.data(), full.size(), kBroadcastAddress, kInstallerPort);
    Datagram buffer;
    ASSERT_EQ(receiveSome(*link, buffer), 4096);
    EXPECT_EQ(buffer.payload()[0], 'y');
    EXPECT_EQ(link->oversizeDropped(), 3u);
    // One line for the first drop; the others within the second are counted, not logged.
    EXPECT_TRUE(log.contains("* datagrams longer than 4096 bytes dropped: 1"))
        << log.lines().size();
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(InstallerLinkNetnsTest, ACutDatagramInABatchIsDroppedAndTheOthersAreHandedIn) {
    std::unique_ptr<InstallerLink> link;
    {
        NetnsPair::Entered inside(pair->serverNamespace());
        link = std::make_unique<InstallerLink>(kOwn, inet_addr("192.168.88.5"), kInstallerPort,
                                               kBackupInstallerPort, LinkIoOptions{});
    }
    UdpSocket router = routerSocket(*pair, kInstallerPort);
    std::vector<std::vector<uint8_t>> sent = {
        rawDatagram(kRouter, MacAddress{}, 0, 0, "DSCV\nfirst"),
        rawDatagram(kRouter, MacAddress{}, 0, 0, std::string(5000, 'x'), 4076),
        rawDatagram(kRouter, MacAddress{}, 0, 0, "DSCV\nthird"),
        rawDatagram(kOwn, MacAddress{}, 0, 0, "DSCV\nour own"),
        rawDatagram(kRouter, MacAddress{}, 0, 0, "DSCV\nfifth"),
    };
    for (const std::vector<uint8_t>& d : sent) {
        router.sendTo(d.data(), d.size(), kBroadcastAddress, kInstallerPort);
    }
    // All of them wait in the socket before the receive: one batch takes them together. The
    // kernel drops the one with our own address before it reaches the socket.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<Datagram> buffers(kLinkBatchSize);
    std::vector<size_t> lengths(kLinkBatchSize, 99);
    ASSERT_EQ(link->receiveBatch(buffers, lengths, 500000), 4u);
    std::vector<std::string> handedIn;
    for (size_t i = 0; i < 4; ++i) {
        if (lengths[i] > 0) {
            handedIn.emplace_back(reinterpret_cast<const char*>(buffers[i].payload()),
                                  lengths[i] - kLinkHeaderSize);
        }
    }
    EXPECT_EQ(lengths[1], 0u);
    EXPECT_EQ(handedIn, (std::vector<std::string>{"DSCV\nfirst", "DSCV\nthird", "DSCV\nfifth"}));
    EXPECT_EQ(link->oversizeDropped(), 1u);
}

TEST_F(InstallerLinkNetnsTest, BroadcastsLeaveAsFramesOrWithoutThePrivilegeByTheUdpSocket) {
    UdpSocket router = routerSocket(*pair, kInstallerPort);
    std::vector<uint8_t> offer = rawDatagram(kOwn, kRouter, 1, 0, "OFFR\n\n");
    std::vector<uint8_t> big = rawDatagram(kOwn, kRouter, 2, 0, std::string(3000, 'b'));
    auto sendAndHear = [&](InstallerLink& link) {
        link.send(offer.data(), offer.size());
        link.hold();
        link.send(big.data(), big.size());  // longer than a frame: the UDP socket fragments it
        link.send(offer.data(), offer.size());
        link.flush();
        for (const std::vector<uint8_t>* expected : {&offer, &big, &offer}) {
            std::optional<std::vector<uint8_t>> heard = hear(router);
            ASSERT_TRUE(heard);
            EXPECT_EQ(*heard, *expected);
        }
    };
    {
        LogCapture log;
        std::unique_ptr<InstallerLink> link = serverLink(*pair, "192.168.88.5");
        EXPECT_TRUE(link->sendsFrames());
        EXPECT_FALSE(log.containsPrefix("* broadcasts go through the UDP socket"));
        sendAndHear(*link);
        // A smaller MTU set while the link is open: the file datagram no longer fits a frame
        // and goes by the UDP socket, in fragments.
        std::string shrink = "ip link set dev " + pair->serverInterface() + " mtu 1000";
        ASSERT_EQ(pair->runInServer(shrink).exitStatus, 0);
        std::vector<uint8_t> chunk = rawDatagram(kOwn, kRouter, 3, 0, std::string(1452, 'c'));
        link->hold();
        link->send(offer.data(), offer.size());
        link->send(chunk.data(), chunk.size());
        link->flush();
        for (const std::vector<uint8_t>* expected : {&offer, &chunk}) {
            std::optional<std::vector<uint8_t>> heard = hear(router);
            ASSERT_TRUE(heard);
            EXPECT_EQ(*heard, *expected);
        }
    }
    test::withoutCapability(CAP_NET_RAW, [&] {
        LogCapture log;
        std::unique_ptr<InstallerLink> link = serverLink(*pair, "192.168.88.5");
        EXPECT_FALSE(link->sendsFrames());
        const std::string said =
            "* broadcasts go through the UDP socket, no packet socket: Operation not permitted (1)";
        sendAndHear(*link);
        std::vector<std::string> lines = log.lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), said), 1)
            << "said once, not at every send";
    });
}

TEST_F(InstallerLinkNetnsTest, AnInterfaceSetDownLosesDatagramsButNotTheProgram) {
    // The operator takes the interface down in the middle of an install and brings it up
    // again: what is sent meanwhile is lost, as on a cable pulled out, and the router's repeats
    // fetch it again. With frames and with the UDP socket alike.
    UdpSocket router = routerSocket(*pair, kInstallerPort);
    std::vector<uint8_t> offer = rawDatagram(kOwn, kRouter, 1, 0, "OFFR\n\n");
    std::vector<uint8_t> chunk = rawDatagram(kOwn, kRouter, 2, 0, std::string(1452, 'c'));
    const std::string interface = pair->serverInterface();
    auto downAndUp = [&] {
        std::unique_ptr<InstallerLink> link = serverLink(*pair, "192.168.88.5");
        ASSERT_EQ(pair->runInServer("ip link set dev " + interface + " down").exitStatus, 0);
        link->send(offer.data(), offer.size());
        link->hold();
        link->send(offer.data(), offer.size());
        link->send(chunk.data(), chunk.size());
        link->flush();
        ASSERT_EQ(pair->runInServer("ip link set dev " + interface + " up").exitStatus, 0);
        // Datagrams sent before the peer's side sees the carrier again are lost too.
        std::optional<std::vector<uint8_t>> heard;
        for (int attempt = 0; attempt < 20 && !heard; ++attempt) {
            link->send(chunk.data(), chunk.size());
            if (router.waitReadable(250)) {
                heard = hear(router);
            }
        }
        ASSERT_TRUE(heard);
        EXPECT_EQ(*heard, chunk);
    };
    downAndUp();
    test::withoutCapability(CAP_NET_RAW, downAndUp);
}

TEST_F(InstallerLinkNetnsTest, OwnAddressComesFromTheNamespacesInterfaces) {
    test::CommandResult shown =
        pair->runInServer("cat /sys/class/net/" + pair->serverInterface() + "/address");
    ASSERT_EQ(shown.exitStatus, 0) << shown.output;
    std::optional<MacAddress> veth = MacAddress::parse(shown.output.substr(0, 17));
    ASSERT_TRUE(veth) << shown.output;
    LogCapture log;
    MacAddress own;
    {
        NetnsPair::Entered inside(pair->serverNamespace());
        own = discoverOwnAddress();
    }
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines()[0], "iface 0: " + own.toString());
    bool listed = false;
    for (const std::string& line : log.lines()) {
        listed = listed || line.find(veth->toString()) != std::string::npos;
    }
    EXPECT_TRUE(listed) << "the veth of the namespace is among the interfaces read";
}

TEST_F(InstallerLinkNetnsTest, FallsBackToTheBackupPort) {
    UdpSocket blocker;
    {
        NetnsPair::Entered inside(pair->serverNamespace());
        blocker = UdpSocket::create("socket() failed");
        blocker.bind(kAnyAddress, kInstallerPort, "bind() failed");  // no address reuse
    }
    LogCapture log;
    std::unique_ptr<InstallerLink> link = serverLink(*pair, "192.168.88.5");
    EXPECT_TRUE(log.contains("bound to backup port"));
    EXPECT_EQ(link->port(), kBackupInstallerPort);

    UdpSocket router = routerSocket(*pair, kBackupInstallerPort);
    std::vector<uint8_t> offer = rawDatagram(kOwn, kRouter, 1, 0, "OFFR\n\n");
    link->send(offer.data(), offer.size());
    std::optional<std::vector<uint8_t>> heard = hear(router);
    ASSERT_TRUE(heard);
    EXPECT_EQ(*heard, offer);

    std::vector<uint8_t> announcement = rawDatagram(kRouter, MacAddress{}, 0, 0, "DSCV\n");
    router.sendTo(announcement.data(), announcement.size(), kBroadcastAddress,
                  kBackupInstallerPort);
    Datagram buffer;
    EXPECT_EQ(receiveSome(*link, buffer), static_cast<long>(announcement.size()));
}

TEST_F(InstallerLinkNetnsTest, WithoutAPickBroadcastsOnEveryInterface) {
    LogCapture log;
    std::unique_ptr<InstallerLink> link = serverLink(*pair, "0.0.0.0");
    EXPECT_EQ(link->interfaceName(), "");
    UdpSocket router = routerSocket(*pair, kInstallerPort);
    std::vector<uint8_t> offer = rawDatagram(kOwn, kRouter, 1, 0, "OFFR\n\n");
    {
        // The interfaces sent out of are those of the sending thread's namespace.
        NetnsPair::Entered inside(pair->serverNamespace());
        EXPECT_EQ(link->send(offer.data(), offer.size()), static_cast<long>(offer.size()));
    }
    std::optional<std::vector<uint8_t>> heard = hear(router);
    ASSERT_TRUE(heard);
    EXPECT_EQ(*heard, offer);

    std::vector<uint8_t> announcement = rawDatagram(kRouter, MacAddress{}, 0, 0, "DSCV\n");
    router.sendTo(announcement.data(), announcement.size(), kBroadcastAddress, kInstallerPort);
    Datagram buffer;
    EXPECT_EQ(receiveSome(*link, buffer), static_cast<long>(announcement.size()));
}

TEST_F(InstallerLinkNetnsTest, BothPortsTakenIsFatal) {
    std::string ns = pair->serverNamespace();
    EXPECT_EXIT(
        {
            NetnsPair::Entered inside(ns);
            UdpSocket first = UdpSocket::create("socket() failed");
            first.bind(kAnyAddress, kInstallerPort, "bind() failed");
            UdpSocket second = UdpSocket::create("socket() failed");
            second.bind(kAnyAddress, kBackupInstallerPort, "bind() failed");
            InstallerLink link(kOwn, 0);
        },
        ::testing::ExitedWithCode(1),
        "bind\\(\\) failed\\(port=5000,59813\\): Address already in use");
}

}  // namespace
}  // namespace vantrell
