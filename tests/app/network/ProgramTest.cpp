// The vantrell program itself, started on the test's display with settings of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <thread>

#include "support/Netns.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace vantrell::test {
namespace {

// Starts vantrell with its output in a file, inside the network namespace when one is given
// (so its installer link keeps off the host's port 5000); the process id.
pid_t startProgram(const TempDir& dir, const std::vector<std::string>& args,
                   const std::string& netns) {
    pid_t pid = fork();
    if (pid == 0) {
        setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
        // The install record goes there too, not into the home directory.
        setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
        setenv("VANTRELL_SYSFS", dir.path().c_str(), 1);  // no drives
        if (chdir(dir.path().c_str()) != 0) {
            _exit(126);
        }
        std::string out = dir.file("out.log");
        if (freopen(out.c_str(), "w", stdout) == nullptr) {
            _exit(126);
        }
        std::vector<char*> argv;
        std::string ip = "ip", netnsWord = "netns", exec = "exec";
        if (!netns.empty()) {
            argv = {ip.data(), netnsWord.data(), exec.data(), const_cast<char*>(netns.c_str())};
        }
        argv.push_back(const_cast<char*>(VANTRELL_EXECUTABLE));
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Waits up to limitMs for the program's output to hold text.
bool waitForOutput(const TempDir& dir, const std::string& text, int limitMs) {
    return waitUntil([&] { return readFile(dir.file("out.log")).find(text) != std::string::npos; },
                     limitMs);
}

void stop(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

TEST(Program, StartsWithItsLogLinesAndKeepsRunning) {
    struct Case {
        std::vector<std::string> args;
        std::string lines;
    };
    const Case cases[] = {
        {{}, "cmd: \ncd: 0\nko: ''\n"},
        {{"--current-directory"}, "cmd: --current-directory\ncd: 1\nko: ''\n"},
        {{"/srv/boot", "kernel"}, "cmd: /srv/boot kernel\ncd: 0\nko: '/srv/boot kernel'\n"},
    };
    // With root the program runs in a namespace of its own; without, on the host.
    std::unique_ptr<NetnsPair> pair = rootAvailable() ? NetnsPair::create() : nullptr;
    std::string netns = pair ? pair->serverNamespace() : std::string();
    for (const Case& k : cases) {
        TempDir dir;
        pid_t pid = startProgram(dir, k.args, netns);
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(waitForOutput(dir, "ko: '", 10000)) << readFile(dir.file("out.log"));
        std::string out = readFile(dir.file("out.log"));
        EXPECT_EQ(out.rfind("Version: 7.15.3(2024-07-24 11:43:50)\n", 0), 0u) << out;
        EXPECT_NE(out.find(k.lines), std::string::npos) << out;
        // It runs its window until it is closed; it has not ended on its own.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);
        stop(pid);
    }
}

}  // namespace
}  // namespace vantrell::test
