#include "install/RepeatedLines.h"

#include <gtest/gtest.h>

#include "support/LogCapture.h"

namespace vantrell {
namespace {

TEST(EscapedBytes, ShowsPrintableAsciiAndEscapesTheRest) {
    struct Case {
        std::string bytes;
        size_t max;
        std::string text;
    };
    const Case cases[] = {
        {"YACK", 64, "YACK"},
        {std::string("a\0b", 3), 64, "a\\x00b"},
        {"\x1b[2J\x07\x7f\xff", 64, "\\x1B[2J\\x07\\x7F\\xFF"},
        {"C:\\x41", 64, "C:\\x5Cx41"},  // a backslash cannot pass for an escape
        {"abcdef", 6, "abcdef"},
        {"abcdefg", 6, "abcdef... (7 bytes)"},
        {"", 64, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            escapedBytes(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), c.max),
            c.text);
    }
}

TEST(RepeatedLines, OneLineASecondPerKindAndSourceThenTheCount) {
    const MacAddress a{{2, 0, 0, 0, 0, 1}};
    const MacAddress b{{2, 0, 0, 0, 0, 2}};
    test::LogCapture log;
    RepeatedLines lines;
    EXPECT_TRUE(lines.admit("bad packet received", a, 0));
    EXPECT_TRUE(lines.admit("bad packet received", b, 10));
    EXPECT_TRUE(lines.admit("finished", a, 20));
    for (uint64_t t = 100; t < 1000; t += 100) {
        EXPECT_FALSE(lines.admit("bad packet received", a, t));
    }
    lines.flush(999'999);
    EXPECT_TRUE(log.lines().empty());
    lines.flush(1'000'000);
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "bad packet received from 02:00:00:00:00:01: 9 more in the last "
                               "second"});
    EXPECT_TRUE(lines.admit("bad packet received", a, 1'000'001));
}

}  // namespace
}  // namespace vantrell
