/*
 * Starts a program with fork and execve and follows it by its process id, a pidfd and an output
 * pipe. start() prepares all it can before the fork and returns an object only once exec has
 * succeeded. After that the waiting methods combine drainOutput(), which moves pipe data into
 * m_output, with reap(), which records the end in m_ended and m_status. Draining once more after
 * the reap picks up what the child wrote just before it ended.
 */
#include "localdisk/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "runtime/Clock.h"

extern char** environ;

namespace vantrell {
namespace {

constexpr int kPollSliceMs = 50;

void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

}  // namespace

std::string commandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& word : argv) {
        line += (line.empty() ? "" : " ") + word;
    }
    return line;
}

std::string resolveProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The bound is <= so that a trailing colon still yields its empty last entry: with "/bin:" the
    // second round starts at 5, the length, and tries "./" plus the name. Empty entries stand for
    // the current directory.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        std::string dir = dirs.substr(start, end == std::string::npos ? end : end - start);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return name;
}

std::optional<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv, Input input,
                                                std::string* error,
                                                const std::vector<std::string>& extraEnvironment,
                                                bool discardErrors) {
    int inPipe[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    auto fail = [&](const std::string& reason) -> std::optional<ChildProcess> {
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        if (error != nullptr) {
            *error = reason;
        }
        return std::nullopt;
    };
    if (argv.empty()) {
        return fail("no program");
    }
    if (::pipe2(outPipe, O_CLOEXEC) != 0 ||
        (input == Input::Pipe && ::pipe2(inPipe, O_CLOEXEC) != 0)) {
        return fail(std::string("Cannot create pipe: ") + std::strerror(errno));
    }

    // Both arrays hold pointers into the caller's strings and environ, and must be complete before
    // the fork, since the child may not allocate memory. Each ends with the null pointer that
    // execve needs.
    std::vector<char*> args;
    for (const std::string& word : argv) {
        args.push_back(const_cast<char*>(word.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> environment;
    // The extra entries go before the inherited ones, since getenv returns the first match: an
    // extra HOME=/x hides the inherited HOME.
    for (const std::string& entry : extraEnvironment) {
        environment.push_back(const_cast<char*>(entry.c_str()));
    }
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        environment.push_back(*entry);
    }
    environment.push_back(nullptr);
    std::string program = resolveProgram(argv[0]);
    if (program.find('/') == std::string::npos) {
        return fail(std::strerror(ENOENT));  // not in PATH
    }
    // The child reports a failed exec through this pipe; it closes unread when exec succeeds.
    int report[2] = {-1, -1};
    if (::pipe2(report, O_CLOEXEC) != 0) {
        return fail(std::string("Cannot create pipe: ") + std::strerror(errno));
    }
    // Taken before the fork so that the child can compare: if this process ended before the child
    // asked for its death signal, that signal would never come, and getppid() already names
    // another process.
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec. The child dies with the thread that
        // started it, and so with this process however it ends: no program outlives its job.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        int code = 0;
        if (::getppid() != parent) {
            ::_exit(127);
        }
        int null = input == Input::Pipe ? inPipe[0] : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        int errors = discardErrors ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : outPipe[1];
        if (null < 0 || errors < 0 || ::dup2(null, STDIN_FILENO) < 0 ||
            ::dup2(outPipe[1], STDOUT_FILENO) < 0 || ::dup2(errors, STDERR_FILENO) < 0) {
            code = errno;
        } else {
            for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
                ::fcntl(fd, F_SETFD, 0);  // a pipe end that was already one of them
            }
            // Default signal handling and nothing blocked, whatever this process's threads set.
            for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) {
                ::signal(signal, SIG_DFL);
            }
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execve(program.c_str(), args.data(), environment.data());
            code = errno;
        }
        ssize_t ignored = ::write(report[1], &code, sizeof code);
        (void)ignored;
        ::_exit(127);
    }
    ::close(report[1]);
    if (pid < 0) {
        int code = errno;
        ::close(report[0]);
        return fail(std::strerror(code));
    }
    int code = 0;
    ssize_t got;
    // The parent's own write end is closed by now, so the read returns 0 once exec succeeds and
    // closes the child's copy. A full int means that setup or exec failed and holds its errno; the
    // child is then reaped here, since no object will own it.
    do {
        got = ::read(report[0], &code, sizeof code);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof code)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return fail(std::strerror(code));
    }

    ChildProcess child;
    child.m_pid = pid;
    // Where the call is not supported, m_pidfd stays -1; drainOutput() then wakes only for output
    // or at its timeout, and reap() still finds the end.
    child.m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (child.m_pidfd >= 0) {
        ::fcntl(child.m_pidfd, F_SETFD, FD_CLOEXEC);
    }
    // The parent drops the ends the child uses. Keeping the output's write end would prevent end
    // of file from ever being read, and keeping the input's read end would prevent EPIPE when the
    // child stops reading.
    child.m_outputFd = outPipe[0];
    ::close(outPipe[1]);
    if (input == Input::Pipe) {
        ::close(inPipe[0]);
        child.m_input = inPipe[1];
    }
    // The output end never blocks: a child that has ended may leave nothing more to read.
    ::fcntl(child.m_outputFd, F_SETFL, ::fcntl(child.m_outputFd, F_GETFL) | O_NONBLOCK);
    return std::optional<ChildProcess>(std::move(child));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(other.m_pid),
      m_pidfd(other.m_pidfd),
      m_input(other.m_input),
      m_outputFd(other.m_outputFd),
      m_ended(other.m_ended),
      m_status(other.m_status),
      m_output(std::move(other.m_output)) {
    // With no process id and no descriptors left, the destructor of the moved-from object neither
    // kills the child nor closes what now belongs here.
    other.m_pid = -1;
    other.m_pidfd = -1;
    other.m_input = -1;
    other.m_outputFd = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        release();
        m_pid = std::exchange(other.m_pid, -1);
        m_pidfd = std::exchange(other.m_pidfd, -1);
        m_input = std::exchange(other.m_input, -1);
        m_outputFd = std::exchange(other.m_outputFd, -1);
        m_ended = other.m_ended;
        m_status = other.m_status;
        m_output = std::move(other.m_output);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    release();
}

