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

TEST_F(SettingsCommandTest, EveryKnownSettingIsWrittenAsTheProgramReadsIt) {
    // The window and the boot server read each setting as a number or a text; a number they
    // hold to a range or read as another (a switch above 1 as 1, a prefix above 32 as 32, an
    // edge in two's complement), or a text read as raw bytes, is refused and the stored value
    // kept. Names the program does not read keep the type they have, or take it from the value.
    const std::string position = "(-32768 to 32767)";
    const std::string size = "(0 to 32767)";
    const std::string address = "an IPv4 address (a.b.c.d or 0 to 4294967295)";
    const std::string onOff = "(0 or 1)";
    const std::string speeds =
        "(0, 110, 300, 1200, 2400, 4800, 9600, 19200, 38400, 57600 or 115200)";
    struct Case {
        const char* name;  // as typed
        const char* value;
        const char* before;   // as storeAs writes it
        uint32_t beforeType;  // kRegNone for no value
        const char* storedAs;
        std::string after;
        std::string refusal;  // the range named, empty when written
    };
    const Case cases[] = {
        // Stored in two's complement, as the window writes an edge off to the left or above.
        {"Rect X", "-5", "", kRegNone, "Rect X", "number 4294967291", ""},
        {"Rect X", "4294967291", "20", kRegDword, "Rect X", "number 20", position},
        {"Rect Y", "-32768", "", kRegNone, "Rect Y", "number 4294934528", ""},
        {"Rect Y", "32767", "", kRegNone, "Rect Y", "number 32767", ""},
        // Places and sizes no screen holds: the window would have to hold them to its screen.
        {"Rect Y", "-32769", "20", kRegDword, "Rect Y", "number 20", position},
        {"Rect X", "32768", "20", kRegDword, "Rect X", "number 20", position},
        {"Rect Y", "-2147483648", "20", kRegDword, "Rect Y", "number 20", position},
        {"Rect Y", "-2147483649", "20", kRegDword, "Rect Y", "number 20", position},
        {"Rect Y", "2147483648", "20", kRegDword, "Rect Y", "number 20", position},
        {"Rect H", "16777215", "300", kRegDword, "Rect H", "number 300", size},
        {"Rect H", "32767", "300", kRegDword, "Rect H", "number 32767", ""},
        {"Rect W", "2147483647", "900", kRegDword, "Rect W", "number 900", size},
        {"Rect H", "-1", "300", kRegDword, "Rect H", "number 300", size},
        {"Rect H", "tall", "", kRegNone, "Rect H", "none", size},
        {"Rect W", "0", "900", kRegDword, "Rect W", "number 0", ""},
        {"screen x", "1920", "1920", kRegSz, "Screen X", "number 1920", ""},
        {"Screen Y", "2147483648", "", kRegNone, "Screen Y", "none", size},
        {"PXE Enabled", "2", "1", kRegDword, "PXE Enabled", "number 1", onOff},
        {"PXE Enabled", "yes", "", kRegNone, "PXE Enabled", "none", onOff},
        {"Force Inst", "1", "1", kRegSz, "Force Inst", "number 1", ""},
        {"Previous KeepConfig", "-1", "", kRegNone, "Previous KeepConfig", "none", onOff},
        {"Previous Default Config", "0", "1", kRegDword, "Previous Default Config", "number 0", ""},
        {"Previous Script", "10", "", kRegNone, "Previous Script", "none", onOff},
        // Read under "Previous Netmask", written under "Previous NetMask": one value.
        {"previous netmask", "24", "", kRegNone, "Previous NetMask", "number 24", ""},
        {"Previous Netmask", "33", "24", kRegDword, "Previous NetMask", "number 24", "(0 to 32)"},
        {"Previous Baud", "9600", "", kRegNone, "Previous Baud", "number 9600", ""},
        // The window would show 1 as "110" and send 1.
        {"Previous Baud", "1", "9600", kRegDword, "Previous Baud", "number 9600", speeds},
        {"Previous Baud", "0", "9600", kRegDword, "Previous Baud", "number 0", ""},
        {"Previous Baud", "115200", "", kRegNone, "Previous Baud", "number 115200", ""},
        // Addresses are numbers in network byte order, given so or dotted: 192.168.1.20 is
        // 335653056.
        {"PXE Client Address", "192.168.1.20", "", kRegNone, "PXE Client Address",
         "number 335653056", ""},
        {"Previous Gateway", "10.0.0.1", "", kRegNone, "Previous Gateway", "number 16777226", ""},
        {"Previous Address", "0.0.0.0", "5", kRegDword, "Previous Address", "number 0", ""},
        {"Previous Address", "255.255.255.255", "", kRegNone, "Previous Address",
         "number 4294967295", ""},
        {"Previous Address", "192.168.1.256", "5", kRegDword, "Previous Address", "number 5",
         address},
        {"Previous Address", "192.168.1", "", kRegNone, "Previous Address", "none", address},
        {"Previous Address", "192.168.1.20.5", "", kRegNone, "Previous Address", "none", address},
        {"Previous Address", "192..1.20", "", kRegNone, "Previous Address", "none", address},
        {"Previous Address", "192.168.1.-2", "", kRegNone, "Previous Address", "none", address},
        {"Previous Address", "0192.168.1.20", "", kRegNone, "Previous Address", "none", address},
        {"Previous Address", " 192.168.1.20", "", kRegNone, "Previous Address", "none", address},
        // No octal parts (010 is 8 to some readers, 10 to others), nothing after the address.
        {"Previous Address", "010.0.0.1", "", kRegNone, "Previous Address", "none", address},
        {"Previous Address", "10.00.0.1", "", kRegNone, "Previous Address", "none", address},
        {"Previous Address", "10.0.0.1 junk", "", kRegNone, "Previous Address", "none", address},
        {"Previous Address", "10.0.0.1\n", "", kRegNone, "Previous Address", "none", address},
        {"PXE Client Address", "335653056", "", kRegNone, "PXE Client Address", "number 335653056",
         ""},
        {"Previous Address", "4294967295", "", kRegNone, "Previous Address", "number 4294967295",
         ""},
        {"Previous Gateway", "4294967296", "1", kRegDword, "Previous Gateway", "number 1", address},
        {"PXE Client Count", "0", "8", kRegDword, "PXE Client Count", "number 8", "(1 to 256)"},
        {"PXE Client Count", "257", "", kRegNone, "PXE Client Count", "none", "(1 to 256)"},
        {"PXE Client Count", "256", "", kRegNone, "PXE Client Count", "number 256", ""},
        // Texts, even in digits.
        {"Package Path", "2024", "", kRegNone, "Package Path", "text \"2024\"", ""},
        {"Previous ScriptFile", "/srv/lab/first.scr", "7", kRegDword, "Previous ScriptFile",
         "text \"/srv/lab/first.scr\"", ""},
        {"Download Address", "8080", "", kRegNone, "Download Address", "text \"8080\"", ""},
        {"Manual Address", "", "", kRegNone, "Manual Address", "text \"\"", ""},
        // Not read by the program: as before.
        {"Lab Note", "42", "", kRegNone, "Lab Note", "number 42", ""},
        {"Lab Note", "-1", "", kRegNone, "Lab Note", "text \"-1\"", ""},
        {"Lab Note", "x", "3", kRegDword, "Lab Note", "number 3", "(0 to 4294967295)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.value + " over " + c.before);
        settings("--delete '" + std::string(c.storedAs) + "'");
        if (c.beforeType != kRegNone) {
            storeAs(c.storedAs, c.beforeType, c.before);
        }
        test::CommandResult result = settings("-- '" + std::string(c.name) + "' '" + c.value + "'");
        EXPECT_EQ(result.exitStatus, c.refusal.empty() ? 0 : 2) << result.output;
        EXPECT_EQ(stored(c.storedAs), c.after);
        if (!c.refusal.empty()) {
            std::string taken = c.refusal[0] == '(' ? "a number " + c.refusal : c.refusal;
            EXPECT_EQ(result.output, "vantrell-cli settings: \"" + std::string(c.name) + "\" is " +
                                         taken + "\n" + "Try 'vantrell-cli settings --help'.\n");
        }
    }

    // An edge is shown as the window reads it.
    EXPECT_EQ(settings("-- 'Rect X' -5").exitStatus, 0);
    EXPECT_EQ(settings("'rect x'").output, "Rect X = -5\n");
}

}  // namespace
}  // namespace vantrell
