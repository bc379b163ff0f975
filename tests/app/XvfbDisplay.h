// A private Xvfb display for the window test programs, started and ended by them.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vantrell::test {

// Starts a program whose output is dropped and which ends with this one; its process id, or -1.
pid_t startQuietly(const std::vector<std::string>& args);

// Ends a program started above and reaps it; nothing for pid <= 0.
void endQuietly(pid_t pid);

// One Xvfb server of a test program. Its display number is reserved with a lock file of its own
// for as long as the server runs: Xvfb told to pick a free number writes no lock file, and a
// server started in another network namespace, where this one's socket is not seen, could take
// the same number. The server never resets: a reset when its last client leaves would drop a
// client that is connecting at that moment (a window manager, say).
class TestDisplay {
public:
    TestDisplay() = default;
    ~TestDisplay() { end(); }
    TestDisplay(const TestDisplay&) = delete;
    TestDisplay& operator=(const TestDisplay&) = delete;

    // Starts the server with one screen of that size ("1280x1024x24") on a free display number
    // and waits, at most 30 s (a loaded machine is slow to start it), until it takes clients.
    // False when it could not be started.
    bool start(const std::string& screen = "1280x1024x24");
    // Ends the server and frees its number; nothing when none runs.
    void end();

    int number() const { return m_number; }
    // ":<number>", or empty when no server runs.
    std::string name() const;
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_number = -1;
    int m_lock = -1;
};

}  // namespace vantrell::test
