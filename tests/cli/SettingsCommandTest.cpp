// vantrell-cli settings, run as a program over a settings store of the test's own.
#include <gtest/gtest.h>

#include <string>

#include "runtime/Registry.h"
#include "support/Netns.h"
#include "support/TempDir.h"

namespace vantrell {
namespace {

class SettingsCommandTest : public ::testing::Test {
protected:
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

}  // namespace
}  // namespace vantrell
