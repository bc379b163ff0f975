// The program's window over restarts, as the operator starts, moves and closes it under a
// window manager.
#include <vector>

#include "ProgramFixture.h"
#include "runtime/Registry.h"

namespace vantrell::test {
namespace {

class ProgramWindowTest : public ProgramFixture {};

uint32_t storedNumber(const char* name) {
    Registry key;
    key.open(RootKey::CurrentUser, kSettingsKeyPath);
    uint32_t value = key.getNumber(name, 0xFFFFFFFF);
    key.close();
    return value;
}

TEST_F(ProgramWindowTest, PlacementStaysWhereItWasOverTenRestarts) {
    std::vector<Geometry> seen;
    std::vector<uint32_t> storedHeights;
    for (int run = 0; run < 10; ++run) {
        pid_t pid = start();
        unsigned long window = waitForWindow(pid);
        ASSERT_NE(window, 0u) << output();
        Geometry shown = settledGeometry(window);
        if (run == 0) {
            // The operator puts the window somewhere else and makes it taller.
            std::string id = std::to_string(window);
            runCommand("xdotool windowmove " + id + " 300 200 windowsize " + id + " " +
                           std::to_string(shown.width) + " " + std::to_string(shown.height + 60),
                       10);
            shown = settledGeometry(window);
        }
        seen.push_back(shown);
        ASSERT_EQ(closeWindow(pid, window), 0) << output();
        storedHeights.push_back(storedNumber("Rect H"));
    }
    for (size_t run = 1; run < seen.size(); ++run) {
        EXPECT_EQ(seen[run], seen[0]) << "start " << run + 1;
        EXPECT_EQ(storedHeights[run], storedHeights[0]) << "close " << run + 1;
    }
}

}  // namespace
}  // namespace vantrell::test
