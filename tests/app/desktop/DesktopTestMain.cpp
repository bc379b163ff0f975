// GoogleTest main for the window tests driven as an operator drives the window: one
// QApplication on a private Xvfb display with the openbox window manager, both started and
// ended by this program. Without either the tests are skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "support/Netns.h"

namespace {

// Starts a program whose output is dropped and which ends with this one; its process id.
pid_t startQuietly(const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        std::vector<char*> argv;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Starts Xvfb on the first free display; its number, or -1. Bounded to 30 s: a loaded machine
// is slow to start it, and a test program without it skips all its tests.
int startXvfb(pid_t& pid) {
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    pid = startQuietly({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                        "1280x1024x24", "-nolisten", "tcp"});
    close(fds[1]);
    std::string text;
    pollfd p{fds[0], POLLIN, 0};
    while (pid > 0 && text.find('\n') == std::string::npos && poll(&p, 1, 30000) > 0) {
        char buffer[32];
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (text.empty()) {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
        return -1;
    }
    return std::stoi(text);
}

// Starts openbox on the display named by DISPLAY and waits, at most 30 s, until it manages
// the screen.
pid_t startWindowManager() {
    pid_t pid = startQuietly({"openbox", "--sm-disable"});
    if (pid <= 0) {
        return -1;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        vantrell::test::CommandResult check =
            vantrell::test::runCommand("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null", 5);
        if (check.output.find("window id") != std::string::npos) {
            return pid;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) {
            ::testing::InitGoogleTest(&argc, argv);
            return RUN_ALL_TESTS();
        }
    }
    pid_t xvfb = -1;
    pid_t manager = -1;
    int display = startXvfb(xvfb);
    if (display >= 0) {
        std::string name = ":" + std::to_string(display);
        setenv("DISPLAY", name.c_str(), 1);
        manager = startWindowManager();
    }
    if (manager <= 0) {
        fprintf(stderr, "Xvfb with openbox could not be started; the desktop tests skip\n");
        setenv("VANTRELL_NO_DESKTOP", "1", 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    } else {
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    for (pid_t pid : {manager, xvfb}) {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    return result;
}
