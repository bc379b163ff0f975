/*
 * Builds a throwaway test segment out of Linux network namespaces by running the ip tool, and
 * starts and reaps programs inside it. Construction runs a chain of commands that stops at the
 * first failure and leaves the verdict in ok(), which callers check before using the network.
 * Started processes are kept in a list until wait() reaps them, and the destructor kills those
 * left before it deletes the namespaces. Separately, a scoped switch moves the calling thread into
 * a namespace, so that sockets opened meanwhile belong to it.
 */
#include "BenchNetwork.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace vantrell::bench {

int runCommand(const std::string& command) {
    int status = std::system((command + " >/dev/null 2>&1").c_str());
    // A shell that was ended by a signal or could not be started gives -1, which no real exit
    // status (0 to 255) equals.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

BenchNetwork::BenchNetwork(int clients, Topology topology) {
    // Process 4321 gets vb4321s, vb4321b and vb4321c0. Two networks alive at once in one process
    // would claim the same names, so one must be destroyed before the next is made.
    m_prefix = "vb" + std::to_string(getpid());
    m_server = m_prefix + "s";
    bool good = runCommand("ip netns add " + m_server) == 0;
    good = good && runCommand("ip -n " + m_server + " link set lo up") == 0;
    if (topology == Topology::Bridge) {
        m_bridgeNs = m_prefix + "b";
        good = good && runCommand("ip netns add " + m_bridgeNs) == 0;
        good = good && runCommand("ip -n " + m_bridgeNs + " link add br0 type bridge") == 0;
        good = good && runCommand("ip -n " + m_bridgeNs + " link set br0 up") == 0;
    }
    // The server's side first, then each client's; every pair ends on the bridge when there is
    // one.
    auto join = [&](const std::string& ns, const std::string& inside, const std::string& address,
                    const std::string& peerName) {
        // A pair has no bridge end to attach, so this only creates the link; the caller sets
        // addresses and brings both ends up. The address argument is not used here.
        if (m_bridgeNs.empty()) {
            return runCommand("ip link add " + inside + " netns " + ns + " type veth peer name " +
                              peerName + " netns " + m_server) == 0;
        }
        return runCommand("ip link add " + inside + " netns " + ns + " type veth peer name " +
                          peerName + " netns " + m_bridgeNs) == 0 &&
               runCommand("ip -n " + m_bridgeNs + " link set " + peerName + " master br0") == 0 &&
               runCommand("ip -n " + m_bridgeNs + " link set " + peerName + " up") == 0 &&
               (address.empty() ||
                runCommand("ip -n " + ns + " addr add " + address + " dev " + inside) == 0) &&
               runCommand("ip -n " + ns + " link set " + inside + " up") == 0;
    };
    if (m_bridgeNs.empty()) {
        std::string ns = m_prefix + "c0";
        m_clients.push_back(ns);
        m_clientIfs.push_back("c0");
        good = good && runCommand("ip netns add " + ns) == 0 && join(ns, "c0", "", "sv") &&
               runCommand("ip -n " + m_server + " addr add 192.168.88.10/24 dev sv") == 0 &&
               runCommand("ip -n " + m_server + " link set sv up") == 0 &&
               runCommand("ip -n " + ns + " addr add 192.168.88.20/24 dev c0") == 0 &&
               runCommand("ip -n " + ns + " link set c0 up") == 0;
    } else {
        // The server's interface is called sv in both topologies, and the ping-pong socket binds
        // to that name.
        good = good && join(m_server, "sv", "192.168.88.10/24", "bs");
        for (int i = 0; good && i < clients; ++i) {
            std::string ns = m_prefix + "c" + std::to_string(i);
            std::string inside = "c" + std::to_string(i);
            m_clients.push_back(ns);
            m_clientIfs.push_back(inside);
            good = runCommand("ip netns add " + ns) == 0 &&
                   join(ns, inside, "192.168.88." + std::to_string(20 + i) + "/24",
                        "b" + std::to_string(i));
        }
    }
    m_ok = good;
}

BenchNetwork::~BenchNetwork() {
    // Programs go first, because a namespace lives on while a process is still in it, even after
    // its name is deleted.
    for (pid_t pid : m_running) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    for (const std::string& ns : m_clients) {
        runCommand("ip netns del " + ns);
    }
    if (!m_bridgeNs.empty()) {
        runCommand("ip netns del " + m_bridgeNs);
    }
    runCommand("ip netns del " + m_server);
}

pid_t BenchNetwork::spawnInClient(int i, const std::vector<std::string>& argv,
                                  const std::string& logPath) {
    std::vector<std::string> command{"ip", "netns", "exec", clientNamespace(i)};
    command.insert(command.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    // The pointers refer into the strings of command, which must stay unchanged until the spawn.
    for (std::string& arg : command) {
        args.push_back(arg.data());
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // Runs after the open above, so standard error follows standard output into the same log.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "ip", &actions, nullptr, args.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    if (pid > 0) {
        m_running.push_back(pid);
    }
    return pid;
}

int BenchNetwork::wait(pid_t pid, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        // Checked before the deadline, so a timeout of 0 still collects a program that has already
        // ended.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            // Once reaped, the pid may be reused by the system, and the destructor must not kill
            // its new owner.
            std::erase(m_running, pid);
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

EnteredNamespace::EnteredNamespace(const std::string& name) {
    m_previous = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int target = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    // Without a descriptor for the way back, the thread is not moved at all. The switch affects
    // this thread only, and a socket keeps the namespace it was created in after the thread
    // returns.
    m_ok = m_previous >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
    if (target >= 0) {
        ::close(target);
    }
}

EnteredNamespace::~EnteredNamespace() {
    if (m_previous >= 0) {
        ::setns(m_previous, CLONE_NEWNET);
        ::close(m_previous);
    }
}

}  // namespace vantrell::bench
