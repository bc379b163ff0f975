#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "runtime/UdpSocket.h"
#include "support/Netns.h"
#include "support/TempDir.h"

// Broadcasts between two namespaces joined by a veth pair, 192.168.88.10 (server) and
// 192.168.88.20 (client) unless a test leaves the client without an address.

namespace vantrell {
namespace {

using test::NetnsOptions;
using test::NetnsPair;

uint32_t ip(const char* text) {
    return inet_addr(text);
}

int indexIn(const std::string& ns, const std::string& interfaceName) {
    NetnsPair::Entered inside(ns);
    return static_cast<int>(if_nametoindex(interfaceName.c_str()));
}

enum class Tie { None, ToDevice };

// A broadcast-capable socket on 0.0.0.0:port, made inside ns, optionally tied to one device.
UdpSocket wildcardSocket(const std::string& ns, uint16_t port, Tie tie,
                         const std::string& interfaceName = "") {
    NetnsPair::Entered inside(ns);
    UdpSocket socket = UdpSocket::create("socket() failed");
    socket.setBroadcast("setsockopt() SO_BROADCAST failed");
    socket.setReuseAddress("setsockopt() SO_REUSEADDR failed");
    socket.enablePacketInfo("setsockopt() IP_PKTINFO failed");
    if (tie == Tie::ToDevice) {
        socket.bindToDevice(interfaceName, "setsockopt() SO_BINDTODEVICE failed");
    }
    socket.bind(kAnyAddress, port, "bind() failed");
    return socket;
}

struct Arrival {
    std::string payload;
    ReceivedDatagram datagram;
};

// The first datagram carrying payload within about two seconds. Anything else (the socket also
// hears its own host's broadcasts) is passed over, at most a few times.
std::optional<Arrival> receivePayload(UdpSocket& socket, const std::string& payload) {
    char buffer[2048];
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (!socket.waitReadable(2000)) {
            return std::nullopt;
        }
        auto datagram = socket.receive(buffer, sizeof buffer);
        if (datagram && std::string(buffer, datagram->size) == payload) {
            return Arrival{payload, *datagram};
        }
    }
    return std::nullopt;
}

class UdpSocketNetnsTest : public ::testing::Test {
protected:
    void makePair(const NetnsOptions& options = {}) {
        m_pair = NetnsPair::create(options);
        ASSERT_NE(m_pair, nullptr);
        m_serverIndex = indexIn(m_pair->serverNamespace(), m_pair->serverInterface());
        m_clientIndex = indexIn(m_pair->clientNamespace(), m_pair->clientInterface());
        ASSERT_GT(m_serverIndex, 0);
        ASSERT_GT(m_clientIndex, 0);
    }

