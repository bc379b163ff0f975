/*
 * Feeds hand-written text payloads to parseAnnouncement and checks the Target that comes back, or
 * that none does. A payload is a keyword line followed by up to seven lines known by their
 * position: two free texts, the label, the architecture, the lowest version, the installer version
 * and the branding word. The tests build their own payloads from literals and depend on no order
 * among themselves. One of them also calls splitAnnouncementLines directly, to pin that a text is
 * cut or padded to eight lines.
 */
#include "install/Announcement.h"

#include <gtest/gtest.h>

#include "packages/Version.h"

namespace vantrell {
namespace {

const MacAddress kRouter{{0x02, 0x52, 0x53, 0x11, 0x22, 0x33}};

// Source address and time are the same for each payload, so the mac and the lastSeen of 42
// expected below come from these arguments and not from the text.
std::optional<Target> parse(std::string_view payload) {
    return parseAnnouncement(reinterpret_cast<const uint8_t*>(payload.data()), payload.size(),
                             kRouter, 42);
}

TEST(Announcement, EightLinesFillTheRecord) {
    std::optional<Target> t = parse("DSCV\nfirst\nsecond\nBench router\narm64\n6.49\n7.1\nyes\n");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->isRouter, 1);
    EXPECT_EQ(t->mac, kRouter);
    EXPECT_EQ(t->extraText1, "first");
    EXPECT_EQ(t->extraText2, "second");
    EXPECT_EQ(t->label, "Bench router");
    EXPECT_EQ(t->arch, 7u);
    EXPECT_EQ(t->minVersion, parseVersion("6.49"));
    EXPECT_EQ(t->installerVersion, parseVersion("7.1"));
    EXPECT_EQ(t->hasBranding, 1);
    EXPECT_EQ(t->keepBranding, 1);
    EXPECT_EQ(t->notProtected, 1);
    EXPECT_EQ(t->status, static_cast<uint32_t>(TargetStatus::Ready));
    EXPECT_EQ(t->lastSeen, 42u);
    EXPECT_TRUE(t->packages.empty());
    EXPECT_EQ(t->ipAddress, 0u);
}

struct BrandingCase {
    const char* line;
    uint8_t keepBranding, hasBranding, notProtected;
};

TEST(Announcement, BrandingLine) {
    // "YES" gives the same flags as the empty line, so the match is case-sensitive and an unknown
    // word falls back to 1, 0, 1.
    const BrandingCase cases[] = {
        {"no", 0, 0, 1}, {"yes", 1, 1, 1}, {"protected", 1, 0, 0}, {"", 1, 0, 1}, {"YES", 1, 0, 1},
    };
    for (const BrandingCase& c : cases) {
        SCOPED_TRACE(c.line);
        // No line break follows the branding word, so the empty case ends right after "2\n".
        std::optional<Target> t = parse(std::string("DSCV\na\nb\nlabel\nmipsel\n1\n2\n") + c.line);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->keepBranding, c.keepBranding);
        EXPECT_EQ(t->hasBranding, c.hasBranding);
        EXPECT_EQ(t->notProtected, c.notProtected);
    }
}

TEST(Announcement, ArchitectureMustMatchExactly) {
    const std::pair<const char*, uint32_t> known[] = {
        {"i386", 1}, {"mipsel", 2}, {"powerpc", 3}, {"mips", 4},  {"tile", 5},
        {"arm", 6},  {"arm64", 7},  {"smips", 8},   {"mmips", 9},
    };
    for (const auto& [name, code] : known) {
        std::optional<Target> t = parse(std::string("DSCV\n\n\nx\n") + name + "\n");
        ASSERT_TRUE(t) << name;
        EXPECT_EQ(t->arch, code) << name;
    }
    // The rest of these payloads is complete, which leaves the architecture as the only ground for
    // ignoring them.
    for (const char* name : {"ARM", "arm64 ", " arm", "arm6", "x86", ""}) {
        EXPECT_FALSE(parse(std::string("DSCV\n\n\nx\n") + name + "\n1\n2\nno\n")) << name;
    }
}

TEST(Announcement, MissingLinesReadAsEmpty) {
    // Five lines: the versions read as parseVersion reads an empty text, no branding line.
    std::optional<Target> five = parse("DSCV\na\nb\nlabel\ntile");
    ASSERT_TRUE(five);
    EXPECT_EQ(five->minVersion, parseVersion(""));
    EXPECT_EQ(five->installerVersion, parseVersion(""));
    EXPECT_EQ(five->keepBranding, 1);
    EXPECT_EQ(five->hasBranding, 0);
    EXPECT_EQ(five->notProtected, 1);
    // Four lines leave the architecture line empty: ignored.
    EXPECT_FALSE(parse("DSCV\na\nb\nlabel\n"));
    EXPECT_FALSE(parse("DSCV"));
}

TEST(Announcement, EmptyLinesCountAndExtraLinesAreDropped) {
    // The keyword is line one and "protected" line eight; "extra" and "more" would be lines nine
    // and ten.
    std::optional<Target> t = parse("DSCV\n\n\n\narm\n\n\nprotected\nextra\nmore\n");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->label, "");
    EXPECT_EQ(t->arch, 6u);
    EXPECT_EQ(t->notProtected, 0);

    EXPECT_EQ(splitAnnouncementLines("a\n\nb\n"),
              (std::vector<std::string>{"a", "", "b", "", "", "", "", ""}));
    EXPECT_EQ(splitAnnouncementLines("1\n2\n3\n4\n5\n6\n7\n8\n9"),
              (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
    EXPECT_EQ(splitAnnouncementLines("1\n2\n3\n4\n5\n6\n7\n\n"),
              (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", ""}));
}

TEST(Announcement, OtherPayloadsAreNoAnnouncement) {
    EXPECT_FALSE(parse("DSC"));
    // The architecture is a known one here, so only the keyword can be what rules this payload
    // out.
    EXPECT_FALSE(parse("RETR\n\n\nx\narm\n"));
    EXPECT_FALSE(parse(""));
    // The keyword only has to begin the first line.
    EXPECT_TRUE(parse("DSCVX\n\n\nx\narm\n"));
}

}  // namespace
}  // namespace vantrell
