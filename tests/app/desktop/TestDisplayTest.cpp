// The X servers the window tests run on: each keeps its number to itself, in whatever network
// namespace it runs, and does not reset under its clients.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "XvfbDisplay.h"
#include "support/Netns.h"
#include "support/TempDir.h"

namespace vantrell::test {
namespace {

class TestDisplayTest : public ::testing::Test {
public:
    void SetUp() override {
        if (std::getenv("VANTRELL_NO_DESKTOP") != nullptr) {
            GTEST_SKIP() << "no X server for the tests";
        }
        VANTRELL_REQUIRE_ROOT();
    }
};

TEST_F(TestDisplayTest, ServersInTwoNetworkNamespacesTakeTwoNumbers) {
    // A namespace hides a server's abstract socket from the other, and the socket file alone
    // is taken over by a second server: only the number's lock keeps them apart.
    std::unique_ptr<NetnsPair> pair = NetnsPair::create();
    ASSERT_NE(pair, nullptr);
    TestDisplay first;
    TestDisplay second;
    {
        auto inside = pair->enterServer();
        ASSERT_TRUE(first.start("1024x768x24"));
    }
    {
        auto inside = pair->enterClient();
        ASSERT_TRUE(second.start("800x600x24"));
    }
    EXPECT_NE(first.number(), second.number());
    // Each one answers on its own number where it runs.
    EXPECT_EQ(
        pair->runInServer("DISPLAY=" + first.name() + " xdotool getdisplaygeometry", 20).output,
        "1024 768\n");
    EXPECT_EQ(
        pair->runInClient("DISPLAY=" + second.name() + " xdotool getdisplaygeometry", 20).output,
        "800 600\n");
}

TEST_F(TestDisplayTest, AServerWhoseLastClientLeavesKeepsWhatTheClientSet) {
    // A reset would clear the root window's properties, and drop a client connecting just then.
    TestDisplay display;
    ASSERT_TRUE(display.start());
    const std::string xprop = "xprop -display " + display.name() + " -root ";
    ASSERT_EQ(runCommand(xprop + "-f VANTRELL_PROBE 8s -set VANTRELL_PROBE kept", 20).exitStatus,
              0);
    EXPECT_EQ(runCommand(xprop + "VANTRELL_PROBE", 20).output,
              "VANTRELL_PROBE(STRING) = \"kept\"\n");
}

}  // namespace
}  // namespace vantrell::test
