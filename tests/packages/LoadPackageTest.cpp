/*
 * Writes small package files into a temporary directory, loads them with loadPackage and checks
 * the package, the description and the log lines that come out. The fixture's load writes and
 * loads in one step, so a test is mostly a sequence of parts and the result it must give. Log
 * capture runs through the whole test, so loops that check the log clear it before each case. The
 * last test holds loadPackageAt to the results of loadPackage.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "packages/LoadPackage.h"
#include "support/LogCapture.h"
#include "support/PackageFileWriter.h"
#include "support/TempDir.h"

namespace vantrell {
namespace {

using test::PackageFileWriter;

class LoadPackageTest : public ::testing::Test {
protected:
    // The case loops reuse the default name, so each write has to replace the file of the case
    // before. The default filter of 0 keeps architecture out of the tests that are not about it.
    std::optional<LoadedPackage> load(const PackageFileWriter& file, Architecture filter = 0,
                                      const std::string& name = "p.npk") {
        file.writeTo(m_dir.file(name));
        return loadPackage(m_dir.path(), name, filter);
    }

    test::TempDir m_dir;
    test::LogCapture m_log;
};

// The top byte is the major number and the next one the minor: 0x06 and 0x29 (41) print as 6.41,
// 0x07 and 0x01 as 7.1. A last byte of 3, as in 0x06296603, prints as a third number, 6.41.3.
const Version v641 = 0x06296600;
const Version v71 = 0x07016600;

TEST_F(LoadPackageTest, FileWithoutPartsIsAnEmptyPackageNamedByItsFile) {
    auto loaded = load(PackageFileWriter(), 0, "empty.npk");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->package.fileName, "empty.npk");
    EXPECT_EQ(loaded->package.name, "");
    EXPECT_EQ(loaded->package.version, 0u);
    // The header alone takes 8 bytes, and it is enough for the file to be listed; one byte less is
    // the short header refused in a later test.
    EXPECT_EQ(loaded->package.fileSize, 8u);
    EXPECT_EQ(loaded->description, "empty.npk");
    EXPECT_FALSE(loaded->package.selected);
    EXPECT_TRUE(m_log.contains("add pack empty.npk"));
}

TEST_F(LoadPackageTest, BothMagicValuesAreAccepted) {
    for (uint32_t magic : {PackageFileWriter::kMagic, PackageFileWriter::kAlternateMagic}) {
        auto loaded = load(PackageFileWriter(magic).packagePart("dhcp", v641), 0, "p.dpk");
        ASSERT_TRUE(loaded) << std::hex << magic;
        EXPECT_EQ(loaded->package.name, "dhcp");
    }
}

TEST_F(LoadPackageTest, FilesWithoutAPackageHeaderAreNotListed) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty file", ""},
        {"short header", PackageFileWriter().bytes().substr(0, 7)},
        {"wrong magic", PackageFileWriter(0x12345678).packagePart("x", v641).bytes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case uses the same file name and so expects the same line; without clearing, the
        // line of an earlier case would satisfy the check.
        m_log.clear();
        test::writeFile(m_dir.file("junk.npk"), c.bytes);
        EXPECT_FALSE(loadPackage(m_dir.path(), "junk.npk", 0));
        EXPECT_TRUE(m_log.contains("not a package file: junk.npk"));
        EXPECT_FALSE(m_log.containsPrefix("add pack"));
    }
    m_log.clear();
    EXPECT_FALSE(loadPackage(m_dir.path(), "absent.npk", 0));
    EXPECT_TRUE(m_log.lines().empty());
}

// Each package part overwrites name and version, so the last one stays, while the provided names
// add up in file order.
TEST_F(LoadPackageTest, SecondPackagePartWinsWithoutIdentity) {
    auto loaded =
        load(PackageFileWriter().packagePart("system", v641).packagePart("routing", 0x06296603));
    ASSERT_TRUE(loaded);
    const Package& p = loaded->package;
    EXPECT_EQ(p.name, "routing");
    EXPECT_EQ(p.version, 0x06296603u);
    EXPECT_EQ(p.providedNames, (std::vector<std::string>{"system", "routing"}));
    // Each package part also adds a conflict with its own name over the whole version range,
    // though the file has no conflict part.
    EXPECT_EQ(p.conflicts, (std::vector<PackageConstraint>{{"system", 0, kAnyVersion},
                                                           {"routing", 0, kAnyVersion}}));
    EXPECT_TRUE(m_log.contains("\tsystem: 6.41"));
    EXPECT_TRUE(m_log.contains("\trouting: 6.41.3"));
}

// After an identity part, a package part no longer changes name or version but still adds its
// provided name, and a dependency part adds nothing. So ntp is provided by bundle 7.1, and late is
// dropped.
TEST_F(LoadPackageTest, IdentityAfterPackagePartWinsAndStopsLaterDependencies) {
    auto loaded = load(PackageFileWriter()
                           .dependencies({{"system", v641, v641}})
                           .packagePart("dhcp", v641)
                           .identity("bundle", v71)
                           .packagePart("ntp", v641)
                           .dependencies({{"late", 0, 0}}));
    ASSERT_TRUE(loaded);
    const Package& p = loaded->package;
    EXPECT_EQ(p.name, "bundle");
    EXPECT_EQ(p.version, v71);
    EXPECT_EQ(p.providedNames, (std::vector<std::string>{"dhcp", "ntp"}));
    EXPECT_EQ(p.dependencies, (std::vector<PackageConstraint>{{"system", v641, v641}}));
    // The package part after the identity part logs the identity's version.
    EXPECT_TRUE(m_log.contains("bundle: 7.1"));
    EXPECT_TRUE(m_log.contains("\tntp: 7.1"));
    EXPECT_TRUE(m_log.contains("\tdhcp: 6.41"));
}

// An upper bound of 0 becomes kAnyVersion: {system, v641, 0} is loaded as v641 up to kAnyVersion,
// while {security, 1, 2} stays as written. Dependencies from separate parts are appended to one
// list.
TEST_F(LoadPackageTest, ConstraintsKeepFileOrderAndOpenUpperBounds) {
    auto loaded = load(PackageFileWriter()
                           .packagePart("wireless", v641)
                           .dependencies({{"system", v641, 0}, {"security", 1, 2}})
                           .conflicts({{"wifi-old", 0, 0}})
                           .dependencies({{"ppp", 5, 5}}));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->package.dependencies,
              (std::vector<PackageConstraint>{
                  {"system", v641, kAnyVersion}, {"security", 1, 2}, {"ppp", 5, 5}}));
    EXPECT_EQ(loaded->package.conflicts,
              (std::vector<PackageConstraint>{{"wireless", 0, kAnyVersion},
                                              {"wifi-old", 0, kAnyVersion}}));
}

// A name may fill its 16 bytes and leave no room for a NUL, so reading has to stop there; looking
// for a terminator would run into the bytes behind it.
TEST_F(LoadPackageTest, SixteenCharacterNamesHaveNoTerminator) {
    auto loaded = load(PackageFileWriter()
                           .packagePart("abcdefghijklmnop", v641)
                           .dependencies({{"0123456789abcdef", 0, 0}}));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->package.name, "abcdefghijklmnop");
    EXPECT_EQ(loaded->package.dependencies.at(0).name, "0123456789abcdef");
}

// CR and LF each turn into one space. The first text that has any length is chosen, even if it is
// blank: " " is taken over "second", and only then does its blankness make the file name step in.
TEST_F(LoadPackageTest, DescriptionRules) {
    struct Case {
        const char* what;
        PackageFileWriter file;
        std::string description;
    };
    const Case cases[] = {
        {"CR LF become two spaces", PackageFileWriter().description("a\r\nb"), "a  b"},
        {"text ends at NUL", PackageFileWriter().description(std::string("abc\0def", 7)), "abc"},
        {"first non-empty wins",
         PackageFileWriter().description("").description("first").description("second"), "first"},
        {"spaces only give the file name", PackageFileWriter().description("  \r\n"), "p.npk"},
        {"a spaces-only first text still wins",
         PackageFileWriter().description(" ").description("second"), "p.npk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto loaded = load(c.file);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->description, c.description);
    }
}

TEST_F(LoadPackageTest, LongDescriptionIsCutAt64KiB) {
    // The text runs 1000 bytes past the limit. That rest has to be skipped to reach the next part;
    // otherwise its bytes would be taken for a part header.
    std::string text(kMaxDescriptionLength + 1000, 'd');
    auto loaded = load(PackageFileWriter().description(text).packagePart("after", v641));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->description, std::string(kMaxDescriptionLength, 'd'));
    // The parts after the long one are still read.
    EXPECT_EQ(loaded->package.name, "after");
}

// A filter number stands for one name, compared exactly and with case: 2 takes mipsel but neither
// mips nor MIPSEL. Texts shorter than two characters pass whatever the filter, so "" passes even
// 10, which has no name to match.
TEST_F(LoadPackageTest, ArchitectureFilterMatchesTheWholeName) {
    struct Case {
        const char* text;
        Architecture filter;
        bool accepted;
    };
    const Case cases[] = {
        // "mips" is a prefix of "mipsel", not a match.
        {"mipsel", 4, false},
        {"mipsel", 2, true},
        {"mipsel", 0, true},
        {"mips", 2, false},
        {"MIPSEL", 2, false},
        {"arm64", 7, true},
        {"arm64", 6, false},
        // A part of length 0 or 1 passes every filter.
        {"x", 3, true},
        {"", 10, true},
        // No name exists for a filter above 9.
        {"tile", 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " under " + std::to_string(c.filter));
        EXPECT_EQ(load(PackageFileWriter().architecture(c.text), c.filter).has_value(), c.accepted);
    }
    // The text ends at its first NUL.
    EXPECT_TRUE(load(PackageFileWriter().architecture(std::string("mipsel\0junk", 11)), 2));
}

// One matching part does not make up for another that fails: filter 6 accepts "arm", but "i386"
// still gets the file refused.
TEST_F(LoadPackageTest, EveryArchitecturePartMustPass) {
    PackageFileWriter file = PackageFileWriter().architecture("arm").architecture("i386");
    EXPECT_FALSE(load(file, 6));
    EXPECT_FALSE(load(file, 1));
    EXPECT_TRUE(load(file, 0));
}

// A cut inside an identity, package, description or conflict part, or inside a dependency record,
// refuses the whole file. A missing dependency count, a cut part header or a cut unwanted part
// only ends reading and keeps what came before. A cut architecture part is judged by the bytes
// present, so "arm" passes and "i38" does not.
TEST_F(LoadPackageTest, DamagedFilesFollowTheFailureTable) {
    const std::string full = PackageFileWriter::nameRecord("dhcp", v641);
    struct Case {
        const char* what;
        PackageFileWriter file;
        bool accepted;
        const char* logged;  // nullptr: none of "bad deps", "bad deps2"
    };
    // The long description declares 100000 bytes and has 70000, so the 64 KiB that would be kept
    // are complete and the cut falls in the rest; the file is refused all the same.
    const Case cases[] = {
        {"short identity part", PackageFileWriter().part(18, full.substr(0, 31)), false, nullptr},
        {"package part cut by end of file", PackageFileWriter().partHeader(1, 32).raw("abc"), false,
         nullptr},
        {"description cut by end of file", PackageFileWriter().partHeader(2, 100).raw("abc"), false,
         nullptr},
        {"long description cut by end of file",
         PackageFileWriter().partHeader(2, 100000).raw(std::string(70000, 'x')), false, nullptr},
        {"dependency count missing",
         PackageFileWriter().packagePart("dhcp", v641).part(3, "\x01").packagePart("late", 1), true,
         "bad deps"},
        {"dependency record short",
         PackageFileWriter().part(
             3, PackageFileWriter::le16(2) + PackageFileWriter::constraintRecord({"a", 0, 0})),
         false, "bad deps2"},
        {"conflict count missing", PackageFileWriter().part(17, ""), false, nullptr},
        {"conflict record short",
         PackageFileWriter().part(17, PackageFileWriter::le16(1) + "short"), false, nullptr},
        {"part header cut short",
         PackageFileWriter().packagePart("dhcp", v641).raw(std::string(5, '\x07')), true, nullptr},
        {"unwanted part cut short", PackageFileWriter().packagePart("dhcp", v641).partHeader(5, 99),
         true, nullptr},
        {"architecture cut short", PackageFileWriter().partHeader(16, 10).raw("arm"), true,
         nullptr},
        {"architecture cut short, wrong", PackageFileWriter().partHeader(16, 10).raw("i38"), false,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_log.clear();
        auto loaded = load(c.file, 6);
        EXPECT_EQ(loaded.has_value(), c.accepted);
        // contains has to match a whole line here, or "bad deps2" would count as "bad deps" as
        // well. The null check goes first because a std::string must not be built from a null
        // pointer.
        EXPECT_EQ(m_log.contains("bad deps"), c.logged && std::string(c.logged) == "bad deps");
        EXPECT_EQ(m_log.contains("bad deps2"), c.logged && std::string(c.logged) == "bad deps2");
    }
}

TEST_F(LoadPackageTest, BadDependencyCountKeepsWhatWasReadAndEndsReading) {
    auto loaded =
        load(PackageFileWriter().packagePart("dhcp", v641).part(3, "\x01").packagePart("late", 1));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->package.name, "dhcp");
    EXPECT_EQ(loaded->package.providedNames, std::vector<std::string>{"dhcp"});
}

// Five bytes are still too few for a part header, so they end the reading without spoiling the
// file.
TEST_F(LoadPackageTest, TrailingBytesAfterTheLastPartAreIgnored) {
    for (size_t trailing = 0; trailing <= 5; ++trailing) {
        auto loaded =
            load(PackageFileWriter().packagePart("dhcp", v641).raw(std::string(trailing, '\x01')));
        ASSERT_TRUE(loaded) << trailing;
        EXPECT_EQ(loaded->package.name, "dhcp");
    }
}

// Log lines are joined in a fixed buffer when they fit it; longer ones must come out whole too.
TEST_F(LoadPackageTest, LogLinesOfLongFileNamesAreWhole) {
    // The refusal text before the name is 20 characters long, so 236 gives a line of 256
    // characters and 237 one of 257; the lengths lie on both sides of that step.
    for (size_t length : {10u, 230u, 236u, 237u, 250u}) {
        SCOPED_TRACE(length);
        std::string junk = std::string(length - 4, 'j') + ".npk";
        std::string good = std::string(length - 4, 'g') + ".npk";
        test::writeFile(m_dir.file(junk), "not a package");
        PackageFileWriter().packagePart("abcdefghijklmnop", v641).writeTo(m_dir.file(good));
        m_log.clear();
        EXPECT_FALSE(loadPackage(m_dir.path(), junk, 0));
        EXPECT_TRUE(loadPackage(m_dir.path(), good, 0));
        EXPECT_EQ(m_log.lines(),
                  (std::vector<std::string>{"not a package file: " + junk, "add pack " + good,
                                            "\tabcdefghijklmnop: 6.41"}));
    }
}

// The catalogue opens its files relative to the directory; that reads what the path form does,
// rejections included.
TEST_F(LoadPackageTest, OpeningRelativeToTheDirectoryReadsTheSame) {
    PackageFileWriter full;
    full.packagePart("dhcp", v641)
        .description("DHCP\r\nserver")
        .architecture("arm")
        .dependencies({{"system", v641, 0}})
        .conflicts({{"old", 0, 0}});
    full.writeTo(m_dir.file("full.npk"));
    PackageFileWriter(0x12345678).writeTo(m_dir.file("junk.npk"));
    // One descriptor serves all nine calls below, so loadPackageAt has to leave it open; the test
    // closes it itself.
    int directoryFd = ::open(m_dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directoryFd, 0);
    for (const char* name : {"full.npk", "junk.npk", "absent.npk"}) {
        for (Architecture filter : {0u, 6u, 1u}) {
            SCOPED_TRACE(std::string(name) + " filter " + std::to_string(filter));
            auto byPath = loadPackage(m_dir.path(), name, filter);
            auto relative = loadPackageAt(directoryFd, name, filter);
            // Stops the test on a mismatch, so that checking byPath alone is enough before both
            // results are dereferenced.
            ASSERT_EQ(relative.has_value(), byPath.has_value());
            if (byPath) {
                EXPECT_EQ(relative->description, byPath->description);
                const Package& a = relative->package;
                const Package& b = byPath->package;
                EXPECT_EQ(a.fileName, b.fileName);
                EXPECT_EQ(a.name, b.name);
                EXPECT_EQ(a.version, b.version);
                EXPECT_EQ(a.fileSize, b.fileSize);
                EXPECT_EQ(a.providedNames, b.providedNames);
                EXPECT_EQ(a.dependencies, b.dependencies);
                EXPECT_EQ(a.conflicts, b.conflicts);
            }
        }
    }
    ::close(directoryFd);
}

}  // namespace
}  // namespace vantrell
