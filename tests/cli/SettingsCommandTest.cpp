// vantrell-cli settings, run as a program over a settings store of the test's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "runtime/Registry.h"
#include "support/Netns.h"
#include "support/TempDir.h"

namespace vantrell {
namespace {

class SettingsCommandTest : public ::testing::Test {
protected:
    // The test's own reads and writes of the store go where the command's do.
    SettingsCommandTest() { setenv("XDG_CONFIG_HOME", m_config.path().c_str(), 1); }

    // How the value is stored: "number N", "text \"T\"", or "none".
    static std::string stored(const std::string& name) {
        Registry key;
        key.open(RootKey::CurrentUser, kSettingsKeyPath);
        std::string entry;
        uint32_t type = 0;
        std::string found = "none";
        for (uint32_t i = 0; key.enumValue(i, entry, type); ++i) {
            if (entry == name && type == kRegDword) {
                found = "number " + std::to_string(key.getNumber(name, 0));
            } else if (entry == name) {
                found = "text \"" + key.getText(name, "") + "\"";
            }
        }
        key.close();
        return found;
    }

    // Writes the value as an older command or a hand-edited store may have left it.
    static void storeAs(const std::string& name, uint32_t type, const std::string& value) {
        Registry key;
        key.open(RootKey::CurrentUser, kSettingsKeyPath);
        if (type == kRegDword) {
            key.setNumber(name, static_cast<uint32_t>(std::stoul(value)));
        } else {
            key.setText(name, value);
        }
        key.close();
    }

    // Runs the command with the test's store; standard output and error together.
    test::CommandResult settings(const std::string& args) {
        return test::runCommand("XDG_CONFIG_HOME=" + m_config.path() +
                                " " VANTRELL_BINARY_DIR "/src/cli/vantrell-cli settings " + args +
                                " 2>&1");
    }

    test::TempDir m_config;
};

TEST_F(SettingsCommandTest, ValuesAreShownWrittenWithTheirTypeAndDeleted) {
    EXPECT_EQ(settings("'Max Routers' 8").exitStatus, 0);
    EXPECT_EQ(settings("'Install Record' /srv/lab/installs.jsonl").exitStatus, 0);
    // Names match without regard to case; a number stays a number.
    EXPECT_EQ(settings("'max routers' 12").exitStatus, 0);
    test::CommandResult refused = settings("'Max Routers' many");
    EXPECT_EQ(refused.exitStatus, 2);
    EXPECT_NE(refused.output.find("\"Max Routers\" is a number"), std::string::npos)
        << refused.output;

    test::CommandResult all = settings("");
    ASSERT_EQ(all.exitStatus, 0) << all.output;
    EXPECT_EQ(all.output, "Max Routers = 12\nInstall Record = \"/srv/lab/installs.jsonl\"\n");
    EXPECT_EQ(settings("'install record'").output,
              "Install Record = \"/srv/lab/installs.jsonl\"\n");
    EXPECT_EQ(settings("'Install Record' ''").exitStatus, 0);
    EXPECT_EQ(settings("'Install Record'").output, "Install Record = \"\"\n");

    EXPECT_EQ(settings("--delete 'Max Routers'").exitStatus, 0);
    EXPECT_EQ(settings("'Max Routers'").exitStatus, 3);
    EXPECT_EQ(settings("a b c").exitStatus, 2);
    EXPECT_EQ(settings("--bogus").exitStatus, 2);
    test::CommandResult noName = settings("'' 5");
    EXPECT_EQ(noName.exitStatus, 2);
    EXPECT_NE(noName.output.find("NAME is empty"), std::string::npos) << noName.output;
    EXPECT_EQ(settings("--delete ''").exitStatus, 2);
    EXPECT_EQ(settings("").output, "Install Record = \"\"\n");
}

TEST_F(SettingsCommandTest, ValuesTheWindowWouldNotTakeAsGivenAreRefused) {
    // The window installs at most "Max Routers" at once and takes 0 as 1; a text it reads as
    // the number its first bytes make. "Install Record" is a path it reads as a text.
    struct Case {
        const char* name;
        const char* value;
        const char* before;  // as storeAs writes it, "" for no value
        uint32_t beforeType;
        int exitStatus;
        std::string after;
    };
    const Case cases[] = {
        {"Max Routers", "0", "8", kRegDword, 2, "number 8"},
        {"Max Routers", "0", "", kRegNone, 2, "none"},
        {"max routers", "0", "8", kRegDword, 2, "number 8"},
        {"Max Routers", "-1", "", kRegNone, 2, "none"},  // after "--", not an option
        {"Max Routers", "many", "", kRegNone, 2, "none"},
        {"Max Routers", "''", "", kRegNone, 2, "none"},
        {"Max Routers", "4294967296", "8", kRegDword, 2, "number 8"},
        {"Max Routers", "1", "8", kRegDword, 0, "number 1"},
        {"Max Routers", "4294967295", "", kRegNone, 0, "number 4294967295"},
        // Left as a text by an older command: the window read "12" as 12849.
        {"MAX ROUTERS", "12", "many", kRegSz, 0, "number 12"},
        {"Max Routers", "0", "many", kRegSz, 2, "text \"many\""},
        // A path in digits is still a path.
        {"Install Record", "2024", "", kRegNone, 0, "text \"2024\""},
        {"Install Record", "/srv/lab/installs.jsonl", "7", kRegDword, 0,
         "text \"/srv/lab/installs.jsonl\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.value + " over " + c.before);
        const std::string storedName = c.name[0] == 'I' ? "Install Record" : "Max Routers";
        settings("--delete '" + storedName + "'");
        if (c.beforeType != kRegNone) {
            storeAs(storedName, c.beforeType, c.before);
        }
        test::CommandResult result = settings("-- '" + std::string(c.name) + "' " + c.value);
        EXPECT_EQ(result.exitStatus, c.exitStatus) << result.output;
        EXPECT_EQ(stored(storedName), c.after);
        if (c.exitStatus == 2) {
            EXPECT_NE(result.output.find("vantrell-cli settings: \"" + std::string(c.name) +
                                         "\" is a number (1 to 4294967295)\n"),
                      std::string::npos)
                << result.output;
        }
    }
}

}  // namespace
}  // namespace vantrell
