#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vantrell::bench {

// Runs a command to its end; its exit status.
int runCommand(const std::string& command);

// A virtual segment made for one run: the system's namespace and client namespaces, joined by
// one veth pair (one client) or all on one bridge (several). Names carry the process id; the
// destructor removes everything and ends the programs started in it.
class BenchNetwork {
public:
    enum class Topology { Pair, Bridge };
    // Pair: one client joined by a veth pair. Bridge: every namespace on a bridge in a namespace
    // of its own.
    BenchNetwork(int clients, Topology topology);
    ~BenchNetwork();
    BenchNetwork(const BenchNetwork&) = delete;
    BenchNetwork& operator=(const BenchNetwork&) = delete;

    bool ok() const { return m_ok; }
    const std::string& serverNamespace() const { return m_server; }
    const std::string& clientNamespace(int i) const { return m_clients.at(size_t(i)); }
    // The interface of client i inside its namespace.
    const std::string& clientInterface(int i) const { return m_clientIfs.at(size_t(i)); }

    // Starts argv in client namespace i, output to logPath.
    pid_t spawnInClient(int i, const std::vector<std::string>& argv, const std::string& logPath);
    // Waits up to timeoutMs; the exit status, or -1 while it runs.
    int wait(pid_t pid, int timeoutMs);

private:
    std::string m_prefix;
    std::string m_server;
    std::string m_bridgeNs;
    std::vector<std::string> m_clients;
    std::vector<std::string> m_clientIfs;
    std::vector<pid_t> m_running;
    bool m_ok = false;
};

// While it lives, the calling thread is in the named network namespace.
class EnteredNamespace {
public:
    explicit EnteredNamespace(const std::string& name);
    ~EnteredNamespace();
    EnteredNamespace(const EnteredNamespace&) = delete;
    EnteredNamespace& operator=(const EnteredNamespace&) = delete;
    bool ok() const { return m_ok; }

private:
    int m_previous = -1;
    bool m_ok = false;
};

}  // namespace vantrell::bench
