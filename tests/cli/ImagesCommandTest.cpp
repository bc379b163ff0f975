// vantrell-cli images, run as a program over a boot image store the test writes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/NetbootFixtures.h"
#include "support/Netns.h"
#include "support/TempDir.h"

namespace vantrell {
namespace {

// Runs the command line program through a shell against a throwaway store, which the
// VANTRELL_BOOT_IMAGES assignment before the command selects for that run alone. The JSON and
// table tests write files of known size, then look for those sizes in the captured output. The
// last test sends standard output to a device that refuses writes, then repeats each command with
// a writable one.
const std::string kCli = VANTRELL_BINARY_DIR "/src/cli/vantrell-cli images";

TEST(ImagesCommandTest, JsonListsEveryIdWithItsUseAndSize) {
    test::TempDir store;
    test::writeFile(store.file("129"), std::string(1000, 'k'));
    test::writeFile(store.file("143"), "0123456789");
    test::CommandResult result = test::runCommand("VANTRELL_BOOT_IMAGES=" + store.path() + " " +
                                                  kCli + " --json 2>/dev/null");
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    nlohmann::json j = nlohmann::json::parse(result.output);
    EXPECT_EQ(j["store"], store.path());
    ASSERT_TRUE(j["images"].is_array());
    ASSERT_FALSE(j["images"].empty());
    int present = 0;
    for (const nlohmann::json& image : j["images"]) {
        // Must hold before the conversion to unsigned below, which throws on a JSON string.
        ASSERT_TRUE(image["id"].is_number_unsigned()) << image;
        EXPECT_TRUE(image["use"].is_string()) << image;
        unsigned id = image["id"];
        if (id == 129 || id == 143) {
            ++present;
            EXPECT_EQ(image["present"], true);
            EXPECT_EQ(image["size"], id == 129 ? 1000 : 10);
        } else {
            // An id without a file is still listed, with a null size rather than 0, so absent and
            // empty images stay distinct.
            EXPECT_EQ(image["present"], false) << image;
            EXPECT_TRUE(image["size"].is_null()) << image;
        }
    }
    // Catches a missing entry as well as a duplicate one: 129 listed twice would give 3.
    EXPECT_EQ(present, 2);

    // The table stays as it was, and other arguments are still refused.
    result = test::runCommand("VANTRELL_BOOT_IMAGES=" + store.path() + " " + kCli + " 2>/dev/null");
    ASSERT_EQ(result.exitStatus, 0);
    EXPECT_NE(result.output.find("129  present 1000 bytes"), std::string::npos) << result.output;
    EXPECT_EQ(test::runCommand(kCli + " --jsn 2>&1").exitStatus, 2);
}

TEST(ImagesCommandTest, TableListsTheStoreWithSizes) {
    test::TestStore store;
    store.add(129, 7871824);
    store.add(143, 10);
    test::CommandResult result =
        test::runCommand("VANTRELL_BOOT_IMAGES=" + store.path() + " " + kCli + " 2>/dev/null");
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_NE(result.output.find("store: " + store.path()), std::string::npos);
    EXPECT_NE(result.output.find("129  present 7871824 bytes"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("143  present 10 bytes"), std::string::npos);
    // Nothing was added for 125, yet the table must still have its row.
    EXPECT_NE(result.output.find("125  absent"), std::string::npos);
}

// Output that cannot be written is no success: a script that keeps it would take nothing for
// the answer. A command that failed keeps its own status.
TEST(ImagesCommandTest, OutputThatCannotBeWrittenFailsTheCommand) {
    test::TempDir store;
    test::writeFile(store.file("129"), std::string(1000, 'k'));
    const std::string cli = VANTRELL_BINARY_DIR "/src/cli/vantrell-cli";
    struct Case {
        std::string arguments;
        int status;
    };
    const Case cases[] = {
        {"images", 1},    {"images --json", 1}, {"images --help", 1},
        {"--version", 1}, {"--help", 1},        {"images --jsn", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        // The order of redirections matters: standard error takes the captured stream first, then
        // standard output goes to /dev/full. Reversed, both would go there and the message would
        // be lost.
        test::CommandResult result = test::runCommand("VANTRELL_BOOT_IMAGES=" + store.path() + " " +
                                                      cli + " " + c.arguments + " 2>&1 >/dev/full");
        EXPECT_EQ(result.exitStatus, c.status) << result.output;
        EXPECT_EQ(result.output.find("cannot write the output") != std::string::npos, c.status == 1)
            << result.output;
        // With writable output the 1 cases must give 0, which ties their failure to the write;
        // "images --jsn" gives 2 both times.
        EXPECT_EQ(test::runCommand("VANTRELL_BOOT_IMAGES=" + store.path() + " " + cli + " " +
                                   c.arguments + " >/dev/null 2>&1")
                      .exitStatus,
                  c.status == 1 ? 0 : c.status);
    }
}

}  // namespace
}  // namespace vantrell
