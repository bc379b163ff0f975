// A second copy of the program, started while the first runs behind another window or
// minimised, brings the first window to the front and gives way with its message.
#include <signal.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "ProgramFixture.h"

namespace vantrell::test {
namespace {

class SecondCopyTest : public ProgramFixture {
public:
    bool waitForActive(unsigned long window, int limitMs) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (activeWindow() != window) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }
};

TEST_F(SecondCopyTest, TheFirstWindowComesToTheFrontBesideTheSecondCopysMessage) {
    pid_t first = start();
    unsigned long window = waitForWindow(first);
    ASSERT_NE(window, 0u) << output();
    settledGeometry(window);
    ASSERT_TRUE(waitForActive(window, 5000));

    const char* ways[] = {"behind another program's window", "minimised"};
    for (const char* way : ways) {
        SCOPED_TRACE(way);
        pid_t other = -1;
        if (way == ways[0]) {
            other = m_pair->spawnInServer({"xmessage", "-center", "another program"},
                                          m_log.file("other.log"));
            // xmessage does not name its process on its window: it is found by its class.
            unsigned long otherWindow = 0;
            for (int i = 0; i < 100 && otherWindow == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                std::istringstream found(
                    runCommand("xdotool search --onlyvisible --class xmessage 2>/dev/null", 5)
                        .output);
                found >> otherWindow;
            }
            ASSERT_NE(otherWindow, 0u);
            runCommand("xdotool windowactivate --sync " + std::to_string(otherWindow), 10);
            ASSERT_TRUE(waitForActive(otherWindow, 5000));
        } else {
            runCommand("xdotool windowminimize --sync " + std::to_string(window), 10);
            // The window manager names another active window a moment after the minimising.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (activeWindow() == window && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            ASSERT_NE(activeWindow(), window);
        }

        size_t before = output().size();
        pid_t second = start();
        EXPECT_TRUE(waitForActive(window, 10000)) << "active: " << activeWindow();
        // The second copy's message shows beside it, and OK ends that copy.
        unsigned long box = waitForWindow(second);
        ASSERT_NE(box, 0u) << output();
        EXPECT_EQ(activeWindow(), window);
        EXPECT_TRUE(pressUntilGone(second, box, "Return"));
        EXPECT_EQ(waitForEnd(second, 30000), 0) << output().substr(before);
        if (other > 0) {
            kill(other, SIGTERM);
            waitForEnd(other, 5000);
        }
    }
    EXPECT_EQ(waitForEnd(first, 0), -1) << "the first copy ended";
    EXPECT_EQ(closeWindow(first, window), 0) << output();
}

}  // namespace
}  // namespace vantrell::test
