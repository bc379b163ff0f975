#include <gtest/gtest.h>

#include "support/Netns.h"

// The tests' bounded way to run a shell command.

namespace vantrell {
namespace {

TEST(RunCommandTest, CommandsAreBoundedInTime) {
    test::CommandResult ended = test::runCommand("echo out; echo err >&2; exit 7", 10);
    EXPECT_EQ(ended.exitStatus, 7);
    EXPECT_EQ(ended.output, "out\nerr\n");

    // A background child that keeps the output open must not hold the caller.
    test::CommandResult detached = test::runCommand("sleep 3 & echo started", 10);
    EXPECT_EQ(detached.exitStatus, 0);
    EXPECT_EQ(detached.output.substr(0, 8), "started\n");

    test::CommandResult hung = test::runCommand("sleep 30", 1);
    EXPECT_EQ(hung.exitStatus, -1);
}

}  // namespace
}  // namespace vantrell
