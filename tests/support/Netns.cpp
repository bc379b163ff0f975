#include "support/Netns.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "support/WaitUntil.h"

extern char** environ;

namespace vantrell::test {
namespace {

using Steady = std::chrono::steady_clock;

// How long one set-up or teardown step of the pair may take.
constexpr int kStepSeconds = 20;
// How long a new link may take to come up.
constexpr int kLinkUpMs = 5000;

std::string ipProgram() {
    for (const char* candidate : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (access(candidate, X_OK) == 0) {
            return candidate;
        }
    }
    return "ip";
}

int statusCode(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

// Starts argv in a process group of its own, so a time-out can end it with everything it
// started. Standard output and error go to outputFd; standard input is /dev/null.
pid_t spawnProcess(const std::vector<std::string>& argv, int outputFd) {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
    posix_spawn_file_actions_adddup2(&actions, outputFd, 2);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    int error = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return pid;
}

// Reaps pid within timeoutMs; its status code, or -1 when it is still running.
int reapWithin(pid_t pid, int timeoutMs) {
    const Steady::time_point deadline = Steady::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return statusCode(status);
        }
        if (done < 0 && errno != EINTR) {
            return -1;
        }
        if (Steady::now() >= deadline) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Ends a process group: politely first, then for certain.
void endProcessGroup(pid_t pid) {
    kill(-pid, SIGTERM);
    if (reapWithin(pid, 1000) != -1) {
        return;
    }
    kill(-pid, SIGKILL);
    reapWithin(pid, 5000);
}

CommandResult runArgv(const std::vector<std::string>& argv, int timeoutSeconds) {
    CommandResult result;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.output = std::string("pipe2: ") + std::strerror(errno);
        return result;
    }
    pid_t pid = spawnProcess(argv, pipeFds[1]);
    close(pipeFds[1]);
    if (pid < 0) {
        result.output = "cannot start " + argv[0] + ": " + std::strerror(errno);
        close(pipeFds[0]);
        return result;
    }

    const Steady::time_point deadline = Steady::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    bool exited = false;
    bool open = true;
    char buffer[4096];
    // Read until the output closes and the process has ended. A background grandchild may keep
    // the pipe open after the command itself ended, so an ended command stops the reading too.
    while (Steady::now() < deadline && !exited) {
        if (open) {
            pollfd entry{pipeFds[0], POLLIN, 0};
            if (poll(&entry, 1, 20) > 0) {
                ssize_t count = read(pipeFds[0], buffer, sizeof buffer);
                if (count > 0) {
                    result.output.append(buffer, static_cast<size_t>(count));
                    continue;
                }
                if (count == 0 || errno != EINTR) {
                    open = false;
                }
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        exited = waitpid(pid, &status, WNOHANG) == pid;
    }
    if (exited) {
        // Take what the command wrote just before it ended.
        fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
        for (ssize_t count; (count = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
            result.output.append(buffer, static_cast<size_t>(count));
        }
        result.exitStatus = statusCode(status);
    } else {
        kill(-pid, SIGKILL);
        reapWithin(pid, 5000);
        result.exitStatus = -1;
        result.output += "\n[killed after " + std::to_string(timeoutSeconds) + " s]";
    }
    close(pipeFds[0]);
    return result;
}

CommandResult runIp(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{ipProgram()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runArgv(argv, kStepSeconds);
}

// Slots let one process hold several pairs at once; slot 0 has the plain names.
std::mutex& slotMutex() {
    static std::mutex* instance = new std::mutex;
    return *instance;
}

std::set<int>& slotsInUse() {
    static std::set<int>* instance = new std::set<int>;
    return *instance;
}

constexpr int kMaxSlots = 100;  // keeps "vt<pid>n<slot>sv" within the 15 characters of a name

int acquireSlot() {
    std::lock_guard<std::mutex> guard(slotMutex());
    for (int slot = 0; slot < kMaxSlots; ++slot) {
        if (slotsInUse().insert(slot).second) {
            return slot;
        }
    }
    return -1;
}

void releaseSlot(int slot) {
    std::lock_guard<std::mutex> guard(slotMutex());
    slotsInUse().erase(slot);
}

// The process id in a name this support made ("vt<pid>..."), or 0 for any other name.
pid_t ownerOf(const std::string& name) {
    if (name.size() < 3 || name.compare(0, 2, "vt") != 0) {
        return 0;
    }
    size_t end = 2;
    while (end < name.size() && end < 12 && std::isdigit(static_cast<unsigned char>(name[end]))) {
        ++end;
    }
    if (end == 2 || end == name.size()) {
        return 0;
    }
    return static_cast<pid_t>(std::stol(name.substr(2, end - 2)));
}

bool processGone(pid_t pid) {
    return kill(pid, 0) != 0 && errno == ESRCH;
}

// Held across processes while leftovers are swept and while a test makes a namespace by name:
// `ip netns add` creates the name's file before it binds the namespace to it, and a sweep in a
// parallel test that saw the bare file would remove it under the half-made namespace.
class SweepLock {
public:
    SweepLock() : m_fd(open("/run/vantrell-test-netns.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (m_fd >= 0) {
            while (flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~SweepLock() {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    SweepLock(const SweepLock&) = delete;
    SweepLock& operator=(const SweepLock&) = delete;

private:
    int m_fd;
};

// Removes namespaces and devices left by test processes that have died.
void removeStale() {
    SweepLock lock;
    std::istringstream namespaces(runIp({"netns", "list"}).output);
    for (std::string line; std::getline(namespaces, line);) {
        std::string name = line.substr(0, line.find(' '));
        pid_t owner = ownerOf(name);
        if (owner > 0 && owner != getpid() && processGone(owner)) {
            runIp({"netns", "delete", name});
        }
    }
    // Pairs are made inside their namespaces, but a device may still be left in this one by a
    // run that was killed half-way through an older layout.
    std::istringstream links(runIp({"-o", "link", "show"}).output);
    for (std::string line; std::getline(links, line);) {
        size_t start = line.find(": ");
        if (start == std::string::npos) {
            continue;
        }
        start += 2;
        size_t end = line.find_first_of("@:", start);
        std::string name = line.substr(start, end - start);
        pid_t owner = ownerOf(name);
        if (owner > 0 && owner != getpid() && processGone(owner)) {
            runIp({"link", "delete", name});
        }
    }
}

}  // namespace

CommandResult runCommand(const std::string& shellCommand, int timeoutSeconds) {
    return runArgv({"/bin/sh", "-c", shellCommand}, timeoutSeconds);
}

CommandResult addNamespace(const std::string& name) {
    SweepLock lock;
    return runIp({"netns", "add", name});
}

std::unique_ptr<NetnsPair> NetnsPair::create(const NetnsOptions& options) {
    std::unique_ptr<NetnsPair> pair(new NetnsPair);
    pair->m_slot = acquireSlot();
    if (pair->m_slot < 0) {
        ADD_FAILURE() << "too many network namespace pairs in one process";
        return nullptr;
    }
    std::string base = "vt" + std::to_string(getpid());
    if (pair->m_slot > 0) {
        base += 'n';
        base += std::to_string(pair->m_slot);
    }
    pair->m_serverNs = base + "s";
    pair->m_clientNs = base + "c";
    pair->m_serverIf = base + "sv";
    pair->m_clientIf = base + "cv";

    removeStale();
    // A dead run with the same process id may have left exactly these names.
    runIp({"netns", "delete", pair->m_serverNs});
    runIp({"netns", "delete", pair->m_clientNs});

    auto step = [](const std::vector<std::string>& arguments) {
        CommandResult result = runIp(arguments);
        if (result.exitStatus != 0) {
            std::string command = "ip";
            for (const std::string& argument : arguments) {
                command += " " + argument;
            }
            ADD_FAILURE() << "network pair set-up failed: " << command << ": " << result.output;
            return false;
        }
        return true;
    };
    auto inNamespace = [&](const std::string& ns, const std::string& shellCommand) {
        return step({"netns", "exec", ns, "/bin/sh", "-c", shellCommand});
    };
    auto rpFilterOff = [](const std::string& interfaceName) {
        std::string command;
        for (const std::string& conf :
             {std::string("all"), std::string("default"), interfaceName}) {
            command += "echo 0 > /proc/sys/net/ipv4/conf/" + conf + "/rp_filter && ";
        }
        return command + "true";
    };

    if (!step({"netns", "add", pair->m_serverNs}) || !step({"netns", "add", pair->m_clientNs}) ||
        !step({"link", "add", pair->m_serverIf, "netns", pair->m_serverNs, "type", "veth", "peer",
               "name", pair->m_clientIf, "netns", pair->m_clientNs})) {
        return nullptr;
    }
    struct Side {
        const std::string& ns;
        const std::string& interfaceName;
        const std::string& address;
    };
    for (const Side& side : {Side{pair->m_serverNs, pair->m_serverIf, options.serverAddress},
                             Side{pair->m_clientNs, pair->m_clientIf, options.clientAddress}}) {
        if (!inNamespace(side.ns, rpFilterOff(side.interfaceName)) ||
            !step({"-n", side.ns, "link", "set", "lo", "up"})) {
            return nullptr;
        }
        if (!side.address.empty() && !step({"-n", side.ns, "address", "add", side.address, "brd",
                                            "+", "dev", side.interfaceName})) {
            return nullptr;
        }
        if (!step({"-n", side.ns, "link", "set", side.interfaceName, "up"})) {
            return nullptr;
        }
    }

    // The link reports carrier shortly after both ends are up; wait for it, bounded.
    for (const Side& side : {Side{pair->m_serverNs, pair->m_serverIf, options.serverAddress},
                             Side{pair->m_clientNs, pair->m_clientIf, options.clientAddress}}) {
        bool up = waitUntil(
            [&] {
                CommandResult shown =
                    runIp({"-n", side.ns, "-o", "link", "show", side.interfaceName});
                return shown.output.find("LOWER_UP") != std::string::npos;
            },
            kLinkUpMs, [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
        if (!up) {
            ADD_FAILURE() << side.interfaceName << " in " << side.ns << " never came up";
            return nullptr;
        }
    }
    return pair;
}

NetnsPair::~NetnsPair() {
    for (pid_t pid : m_spawned) {
        endProcessGroup(pid);
    }
    m_spawned.clear();
    // Removing a namespace removes its end of the veth pair, and with it the other end.
    for (const std::string& ns : {m_serverNs, m_clientNs}) {
        if (!ns.empty()) {
            runIp({"netns", "delete", ns});
        }
    }
    if (m_slot >= 0) {
        releaseSlot(m_slot);
    }
}

NetnsPair::Entered::Entered(const std::string& namespaceName) {
    // thread-self, not self: the namespace belongs to this thread, which need not be the main one.
    m_previous = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int target = open(("/run/netns/" + namespaceName).c_str(), O_RDONLY | O_CLOEXEC);
    if (m_previous < 0 || target < 0 || setns(target, CLONE_NEWNET) != 0) {
        ADD_FAILURE() << "cannot enter network namespace " << namespaceName << ": "
                      << std::strerror(errno);
    }
    if (target >= 0) {
        close(target);
    }
}

NetnsPair::Entered::~Entered() {
    if (m_previous < 0) {
        return;
    }
    if (setns(m_previous, CLONE_NEWNET) != 0) {
        ADD_FAILURE() << "cannot return to the previous network namespace: "
                      << std::strerror(errno);
    }
    close(m_previous);
}

std::unique_ptr<NetnsPair::Entered> NetnsPair::enterServer() const {
    return std::make_unique<Entered>(m_serverNs);
}

std::unique_ptr<NetnsPair::Entered> NetnsPair::enterClient() const {
    return std::make_unique<Entered>(m_clientNs);
}

CommandResult NetnsPair::runInServer(const std::string& shellCommand, int timeoutSeconds) const {
    return runArgv({ipProgram(), "netns", "exec", m_serverNs, "/bin/sh", "-c", shellCommand},
                   timeoutSeconds);
}

CommandResult NetnsPair::runInClient(const std::string& shellCommand, int timeoutSeconds) const {
    return runArgv({ipProgram(), "netns", "exec", m_clientNs, "/bin/sh", "-c", shellCommand},
                   timeoutSeconds);
}

pid_t NetnsPair::spawnInClient(const std::vector<std::string>& argv, const std::string& logPath) {
    return spawnIn(m_clientNs, argv, logPath);
}

pid_t NetnsPair::spawnInServer(const std::vector<std::string>& argv, const std::string& logPath) {
    return spawnIn(m_serverNs, argv, logPath);
}

pid_t NetnsPair::spawnIn(const std::string& namespaceName, const std::vector<std::string>& argv,
                         const std::string& logPath) {
    int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0) {
        ADD_FAILURE() << "cannot open " << logPath << ": " << std::strerror(errno);
        return -1;
    }
    // ip execs the program in the namespace, so the process id is the program's own.
    std::vector<std::string> command{ipProgram(), "netns", "exec", namespaceName};
    command.insert(command.end(), argv.begin(), argv.end());
    pid_t pid = spawnProcess(command, log);
    close(log);
    if (pid < 0) {
        ADD_FAILURE() << "cannot start " << (argv.empty() ? "" : argv[0]) << ": "
                      << std::strerror(errno);
        return -1;
    }
    m_spawned.push_back(pid);
    return pid;
}

int NetnsPair::waitSpawned(pid_t pid, int timeoutMs) {
    for (const auto& [finished, status] : m_finished) {
        if (finished == pid) {
            return status;
        }
    }
    if (std::find(m_spawned.begin(), m_spawned.end(), pid) == m_spawned.end()) {
        ADD_FAILURE() << "process " << pid << " was not started by this pair";
        return -1;
    }
    int status = reapWithin(pid, timeoutMs);
    if (status != -1) {
        m_spawned.erase(std::remove(m_spawned.begin(), m_spawned.end(), pid), m_spawned.end());
        m_finished.emplace_back(pid, status);
    }
    return status;
}

}  // namespace vantrell::test
