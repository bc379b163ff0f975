// vantrell-cli packages over a directory its user cannot read: root reads any directory, so the
// program runs as nobody.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/Netns.h"
#include "support/TempDir.h"

namespace vantrell {
namespace {

TEST(PackagesCommandRootTest, AnUnreadableDirectoryIsAnErrorNamingTheCause) {
    VANTRELL_REQUIRE_ROOT();
    test::TempDir base;
    ASSERT_EQ(chmod(base.path().c_str(), 0755), 0);
    std::string locked = base.file("locked");
    ASSERT_EQ(mkdir(locked.c_str(), 0), 0);
    for (const char* json : {"", " --json"}) {
        test::CommandResult result = test::runCommand(
            "setpriv --reuid=65534 --regid=65534 --clear-groups " VANTRELL_CLI " packages " +
            locked + json + " 2>&1 >/dev/null; echo \"exit $?\"");
        EXPECT_NE(result.output.find("vantrell-cli packages: cannot list " + locked +
                                     ": Permission denied"),
                  std::string::npos)
            << result.output;
        EXPECT_NE(result.output.find("exit 3"), std::string::npos) << result.output;
    }
}

}  // namespace
}  // namespace vantrell
