#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <memory>
#include <string>

#include "support/Netns.h"
#include "support/TempDir.h"

namespace vantrell::test {

// The vantrell program itself, started and ended as an operator starts and ends it, on the
// test display under the window manager. Its settings and runtime directory are the test's
// own, and it runs in a network namespace of its own, clear of the host's installer port.
class ProgramFixture : public ::testing::Test {
public:
    struct Geometry {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        bool operator==(const Geometry&) const = default;
    };

    void SetUp() override;
    void TearDown() override;

    // Starts a copy of the program; its process id.
    pid_t start();
    // The program's visible top-level window: its X window id, 0 when none shows within limitMs.
    unsigned long waitForWindow(pid_t pid, int limitMs = 20000);
    // The window's own area on the screen, once it has stayed the same for 500 ms.
    Geometry settledGeometry(unsigned long window);
    // Alt+F4 on the window, as the operator closes it; the program's exit status.
    int closeWindow(pid_t pid, unsigned long window);
    // Whether the program shows window on the screen.
    static bool shows(pid_t pid, unsigned long window);
    // Waits, at most 10 s, until the window manager has given window the keyboard.
    static bool waitForFocus(unsigned long window);
    // Gives window the keyboard and presses keys there, again while the window still shows after
    // them (at most 3 times): for keys that close it, such as Alt+F4 or Return on a message.
    // Whether the window has gone.
    static bool pressUntilGone(pid_t pid, unsigned long window, const std::string& keys);
    // Sends the signal and waits for the end; the exit status, 128 + n when the signal ended it.
    int endWith(pid_t pid, int signal);
    // Waits up to limitMs for the program to end by itself; its status, -1 while it runs.
    int waitForEnd(pid_t pid, int limitMs);
    // Everything the copies started so far have written.
    std::string output() const { return readFile(m_log.file("out.log")); }
    // The window that has the keyboard: xdotool getactivewindow.
    static unsigned long activeWindow();

    TempDir m_config;
    TempDir m_runtime;
    TempDir m_log;
    std::unique_ptr<NetnsPair> m_pair;
};

std::ostream& operator<<(std::ostream& out, const ProgramFixture::Geometry& g);

}  // namespace vantrell::test
