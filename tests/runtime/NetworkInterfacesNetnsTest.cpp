/*
 * Compares what listHostInterfaces() reports with what the kernel says about the same namespace. A
 * NetnsPair supplies one with known contents, and the object from enterServer() or enterClient()
 * keeps the calling thread in it for as long as it lives. The listing, and the if_nametoindex()
 * calls it is checked against, must run within that scope. text() and macText() turn raw address
 * bytes into strings for the comparison.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/NetworkInterfaces.h"
#include "support/Netns.h"
#include "support/TempDir.h"

namespace vantrell {
namespace {

// inet_ntoa() returns a static buffer that a later call overwrites, so the text is copied into a
// string before it leaves here.
std::string text(uint32_t networkOrder) {
    in_addr address{networkOrder};
    return inet_ntoa(address);
}

std::string macText(const std::array<uint8_t, 6>& bytes) {
    // Six pairs of digits and five colons make 17 characters, and the zero byte makes 18.
    char buffer[18];
    std::snprintf(buffer, sizeof buffer, "%02x:%02x:%02x:%02x:%02x:%02x", bytes[0], bytes[1],
                  bytes[2], bytes[3], bytes[4], bytes[5]);
    return buffer;
}

// A namespace of the pair holds the loopback and one veth end: both lists show exactly those,
// with the addresses, indices and hardware address the kernel gave them.
TEST(NetworkInterfacesTest, ListsTheAddressesAndLinksOfTheCallingThreadsNamespace) {
    VANTRELL_REQUIRE_ROOT();
    auto pair = test::NetnsPair::create();
    ASSERT_NE(pair, nullptr);
    test::CommandResult shown =
        pair->runInServer("cat /sys/class/net/" + pair->serverInterface() + "/address", 20);
    ASSERT_EQ(shown.exitStatus, 0) << shown.output;
    // The sysfs file ends in a newline, which macText() does not produce, so the text is cut
    // there.
    std::string mac = shown.output.substr(0, shown.output.find('\n'));

    // Held to the end of the test, so the index lookups below also resolve in the server's
    // namespace.
    auto inside = pair->enterServer();
    HostInterfaces host = listHostInterfaces();
    int vethIndex = static_cast<int>(if_nametoindex(pair->serverInterface().c_str()));
    ASSERT_NE(vethIndex, 0);
    EXPECT_EQ(host.failure, HostInterfaces::Failure::None);

    // Stops the test here on a wrong count, before the fixed indices below could run past the end.
    ASSERT_EQ(host.addresses.size(), 2u);
    EXPECT_EQ(host.addresses[0].name, "lo");
    EXPECT_EQ(text(host.addresses[0].address), "127.0.0.1");
    EXPECT_EQ(text(host.addresses[0].netmask), "255.0.0.0");
    EXPECT_EQ(host.addresses[0].index, static_cast<int>(if_nametoindex("lo")));
    EXPECT_FALSE(host.addresses[0].canBroadcast);
    const InterfaceEntry& veth = host.addresses[1];
    EXPECT_EQ(veth.name, pair->serverInterface());
    EXPECT_EQ(text(veth.address), "192.168.88.10");
    EXPECT_EQ(text(veth.netmask), "255.255.255.0");
    EXPECT_EQ(veth.index, vethIndex);
    EXPECT_TRUE(veth.up);
    EXPECT_TRUE(veth.canBroadcast);

    ASSERT_EQ(host.links.size(), 2u);
    EXPECT_EQ(host.links[0].name, "lo");
    EXPECT_TRUE(host.links[0].loopback);
    EXPECT_FALSE(host.links[0].hasHardwareAddress);
    EXPECT_EQ(host.links[1].name, pair->serverInterface());
    EXPECT_EQ(host.links[1].index, vethIndex);
    EXPECT_FALSE(host.links[1].loopback);
    EXPECT_TRUE(host.links[1].hasHardwareAddress);
    EXPECT_EQ(macText(host.links[1].hardwareAddress), mac);
}

// Nothing is kept between calls: after the thread moves to the other namespace, the listing is
// that namespace's.
TEST(NetworkInterfacesTest, EachListingIsOfTheNamespaceTheThreadIsInThen) {
    VANTRELL_REQUIRE_ROOT();
    auto pair = test::NetnsPair::create();
    ASSERT_NE(pair, nullptr);
    std::vector<std::string> serverNames;
    std::vector<std::string> clientNames;
    {
        auto inside = pair->enterServer();
        // The loop binds to the links member of the returned temporary, which keeps the whole
        // result alive until the loop ends.
        for (const LinkEntry& link : listHostInterfaces().links) {
            serverNames.push_back(link.name);
        }
    }
    {
        auto inside = pair->enterClient();
        for (const InterfaceEntry& address : listHostInterfaces().addresses) {
            clientNames.push_back(address.name + " " + text(address.address));
        }
    }
    EXPECT_EQ(serverNames, (std::vector<std::string>{"lo", pair->serverInterface()}));
    EXPECT_EQ(clientNames, (std::vector<std::string>{"lo 127.0.0.1",
                                                     pair->clientInterface() + " 192.168.88.20"}));
}

}  // namespace
}  // namespace vantrell
