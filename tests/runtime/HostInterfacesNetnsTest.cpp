#include <gtest/gtest.h>
#include <net/if.h>

#include <string>
#include <vector>

#include "runtime/HostInterfaces.h"
#include "runtime/Ipv4Text.h"
#include "runtime/UdpSocket.h"
#include "support/LogCapture.h"
#include "support/Netns.h"
#include "support/TempDir.h"

namespace vantrell {
namespace {

uint32_t ip(const char* text) {
    auto parsed = parseDottedQuad(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(0);
}

// The real listing inside a namespace pair, and the pick it gives, is what the socket layer
// ties the boot and installer sockets to.
TEST(HostInterfacesTest, PickOfTheRealListingTiesASocketThatHearsThePeer) {
    VANTRELL_REQUIRE_ROOT();
    auto pair = test::NetnsPair::create();
    ASSERT_NE(pair, nullptr);
    auto inside = pair->enterServer();

    std::vector<InterfaceEntry> list = listInterfaces();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "lo");
    EXPECT_EQ(list[1].name, pair->serverInterface());
    EXPECT_EQ(dottedQuad(list[1].address), "192.168.88.10");
    EXPECT_EQ(dottedQuad(list[1].netmask), "255.255.255.0");
    EXPECT_TRUE(list[1].up);
    EXPECT_TRUE(list[1].canBroadcast);

    test::LogCapture log;
    InterfacePick pick = selectInterface(ip("192.168.88.20"));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"ip-addr: 127.0.0.1/255.0.0.0",
                                                     "ip-addr: 192.168.88.10/255.255.255.0",
                                                     "my-addr: 192.168.88.10/255.255.255.0"}));
    EXPECT_EQ(pick.name, pair->serverInterface());
    EXPECT_EQ(pick.index, static_cast<int>(if_nametoindex(pick.name.c_str())));

    UdpSocket socket = UdpSocket::create("socket() failed");
    socket.setBroadcast("setsockopt() SO_BROADCAST failed");
    socket.enablePacketInfo("setsockopt() IP_PKTINFO failed");
    socket.bindToDevice(pick.name, "setsockopt() SO_BINDTODEVICE failed");
    socket.bind(kAnyAddress, 5000, "bind() failed");

    test::CommandResult sent = pair->runInClient(
        "python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); "
        "s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1); "
        "s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, b\"" +
            pair->clientInterface() +
            "\"); "
            "s.sendto(b\"DSCV\", (\"255.255.255.255\", 5000))'",
        20);
    ASSERT_EQ(sent.exitStatus, 0) << sent.output;
    ASSERT_TRUE(socket.waitReadable(2000));
    char buffer[16];
    auto datagram = socket.receive(buffer, sizeof buffer);
    ASSERT_TRUE(datagram.has_value());
    EXPECT_EQ(std::string(buffer, datagram->size), "DSCV");
    EXPECT_EQ(datagram->interfaceIndex, pick.index);
    EXPECT_EQ(datagram->sourceAddress, ip("192.168.88.20"));
}

}  // namespace
}  // namespace vantrell
