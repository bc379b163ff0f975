/*
 * Runs copies of the program in the server side of a namespace pair and works their windows from
 * outside through xdotool commands. SetUp prepares the environment and the pair, which start()
 * needs; a test then waits for the window id, lets the geometry settle, and ends the copy by keys
 * or by a signal. Everything about a window is learned by polling against a deadline, since window
 * manager and program act in their own time. The pair holds the running copies, and all of them
 * write to one log.
 */
#include "ProgramFixture.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "UserDirectories.h"

namespace vantrell::test {
namespace {

// Reads one NAME=value line of xdotool's --shell output: with "X=300" and "Y=200" on two lines,
// "X" gives 300, as stoi stops at the line's end. A missing name gives -1.
int shellNumber(const std::string& shellOutput, const std::string& name) {
    size_t at = shellOutput.find(name + "=");
    return at == std::string::npos ? -1 : std::stoi(shellOutput.substr(at + name.size() + 1));
}

// The first line of xdotool's output that is a window id; xdotool may warn on others.
unsigned long windowIdIn(const std::string& output) {
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // Only a line made of digits alone counts, so a warning that merely contains a number is
        // passed over.
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
            return std::stoul(line);
        }
    }
    return 0;
}

}  // namespace

void ProgramFixture::SetUp() {
    if (std::getenv("VANTRELL_NO_DESKTOP") != nullptr) {
        GTEST_SKIP() << "no display with a window manager";
    }
    VANTRELL_REQUIRE_ROOT();
    // Done before any start(), because a copy takes over the environment as it is when spawned.
    useOwnUserDirectories(m_config.path(), m_runtime.path());
    // The program keeps Qt's process-lifetime allocations as the test programs do.
    setenv("LSAN_OPTIONS", "suppressions=" VANTRELL_LSAN_SUPPRESSIONS ":print_suppressions=0", 1);
    // The copies start in a directory of the test's: an earlier test may have left this
    // process in one it has removed.
    ASSERT_EQ(chdir(m_log.path().c_str()), 0);
    m_pair = NetnsPair::create();
    ASSERT_NE(m_pair, nullptr);
}

void ProgramFixture::TearDown() {
    // The pair ends every copy still running.
    m_pair.reset();
}

pid_t ProgramFixture::start() {
    return m_pair->spawnInServer({VANTRELL_EXECUTABLE}, m_log.file("out.log"));
}

unsigned long ProgramFixture::waitForWindow(pid_t pid, int limitMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    std::string search =
        "xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null";
    while (std::chrono::steady_clock::now() < deadline) {
        CommandResult found = runCommand(search, 5);
        // Both are needed: a failed search and one that printed no id are each tried again after
        // 50 ms.
        if (unsigned long id = windowIdIn(found.output); found.exitStatus == 0 && id != 0) {
            return id;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

ProgramFixture::Geometry ProgramFixture::settledGeometry(unsigned long window) {
    std::string command = "xdotool getwindowgeometry --shell " + std::to_string(window);
    // No real window has a width of -1, so the first true reading always counts as a change and
    // starts the 500 ms anew.
    Geometry last{-1, -1, -1, -1};
    auto stableSince = std::chrono::steady_clock::now();
    auto deadline = stableSince + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        CommandResult shown = runCommand(command, 5);
        Geometry now{shellNumber(shown.output, "X"), shellNumber(shown.output, "Y"),
                     shellNumber(shown.output, "WIDTH"), shellNumber(shown.output, "HEIGHT")};
        // Any difference restarts the clock: a window that last changed at 300 ms is taken as
        // settled from 800 ms on. If it keeps changing, the last reading is returned after 10 s.
        if (!(now == last)) {
            last = now;
            stableSince = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - stableSince >=
                   std::chrono::milliseconds(500)) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return last;
}

bool ProgramFixture::shows(pid_t pid, unsigned long window) {
    std::istringstream found(
        runCommand("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null", 5)
            .output);
    for (std::string line; std::getline(found, line);) {
        // Whole lines are compared, so window 123 is not found in 1234.
        if (line == std::to_string(window)) {
            return true;
        }
    }
    return false;
}

bool ProgramFixture::waitForFocus(unsigned long window) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (windowIdIn(runCommand("xdotool getwindowfocus 2>/dev/null", 5).output) == window) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool ProgramFixture::pressUntilGone(pid_t pid, unsigned long window, const std::string& keys) {
    std::string id = std::to_string(window);
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Looked at before each attempt, as keys meant for a window that has gone would land in
        // whichever one has the focus now.
        if (!shows(pid, window)) {
            return true;
        }
        // Keys pressed before the window manager has handed over the focus go elsewhere.
        runCommand("xdotool windowactivate " + id + " 2>/dev/null", 10);
        if (waitForFocus(window)) {
            runCommand("xdotool key " + keys, 10);
        }
        // A loaded machine takes its time to act on them: the window going is the answer.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Pressing again too early could send a second Alt+F4 to another window, so each attempt
        // gets up to 10 s to take effect.
        while (shows(pid, window) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    // The third attempt has no check after it in the loop, so its outcome is read here.
    return !shows(pid, window);
}

// Whether the window went is not looked at here: a program that stays open shows in the status
// from waitForEnd.
int ProgramFixture::closeWindow(pid_t pid, unsigned long window) {
    pressUntilGone(pid, window, "alt+F4");
    // The closed program still writes its settings and ends its threads.
    return waitForEnd(pid, 30000);
}

int ProgramFixture::endWith(pid_t pid, int signal) {
    kill(pid, signal);
    return waitForEnd(pid, 10000);
}

int ProgramFixture::waitForEnd(pid_t pid, int limitMs) {
    return m_pair->waitSpawned(pid, limitMs);
}

unsigned long ProgramFixture::activeWindow() {
    CommandResult active = runCommand("xdotool getactivewindow 2>/dev/null", 5);
    // 0 stands for no window, as in waitForWindow.
    return active.exitStatus == 0 ? windowIdIn(active.output) : 0;
}

std::ostream& operator<<(std::ostream& out, const ProgramFixture::Geometry& g) {
    return out << g.x << "," << g.y << " " << g.width << "x" << g.height;
}

}  // namespace vantrell::test
