#include "XvfbDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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

void endQuietly(pid_t pid) {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

namespace {

// The numbers the test servers take, clear of the few a desktop session uses.
constexpr int kFirstNumber = 20;
constexpr int kNumbers = 1000;
// Servers that may fail to start before the search gives up (a number taken by a server that
// none of the checks below sees).
constexpr int kStartAttempts = 10;

// Takes the test servers' own lock on display number n; the open descriptor, or -1 when another
// test server holds it.
int reserve(int n) {
    std::string path = "/tmp/.vantrell-display-" + std::to_string(n) + ".lock";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether a server answers on display n's socket file (from any network namespace: the file is
// seen by all of them). A file left by a server that was killed answers nothing, and a new
// server replaces it.
bool socketAnswers(int n) {
    std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return false;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return true;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    bool answers = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ||
                   errno != ECONNREFUSED;
    close(fd);
    return answers;
}

// Starts Xvfb on display n and waits until it takes clients; its process id, or -1 when it
// ended first or did not get ready within 30 s.
pid_t startServer(int n, const std::string& screen) {
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    pid_t pid = startQuietly({"Xvfb", ":" + std::to_string(n), "-displayfd", std::to_string(fds[1]),
                              "-noreset", "-screen", "0", screen, "-nolisten", "tcp"});
    close(fds[1]);
    std::string text;
    pollfd p{fds[0], POLLIN, 0};
    while (pid > 0 && text.find('\n') == std::string::npos && poll(&p, 1, 30000) > 0) {
        char buffer[32];
        ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(got));
    }
    close(fds[0]);
    if (text.find('\n') == std::string::npos) {
        endQuietly(pid);
        return -1;
    }
    return pid;
}

}  // namespace

bool TestDisplay::start(const std::string& screen) {
    end();
    int attempts = 0;
    for (int n = kFirstNumber; n < kFirstNumber + kNumbers && attempts < kStartAttempts; ++n) {
        int lock = reserve(n);
        if (lock < 0) {
            continue;
        }
        if (socketAnswers(n)) {
            close(lock);
            continue;
        }
        ++attempts;
        pid_t pid = startServer(n, screen);
        if (pid > 0) {
            m_pid = pid;
            m_number = n;
            m_lock = lock;
            return true;
        }
        close(lock);
    }
    return false;
}

void TestDisplay::end() {
    endQuietly(m_pid);
    m_pid = -1;
    m_number = -1;
    if (m_lock >= 0) {
        close(m_lock);
        m_lock = -1;
    }
}

std::string TestDisplay::name() const {
    return m_number >= 0 ? ":" + std::to_string(m_number) : std::string();
}

}  // namespace vantrell::test
