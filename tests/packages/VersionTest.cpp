#include <gtest/gtest.h>

#include <vector>

#include "packages/Version.h"

namespace vantrell {
namespace {

struct ParseCase {
    const char* text;
    Version value;
    const char* printed;  // formatVersion of value
};

TEST(VersionTest, ParsesAndPrintsTheWorkedValues) {
    const ParseCase cases[] = {
        {"6.41.3", 0x06296603, "6.41.3"},
        {"6.41", 0x06296600, "6.41"},
        {"6.41.0", 0x06296600, "6.41"},
        {"7.1beta2", 0x07016202, "7.1beta2"},
        {"7.1.2beta", 0x07016202, "7.1beta2"},
        {"6.49rc", 0x06316300, "6.49rc"},
        {"6.1final3", 0x06016603, "6.1.3"},
        {"6.1final", 0x06016600, "6.1"},
        {"6.1test", 0x06016680, "6.1.128"},
        {"6.1.5test", 0x06016685, "6.1.133"},
        {"6.1.0beta3", 0x06016203, "6.1beta3"},
        {"6.1alpha7", 0x06016107, "6.1alpha7"},
        // strtol reads the numbers: leading white space and a sign are part of a number.
        {" 6. +1", 0x06016600, "6.1"},
        {"255.255alpha255", 0xFFFF61FF, "255.255alpha255"},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseVersion(c.text), c.value);
        EXPECT_EQ(formatVersion(c.value), c.printed);
        EXPECT_EQ(formatListVersion(c.value), c.printed);
        // Every printed form reads back as the same value.
        EXPECT_EQ(parseVersion(formatVersion(c.value)), c.value);
    }
}

TEST(VersionTest, RejectsTextsThatAreNoVersion) {
    const char* texts[] = {
        "",           "6",        "6.",         "6.x",     "6.1.",        "6.1.2.3",
        "6.1.2beta3", "6.1rc1x",  "6.1test3",   "6.1-rc1", "6.1alphabet", "x6.1",
        "6.1 ",       "6.1beta ", "6.1.2test1", ".1",      "6..1",
    };
    for (const char* text : texts) {
        EXPECT_EQ(parseVersion(text), 0u) << '"' << text << '"';
    }
}

TEST(VersionTest, TextEndsAtItsFirstNul) {
    EXPECT_EQ(parseVersion(std::string_view("6.41\0junk", 9)), 0x06296600u);
}

TEST(VersionTest, OutOfRangeNumbersSpillIntoNeighbouringFields) {
    // No range test: 256 as the minor lands in the major's lowest bit.
    EXPECT_EQ(parseVersion("6.256"), (6u << 24) + (256u << 16) + 0x6600u);
    EXPECT_EQ(parseVersion("-1.0"), 0xFF006600u);
}

TEST(VersionTest, ZeroAndUnknownKinds) {
    EXPECT_EQ(formatVersion(0), "");
    EXPECT_EQ(formatListVersion(0), "0.0");
    // A kind byte that is none of the four letters prints with no word.
    EXPECT_EQ(formatVersion(0x06010005), "6.15");
    EXPECT_EQ(formatVersion(0x06010000), "6.1");
    EXPECT_EQ(formatVersion(0xFFFFFFFF), "255.255255");
}

TEST(VersionTest, OrdersAsPlainUnsignedNumbers) {
    std::vector<Version> ascending = {parseVersion("6.49beta2"), parseVersion("6.49rc5"),
                                      parseVersion("6.49"),      parseVersion("6.49.1"),
                                      parseVersion("6.49.127"),  parseVersion("6.49test"),
                                      parseVersion("7.0beta1")};
    for (size_t i = 1; i < ascending.size(); ++i) {
        EXPECT_LT(ascending[i - 1], ascending[i]) << i;
    }
}

}  // namespace
}  // namespace vantrell
