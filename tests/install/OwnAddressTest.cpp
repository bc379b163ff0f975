#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "install/InstallerLink.h"
#include "support/LogCapture.h"

namespace vantrell {
namespace {

using test::LogCapture;

AdapterAddress adapter(int index, const char* address, bool loopback = false) {
    AdapterAddress a;
    a.index = index;
    a.loopback = loopback;
    std::optional<MacAddress> mac = MacAddress::parse(address);
    a.hasHardwareAddress = mac.has_value();
    a.address = mac.value_or(MacAddress{});
    return a;
}

TEST(OwnAddress, FirstInterfaceInIndexOrderSkippingLoopbackAndZero) {
    LogCapture log;
    MacAddress own = chooseOwnAddress({
        adapter(1, "00:00:00:00:00:00", true),
        adapter(3, "02:bb:cc:00:00:03"),
        adapter(2, "02:bb:cc:00:00:02"),
        adapter(4, "00:00:00:00:00:00"),
        adapter(5, ""),  // a tunnel without a hardware address
        adapter(6, "02:bb:cc:00:00:06", true),
    });
    EXPECT_EQ(own.toString(), "02:BB:CC:00:00:02");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"iface 0: 02:BB:CC:00:00:02",
                                                     "iface 1: 02:BB:CC:00:00:03"}));
}

TEST(OwnAddress, RandomWithoutAnyAdapter) {
    LogCapture log;
    MacAddress first = chooseOwnAddress({adapter(1, "00:00:00:00:00:00", true)});
    MacAddress second = chooseOwnAddress({});
    EXPECT_TRUE(log.lines().empty());
    EXPECT_NE(first, second);  // 46 random bits each
}

// A made-up address is one a card could have, so a peer that drops broadcast, multicast and
// zero sources still takes our datagrams; locally administered, it clashes with no maker's.
TEST(OwnAddress, RandomOnesAreLocallyAdministeredUnicast) {
    for (int i = 0; i < 64; ++i) {
        MacAddress own = chooseOwnAddress({});
        SCOPED_TRACE(own.toString());
        EXPECT_TRUE(canBeRouterAddress(own));
        EXPECT_EQ(own.bytes[0] & 0x03, 0x02);
    }
}

}  // namespace
}  // namespace vantrell
