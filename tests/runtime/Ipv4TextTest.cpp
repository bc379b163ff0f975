// The one text form of IPv4 addresses that the window, the command line and the settings take.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "runtime/Ipv4Text.h"

namespace vantrell {
namespace {

using namespace std::string_view_literals;

TEST(Ipv4TextTest, OnlyFourDecimalPartsWithoutLeadingZerosAreAnAddress) {
    struct Case {
        std::string_view text;
        std::optional<uint32_t> address;  // network byte order
    };
    const Case cases[] = {
        {"192.168.1.20", htonl(0xC0A80114)},
        {"192.168.88.10", htonl(0xC0A8580A)},
        {"0.0.0.0", 0},
        {"10.0.0.1", htonl(0x0A000001)},
        {"255.255.255.255", 0xFFFFFFFF},
        {"1.0.10.100", htonl(0x01000A64)},
        // Octal and hexadecimal parts: 010 would be 8 to one reader and 10 to another.
        {"010.0.0.1", std::nullopt},
        {"10.00.0.1", std::nullopt},
        {"01.2.3.4", std::nullopt},
        {"0x0a.0.0.1", std::nullopt},
        {"1.2.3.0x4", std::nullopt},
        // Parts left out, or one number for the whole address.
        {"10.1", std::nullopt},
        {"192.168.1", std::nullopt},
        {"167772161", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"1..3.4", std::nullopt},
        {"1.2.3.", std::nullopt},
        {".1.2.3", std::nullopt},
        // Anything before or after.
        {"1.2.3.4 junk", std::nullopt},
        {"1.2.3.4 ", std::nullopt},
        {" 1.2.3.4", std::nullopt},
        {"1.2.3.4\n", std::nullopt},
        {"1.2.3.4\0junk"sv, std::nullopt},
        {"1.2.3.4\0"sv, std::nullopt},
        {"+1.2.3.4", std::nullopt},
        {"1.2.3.+4", std::nullopt},
        {"1.2.3.-4", std::nullopt},
        // Parts past a byte.
        {"1.2.3.256", std::nullopt},
        {"256.0.0.1", std::nullopt},
        {"1.2.3.1000", std::nullopt},
        {"", std::nullopt},
        {"a.b.c.d", std::nullopt},
        {"localhost", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(parseDottedQuad(c.text), c.address);
        if (c.address) {
            EXPECT_EQ(dottedQuad(*c.address), c.text);
        }
    }
}

TEST(Ipv4TextTest, AHostAddressIsAnyButTheBroadcastAddress) {
    EXPECT_EQ(parseHostAddress("255.255.255.255"), std::nullopt);
    EXPECT_EQ(parseHostAddress("255.255.255.254"), htonl(0xFFFFFFFE));
    EXPECT_EQ(parseHostAddress("0.0.0.0"), 0u);
    EXPECT_EQ(parseHostAddress("10.1"), std::nullopt);
}

}  // namespace
}  // namespace vantrell