    std::unique_ptr<NetnsPair> m_pair;
    int m_serverIndex = 0;
    int m_clientIndex = 0;
};

TEST_F(UdpSocketNetnsTest, TiedSocketHearsThePeersLimitedBroadcast) {
    VANTRELL_REQUIRE_ROOT();
    ASSERT_NO_FATAL_FAILURE(makePair());
    UdpSocket server =
        wildcardSocket(m_pair->serverNamespace(), 5000, Tie::ToDevice, m_pair->serverInterface());
    UdpSocket client = wildcardSocket(m_pair->clientNamespace(), 5000, Tie::None);

    // The client has no route for the limited broadcast, so it names its interface.
    const std::string payload = "DSCV\nfrom the router";
    ASSERT_EQ(client.sendTo(payload.data(), payload.size(), kBroadcastAddress, 5000, m_clientIndex),
              static_cast<ssize_t>(payload.size()))
        << std::strerror(errno);

    auto arrival = receivePayload(server, payload);
    ASSERT_TRUE(arrival.has_value()) << "the tied wildcard socket never heard the broadcast";
    EXPECT_EQ(arrival->datagram.sourceAddress, ip("192.168.88.20"));
    EXPECT_EQ(arrival->datagram.sourcePort, 5000);
    EXPECT_EQ(arrival->datagram.interfaceIndex, m_serverIndex);
    EXPECT_EQ(arrival->datagram.destinationAddress, kBroadcastAddress);
}

TEST_F(UdpSocketNetnsTest, TiedSocketsBroadcastLeavesByItsInterface) {
    VANTRELL_REQUIRE_ROOT();
    ASSERT_NO_FATAL_FAILURE(makePair());
    UdpSocket server =
        wildcardSocket(m_pair->serverNamespace(), 5000, Tie::ToDevice, m_pair->serverInterface());
    UdpSocket client = wildcardSocket(m_pair->clientNamespace(), 5000, Tie::None);

    // No interface index: the device tie alone takes the broadcast out, with no route for it.
    const std::string payload = "OFFR\n\n";
    ASSERT_EQ(server.sendTo(payload.data(), payload.size(), kBroadcastAddress, 5000),
              static_cast<ssize_t>(payload.size()))
        << std::strerror(errno);

    auto arrival = receivePayload(client, payload);
    ASSERT_TRUE(arrival.has_value()) << "the broadcast never reached the peer";
    EXPECT_EQ(arrival->datagram.sourceAddress, ip("192.168.88.10"));
    EXPECT_EQ(arrival->datagram.sourcePort, 5000);
    EXPECT_EQ(arrival->datagram.interfaceIndex, m_clientIndex);
    EXPECT_EQ(arrival->datagram.destinationAddress, kBroadcastAddress);
}

TEST_F(UdpSocketNetnsTest, AddresslessPeerAndTiedSocketExchangeBroadcasts) {
    VANTRELL_REQUIRE_ROOT();
    // A booting router: no address on its interface, speaking from 0.0.0.0:68.
    NetnsOptions options;
    options.clientAddress = "";
    ASSERT_NO_FATAL_FAILURE(makePair(options));
    UdpSocket server =
        wildcardSocket(m_pair->serverNamespace(), 67, Tie::ToDevice, m_pair->serverInterface());
    UdpSocket client =
        wildcardSocket(m_pair->clientNamespace(), 68, Tie::ToDevice, m_pair->clientInterface());

    const std::string request = "request";
    ASSERT_EQ(client.sendTo(request.data(), request.size(), kBroadcastAddress, 67),
              static_cast<ssize_t>(request.size()))
        << std::strerror(errno);
    auto heard = receivePayload(server, request);
    ASSERT_TRUE(heard.has_value());
    EXPECT_EQ(heard->datagram.sourceAddress, kAnyAddress);
    EXPECT_EQ(heard->datagram.sourcePort, 68);

    const std::string reply = "reply";
    ASSERT_EQ(server.sendTo(reply.data(), reply.size(), kBroadcastAddress, 68),
              static_cast<ssize_t>(reply.size()))
        << std::strerror(errno);
    auto answered = receivePayload(client, reply);
    ASSERT_TRUE(answered.has_value()) << "an address-less peer must hear the broadcast reply";
    EXPECT_EQ(answered->datagram.sourceAddress, ip("192.168.88.10"));
    EXPECT_EQ(answered->datagram.sourcePort, 67);
}

TEST_F(UdpSocketNetnsTest, UntiedSocketBroadcastsOutOfEveryUpBroadcastInterface) {
    VANTRELL_REQUIRE_ROOT();
    ASSERT_NO_FATAL_FAILURE(makePair());
    // More interfaces on the server side: an up one with an address, its peer up without an
    // IPv4 address, and a down one with an address. Loopback cannot broadcast.
    test::CommandResult extra = m_pair->runInServer(
        "ip link add vtup type veth peer name vtbare && "
        "ip address add 10.7.0.1/24 brd + dev vtup && ip link set vtup up && "
        "ip link set vtbare up && ip link add vtdown type veth peer name vtdownp && "
        "ip address add 10.8.0.1/24 brd + dev vtdown",
        20);
    ASSERT_EQ(extra.exitStatus, 0) << extra.output;
    UdpSocket server = wildcardSocket(m_pair->serverNamespace(), 5000, Tie::None);
    UdpSocket client = wildcardSocket(m_pair->clientNamespace(), 5000, Tie::None);

    const std::string payload = "you have to etherboot";
    int reached = 0;
    {
        // The interface listing is that of the calling thread's namespace.
        NetnsPair::Entered inside(m_pair->serverNamespace());
        reached = server.broadcastOnAllInterfaces(payload.data(), payload.size(), 5000);
    }
    EXPECT_EQ(reached, 2) << "the pair's veth and vtup only";

    auto arrival = receivePayload(client, payload);
    ASSERT_TRUE(arrival.has_value()) << "the peer never heard the broadcast";
    EXPECT_EQ(arrival->datagram.sourceAddress, ip("192.168.88.10"))
        << "the source is the address of the interface the broadcast left by";
    EXPECT_EQ(arrival->datagram.interfaceIndex, m_clientIndex);
    EXPECT_EQ(arrival->datagram.destinationAddress, kBroadcastAddress);
}

}  // namespace
}  // namespace vantrell
