/*
 * Runs the built command line program as a child process over directories of generated package
 * files and checks its exit code, standard output and standard error. The fixture writes the same
 * four files before each test, and a helper quotes the arguments, runs the program through the
 * shell and returns both streams separately. Tests then compare the printed table or the parsed
 * JSON with exact values. Exit code 0 stands for a listing, even an empty one, 2 for wrong
 * arguments and 3 for a directory that cannot be listed.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/PackageFileWriter.h"
#include "support/TempDir.h"

namespace vantrell {
namespace {

using test::PackageFileWriter;

// These print as 6.41 and 7.1: the top byte is the major number, the next the minor, so 0x06296600
// has 0x06 = 6 and 0x29 = 41.
const uint32_t v641 = 0x06296600;
const uint32_t v71 = 0x07016600;

struct CliResult {
    // Stays -1 when the pipe cannot be opened, and is also -1 when the child did not exit
    // normally, so it matches none of the codes the tests expect.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Makes one shell word of the text. Inside single quotes the shell leaves everything alone except
// a single quote, which is written by closing the quotes, adding an escaped quote and opening them
// again: it's becomes 'it'\''s'. An empty text becomes '', which still counts as an argument.
std::string quoted(const std::string& text) {
    std::string result = "'";
    for (char c : text) {
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return result + "'";
}

class PackagesCommandTest : public ::testing::Test {
protected:
    // The set covers the cases the tests rely on: system is for arm only, x86 for i386 only, and
    // the other two name no architecture, so they are listed under either. dhcp accepts system at
    // exactly 7.1, while ntp takes any version of it and also needs lost, which none of the files
    // provides. Changing a file here changes the expected tables and JSON below.
    void SetUp() override {
        PackageFileWriter()
            .packagePart("system", v71)
            .description("Base\r\npackage")
            .architecture("arm")
            .writeTo(m_dir.file("system-7.1.npk"));
        PackageFileWriter()
            .packagePart("dhcp", v71)
            .dependencies({{"system", v71, v71}})
            .writeTo(m_dir.file("dhcp.npk"));
        PackageFileWriter()
            .packagePart("ntp", v641)
            .dependencies({{"system", 0, 0}, {"lost", 0, 0}})
            .writeTo(m_dir.file("ntp.npk"));
        PackageFileWriter()
            .packagePart("x86", v641)
            .architecture("i386")
            .writeTo(m_dir.file("x86.dpk"));
    }

    CliResult run(const std::vector<std::string>& args) {
        std::string command = std::string(VANTRELL_CLI) + " packages";
        for (const std::string& arg : args) {
            command += " " + quoted(arg);
        }
        // Only standard error is redirected by the shell; standard output stays on the pipe. The
        // redirection truncates the file, so a second run in the same test does not see the first
        // run's messages.
        command += " 2>" + quoted(m_out.file("stderr"));
        CliResult result;
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) {
            return result;
        }
        char buffer[4096];
        size_t n;
        // Reads to the end of the output before pclose waits for the child; a child with more
        // output than the pipe holds would otherwise block on writing.
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            result.out.append(buffer, n);
        }
        int status = pclose(pipe);
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // Read after pclose, when the child has finished writing the file.
        result.err = test::readFile(m_out.file("stderr"));
        return result;
    }

    test::TempDir m_dir;
    // Kept apart from m_dir so that the stderr file never lies in the directory being listed.
    test::TempDir m_out;
};

TEST_F(PackagesCommandTest, PrintsTheRowsAsTheWindowShowsThem) {
    CliResult r = run({m_dir.path(), "--arch", "arm"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Rows come in file name order, which puts system-7.1.npk last although its display name
    // differs from its package name. The carriage return and the line feed in its description each
    // become a space, hence the two spaces in "Base  package". x86.dpk has no row under the arm
    // filter, yet the log still mentions it.
    EXPECT_EQ(r.out,
              "Image Name             Version         Description\n"
              "0     dhcp             7.1             dhcp.npk\n"
              "3     ntp              6.41            Missing: lost\n"
              "0     orvanel          7.1             Base  package\n"
              "Loaded 3 package(s)\n");
    // The diagnostic log goes to standard error only.
    EXPECT_NE(r.err.find("add pack x86.dpk\n"), std::string::npos);
    EXPECT_EQ(r.out.find("add pack"), std::string::npos);
}

TEST_F(PackagesCommandTest, EmptyDirectory) {
    test::TempDir empty;
    CliResult r = run({empty.path()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out,
              "Image Name             Version         Description\n"
              "No packages in this directory\n");
}

TEST_F(PackagesCommandTest, ADirectoryThatCannotBeListedIsAnErrorNamingTheCause) {
    // A directory that cannot be read is in PackagesCommandRootTest: root reads any.
    test::TempDir base;
    test::writeFile(base.file("plain.npk"), "not a directory");
    struct Case {
        std::string directory;
        std::string message;
    };
    const Case cases[] = {
        {base.file("nowhere"), "No such file or directory"},
        {base.file("plain.npk"), "Not a directory"},
    };
    for (const Case& c : cases) {
        // The failure must look the same in both output modes, with nothing on standard output, so
        // a reader of the JSON gets no partial document.
        for (bool json : {false, true}) {
            std::vector<std::string> args{c.directory};
            if (json) {
                args.push_back("--json");
            }
            CliResult r = run(args);
            EXPECT_EQ(r.exitCode, 3) << c.directory << r.err;
            EXPECT_EQ(r.out, "") << c.directory;
            EXPECT_NE(
                r.err.find("vantrell-cli packages: cannot list " + c.directory + ": " + c.message),
                std::string::npos)
                << r.err;
        }
    }
}

// No architecture is given here, so the arm and the i386 package are both in the catalogue and all
// four files appear under Images.
TEST_F(PackagesCommandTest, ClicksFollowTheSelectionRules) {
    // ntp shows image 3 until the empty selection is applied over it; its click then selects
    // it with system, deselecting system takes ntp and dhcp along, and the last click brings
    // dhcp back with system.
    CliResult r = run({m_dir.path(), "--select", "ntp.npk", "--select", "dhcp.npk", "--select",
                       "system-7.1.npk", "--select", "dhcp.npk"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Drops the table and compares everything from the selection on, as one exact text.
    std::string tail = r.out.substr(r.out.find("\nSelection:"));
    EXPECT_EQ(tail,
              "\nSelection:\n"
              "  dhcp.npk\n"
              "  system-7.1.npk\n"
              "Images:\n"
              "  1 dhcp.npk\n"
              "  2 ntp.npk\n"
              "  1 system-7.1.npk\n"
              "  2 x86.dpk\n"
              "Install order:\n"
              "  system-7.1.npk\n"
              "  dhcp.npk\n");
    EXPECT_NE(r.err.find("try desel ntp"), std::string::npos);
}

TEST_F(PackagesCommandTest, JsonCarriesTheCatalogue) {
    CliResult r = run({m_dir.path(), "--json", "--arch", "i386", "--select", "x86.dpk"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["directory"], m_dir.path());
    EXPECT_EQ(j["architecture"], 1);
    EXPECT_EQ(j["status"], "Loaded 3 package(s)");
    // Under i386 these are dhcp.npk, ntp.npk and x86.dpk, in that order, which is why ntp is at
    // index 1 below.
    ASSERT_EQ(j["packages"].size(), 3u);
    const nlohmann::json& ntp = j["packages"][1];
    EXPECT_EQ(ntp["file"], "ntp.npk");
    EXPECT_EQ(ntp["name"], "ntp");
    EXPECT_EQ(ntp["displayName"], "ntp");
    EXPECT_EQ(ntp["version"], "6.41");
    EXPECT_EQ(ntp["versionValue"], v641);
    // Under i386 the arm-only system package is not listed.
    EXPECT_EQ(ntp["description"], "Missing: system, lost");
    // Not 3, although the description still reports missing packages: using --select applies an
    // empty selection first, which replaces that image.
    EXPECT_EQ(ntp["image"], 2);
    // Builds the same package again in memory to get its size, so these calls must stay identical
    // to those for ntp.npk in SetUp.
    EXPECT_EQ(ntp["fileSize"], PackageFileWriter()
                                   .packagePart("ntp", v641)
                                   .dependencies({{"system", 0, 0}, {"lost", 0, 0}})
                                   .bytes()
                                   .size());
    EXPECT_EQ(ntp["provides"], nlohmann::json::array({"ntp"}));
    // The file was written with 0 as the upper bound, meaning no limit; the JSON gives the open
    // range as 0 to 0xFFFFFFFF.
    EXPECT_EQ(ntp["dependencies"][0],
              (nlohmann::json{{"name", "system"}, {"min", 0}, {"max", 0xFFFFFFFFu}}));
    // ntp.npk declares no conflicts. This entry covers its own name in every version, which is how
    // two files of one package come to exclude each other.
    EXPECT_EQ(ntp["conflicts"][0],
              (nlohmann::json{{"name", "ntp"}, {"min", 0}, {"max", 0xFFFFFFFFu}}));
    // Neither dependency has a provider in this catalogue: system is filtered out and lost does
    // not exist.
    EXPECT_EQ(ntp["depends"], "ntp depends on nothing");
    EXPECT_EQ(j["packages"][2]["file"], "x86.dpk");
    EXPECT_EQ(j["packages"][2]["image"], 1);
    EXPECT_EQ(j["selection"], nlohmann::json::array({"x86.dpk"}));
    EXPECT_EQ(j["installOrder"], nlohmann::json::array({"x86.dpk"}));
}

TEST_F(PackagesCommandTest, UsageErrors) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Each message is only a fragment that must occur in standard error. Architecture names are
    // case-sensitive, so ARM is refused while arm works, and the value may follow as a separate
    // argument or after an equals sign.
    const Case cases[] = {
        {{m_dir.path(), "--arch", "ARM"}, "unknown architecture 'ARM'"},
        {{m_dir.path(), "--arch"}, "--arch needs"},
        {{m_dir.path(), "--select", "gone.npk"}, "'gone.npk'"},
        // x86.dpk is not in the catalogue under the arm filter.
        {{m_dir.path(), "--arch=arm", "--select", "x86.dpk"}, "'x86.dpk'"},
        {{}, "a package directory is needed"},
        {{m_dir.path(), "--bogus"}, "unknown option '--bogus'"},
    };
    for (const Case& c : cases) {
        CliResult r = run(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << c.message;
    }
}

TEST_F(PackagesCommandTest, JsonSurvivesNamesThatAreNotUtf8) {
    // A directory of its own, so that the file with the invalid bytes is at index 0.
    test::TempDir dir;
    PackageFileWriter()
        .packagePart("bad\xFF", v641)
        .description("caf\xE9")
        .writeTo(dir.file("x\xC0.npk"));
    CliResult r = run({dir.path(), "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The parser throws on invalid UTF-8 inside a string, so parsing alone already shows that the
    // bytes were replaced. Each bad byte turns into the three bytes EF BF BD.
    nlohmann::json j = nlohmann::json::parse(r.out);
    // Invalid bytes become U+FFFD rather than ending the output.
    EXPECT_EQ(j["packages"][0]["name"], "bad\xEF\xBF\xBD");
    EXPECT_EQ(j["packages"][0]["description"], "caf\xEF\xBF\xBD");
    EXPECT_EQ(j["packages"][0]["file"], "x\xEF\xBF\xBD.npk");
}

}  // namespace
}  // namespace vantrell
