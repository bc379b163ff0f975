/*
 * Starts helper programs with their output dropped, and ends them. startXvfb lets the server
 * choose a display and reads its number from a pipe.
 */
#include "XvfbDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vantrell::test {

pid_t startQuietly(const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid == 0) {
        // The request survives exec, so the program gets SIGTERM even if this one dies without
        // calling endQuietly.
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

int startXvfb(pid_t& pid) {
    int fds[2];
    if (pipe(fds) != 0) {
        pid = -1;
        return -1;
    }
    // The pipe's write end stays open across exec, so Xvfb can use the descriptor number given
    // here.
    pid = startQuietly({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                        "1280x1024x24", "-nolisten", "tcp"});
    // With our copy closed, read returns 0 if Xvfb exits early, instead of waiting out the poll.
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
        endQuietly(pid);
        pid = -1;
        return -1;
    }
    return std::stoi(text);
}

void endQuietly(pid_t pid) {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

}  // namespace vantrell::test
