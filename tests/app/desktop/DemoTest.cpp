// A newcomer's first run without hardware: scripts/demo.sh (what `scripts/start.sh --demo` runs
// after its build) makes a cable of two network namespaces, example packages and three
// simulated routers, opens the window on that segment and takes everything away again when the
// window closes.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "Desktop.h"
#include "ProgramFixture.h"
#include "support/WaitUntil.h"

namespace vantrell::test {
namespace {

class DemoTest : public ProgramFixture {};

std::string demoNamespaces() {
    std::string found;
    std::istringstream list(runCommand("ip netns list", 10).output);
    for (std::string line; std::getline(list, line);) {
        if (line.rfind("vt-demo-", 0) == 0) {
            found += line + "\n";
        }
    }
    return found;
}

TEST_F(DemoTest, ShowsThreeRoutersToInstallAndLeavesNothingBehindWhenClosed) {
    const std::string out = m_log.file("demo.log");
    const std::string before = demoNamespaces();
    pid_t demo = fork();
    ASSERT_GE(demo, 0);
    if (demo == 0) {
        // The window runs as root here, as the test does, not as whoever called sudo.
        unsetenv("SUDO_USER");
        if (freopen(out.c_str(), "w", stdout) == nullptr) {
            _exit(126);
        }
        dup2(fileno(stdout), fileno(stderr));
        execlp("bash", "bash", VANTRELL_SOURCE_DIR "/scripts/demo.sh", VANTRELL_BINARY_DIR,
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // The window on the screen.
    unsigned long window = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            CommandResult found = runCommand(
                "xdotool search --onlyvisible --name 'Vantrell for Orvanel' 2>/dev/null", 5);
            window = found.exitStatus == 0 ? std::strtoul(found.output.c_str(), nullptr, 10) : 0;
            return window != 0;
        },
        30000))
        << readFile(out);
    std::string text = readFile(out);
    size_t at = text.find("packages in ");
    ASSERT_NE(at, std::string::npos) << text;
    at += std::string("packages in ").size();
    const std::string packages = text.substr(at, text.find_first_of(" \n", at) - at);
    const std::string work = std::filesystem::path(packages).parent_path();
    EXPECT_TRUE(std::filesystem::exists(packages + "/system-7.15.3-arm64.npk")) << packages;
    EXPECT_NE(demoNamespaces(), before);

    // The three routers come in as Ready rows: the keyboard walks down the list over them.
    Geometry g = settledGeometry(window);
    ASSERT_TRUE(waitForFocus(window) ||
                runCommand("xdotool windowactivate " + std::to_string(window), 10).exitStatus == 0);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    runCommand("xdotool mousemove " + std::to_string(g.x + 40) + " " + std::to_string(g.y + 45) +
                   " click 1 key Home Down Down Down",
               10);
    EXPECT_TRUE(waitUntil(
        [&] {
            std::string log = readFile(out);
            return log.find("changing demo-1") != std::string::npos &&
                   log.find("changing demo-2") != std::string::npos;
        },
        15000))
        << readFile(out);
    runCommand("xdotool key Home", 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    saveScreen(VANTRELL_BINARY_DIR "/demo.png");

    // Closing the window ends the demo and takes its cable, routers and files with it.
    pid_t shown = static_cast<pid_t>(
        std::strtol(runCommand("xdotool getwindowpid " + std::to_string(window), 5).output.c_str(),
                    nullptr, 10));
    ASSERT_GT(shown, 0);
    ASSERT_TRUE(pressUntilGone(shown, window, "alt+F4"));
    int status = -1;
    ASSERT_TRUE(waitUntil([&] { return waitpid(demo, &status, WNOHANG) == demo; }, 20000))
        << readFile(out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << readFile(out);
    EXPECT_EQ(demoNamespaces(), before);
    EXPECT_FALSE(std::filesystem::exists(work)) << work;
}

}  // namespace
}  // namespace vantrell::test
