#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vantrell::test {

// Output and exit status of a command run to its end.
struct CommandResult {
    int exitStatus = -1;  // -1 when it was killed at its time-out
    std::string output;   // standard output and standard error together
};

// Runs a shell command in the root namespace, bounded by timeoutSeconds.
CommandResult runCommand(const std::string& shellCommand, int timeoutSeconds = 60);

// Makes a network namespace of that name, safe from the leftover sweep of pairs being set up in
// parallel tests even when the name looks like a dead run's. Needs root.
CommandResult addNamespace(const std::string& name);

struct NetnsOptions {
    // Address of the Vantrell side, with prefix.
    std::string serverAddress = "192.168.88.10/24";
    // Address of the peer side; empty leaves the peer's interface without an address, as a
    // booting router's is.
    std::string clientAddress = "192.168.88.20/24";
};

// Two network namespaces joined by a veth pair, made for one test and removed with it. Names
// carry a prefix and the process id ("vt<pid>s"/"vt<pid>c", "vt<pid>sv"/"vt<pid>cv"), so tests
// run in parallel, and stale ones whose process is gone are removed on creation. Both sides set
// rp_filter to 0, so an address-less peer receives broadcast replies. Needs root.
class NetnsPair {
public:
    // Fails the current test (ADD_FAILURE) and returns null when the pair cannot be made.
    static std::unique_ptr<NetnsPair> create(const NetnsOptions& options = {});
    ~NetnsPair();
    NetnsPair(const NetnsPair&) = delete;
    NetnsPair& operator=(const NetnsPair&) = delete;

    const std::string& serverNamespace() const { return m_serverNs; }
    const std::string& clientNamespace() const { return m_clientNs; }
    const std::string& serverInterface() const { return m_serverIf; }
    const std::string& clientInterface() const { return m_clientIf; }

    // While an Entered lives, the calling thread is in that namespace: sockets it opens and
    // threads it starts belong there. The destructor returns the thread to where it was.
    class Entered {
    public:
        explicit Entered(const std::string& namespaceName);
        ~Entered();
        Entered(const Entered&) = delete;
        Entered& operator=(const Entered&) = delete;

    private:
        int m_previous = -1;
    };
    std::unique_ptr<Entered> enterServer() const;
    std::unique_ptr<Entered> enterClient() const;

    // Runs a shell command inside a namespace to its end, bounded by timeoutSeconds.
    CommandResult runInServer(const std::string& shellCommand, int timeoutSeconds = 60) const;
    CommandResult runInClient(const std::string& shellCommand, int timeoutSeconds = 60) const;

    // Starts a program in the client (or server) namespace in the background, its output
    // appended to logPath; returns its process id. Every process started this way is killed and
    // reaped when the pair goes.
    pid_t spawnInClient(const std::vector<std::string>& argv, const std::string& logPath);
    pid_t spawnInServer(const std::vector<std::string>& argv, const std::string& logPath);
    // Waits up to timeoutMs for a spawned process; its exit status, or -1 if still running.
    int waitSpawned(pid_t pid, int timeoutMs);

private:
    NetnsPair() = default;
    pid_t spawnIn(const std::string& namespaceName, const std::vector<std::string>& argv,
                  const std::string& logPath);
    std::string m_serverNs, m_clientNs, m_serverIf, m_clientIf;
    std::vector<pid_t> m_spawned;
    std::vector<std::pair<pid_t, int>> m_finished;  // reaped processes and their exit status
    int m_slot = -1;  // lets one process hold several pairs with distinct names
};

}  // namespace vantrell::test