void ChildProcess::release() {
    closeFd(m_input);
    if (m_pid > 0 && !m_ended) {
        kill();
    }
    closeFd(m_outputFd);
    closeFd(m_pidfd);
}

bool ChildProcess::writeInput(const void* data, size_t size) {
    if (m_input < 0) {
        return false;
    }
    // A child that stopped reading raises SIGPIPE at the writing thread. Blocked here, it stays
    // pending and is taken back below, so the write just fails with EPIPE.
    sigset_t pipeSignal;
    sigset_t previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    const char* bytes = static_cast<const char*>(data);
    bool ok = true;
    // A pipe may take only part of the data, so the loop advances by what was accepted: of 100000
    // bytes, a write that took 65536 leaves 34464 for the next round.
    while (size > 0) {
        ssize_t put = ::write(m_input, bytes, size);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            ok = false;
            if (errno == EPIPE) {
                struct timespec zero {};
                sigtimedwait(&pipeSignal, nullptr, &zero);
            }
            break;
        }
        bytes += put;
        size -= static_cast<size_t>(put);
    }
    // The old mask returns only after the pending signal was taken back; in the other order it
    // would be delivered here.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return ok;
}

void ChildProcess::closeInput() {
    closeFd(m_input);
}

void ChildProcess::drainOutput(int timeoutMs) {
    // Waits for output or for the child's end, whichever comes first.
    struct pollfd ready[2];
    nfds_t count = 0;
    int outputSlot = -1;
    if (m_outputFd >= 0) {
        outputSlot = static_cast<int>(count);
        ready[count++] = {m_outputFd, POLLIN, 0};
    }
    // Once the child has ended its pidfd stays readable and would end every poll at once, so it is
    // left out after the reap.
    if (m_pidfd >= 0 && !m_ended) {
        ready[count++] = {m_pidfd, POLLIN, 0};
    }
    if (count == 0) {
        // No pidfd and the output closed: only time tells when the child has ended.
        if (timeoutMs > 0) {
            ::usleep(static_cast<useconds_t>(timeoutMs) * 1000);
        }
        return;
    }
    int woken = ::poll(ready, count, timeoutMs);
    // Hangup counts as readiness too, because a closed pipe without data may report only that, and
    // the read must see the end of file. If only the pidfd woke the poll, there is nothing to read
    // and the caller's reap() finds the end.
    if (woken <= 0 || outputSlot < 0 ||
        (ready[outputSlot].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        return;
    }
    char buffer[8196];
    for (;;) {
        ssize_t got = ::read(m_outputFd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            if (got == 0) {
                closeFd(m_outputFd);  // every writer is gone
            }
            return;
        }
        m_output.append(buffer, static_cast<size_t>(got));
    }
}

bool ChildProcess::reap(bool block) {
    if (m_ended) {
        return true;
    }
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == m_pid) {
        m_ended = true;
        // An exit code of 3 gives 3; a child ended by SIGKILL, signal 9, gives 137.
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }
    // The status is unknown in this case, so m_status keeps its -1.
    if (done < 0) {
        m_ended = true;  // not our child any more; nothing left to wait for
    }
    return m_ended;
}

bool ChildProcess::isRunning() {
    drainOutput(0);
    return !reap(false);
}

bool ChildProcess::waitEnded(uint32_t ms) {
    return waitFor(ms) == Outcome::Exited;
}

bool ChildProcess::waitOutput(uint32_t ms) {
    // At most one wait: it may return before ms has passed, as soon as output arrives. The second
    // reap() catches a child that ended during it.
    if (!reap(false)) {
        drainOutput(static_cast<int>(ms));
        if (!reap(false)) {
            return false;
        }
    }
    drainOutput(0);
    return true;
}

ChildProcess::Outcome ChildProcess::waitFor(uint32_t timeLimitMs, Event* cancel) {
    uint64_t start = tickMillis();
    for (;;) {
        // The end is checked before cancel and limit, so a child that has already ended counts as
        // Exited even with cancel set or a limit of 0.
        if (reap(false)) {
            drainOutput(0);
            return Outcome::Exited;
        }
        if (cancel != nullptr && cancel->isSet()) {
            return Outcome::Cancelled;
        }
        uint64_t elapsed = tickMillis() - start;
        if (timeLimitMs != kInfinite && elapsed >= timeLimitMs) {
            return Outcome::TimedOut;
        }
        // Short slices keep a cancel prompt; the child's end wakes the wait at once.
        int slice = kPollSliceMs;
        // The last slice is cut to the time left: with a limit of 120 and 100 elapsed it waits 20
        // ms, not 50.
        if (timeLimitMs != kInfinite && timeLimitMs - elapsed < static_cast<uint64_t>(slice)) {
            slice = static_cast<int>(timeLimitMs - elapsed);
        }
        drainOutput(slice);
    }
}

bool ChildProcess::kill() {
    // Besides sparing an ended child, this keeps -1 away from ::kill, where it would address every
    // process this one may signal.
    if (m_pid <= 0 || m_ended) {
        return true;
    }
    if (::kill(m_pid, SIGKILL) != 0 && errno != ESRCH) {
        return false;
    }
    reap(true);
    return true;
}

}  // namespace vantrell
