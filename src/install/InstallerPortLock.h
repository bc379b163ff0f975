#pragma once

#include <cstdint>
#include <string>

namespace vantrell {

// One installer per port and interface in a network namespace: two programs bound to the same
// port (the link reuses addresses) would both offer every router. The lock is an abstract unix
// socket named after the port and the interface. Abstract names belong to the network
// namespace, so every process there sees it whatever its user or environment, and it goes
// with its holder, however the holder ends. An installer without an interface (its broadcasts
// leave by every one) conflicts with every installer on the port.
//
//   InstallerPortLock lock;
//   if (lock.acquire(kInstallerPort, "eth1") == InstallerPortLock::Result::HeldElsewhere) {
//       say(lock.text());
//   }
class InstallerPortLock {
public:
    enum class Result { Acquired, HeldElsewhere, Failed };

    InstallerPortLock() = default;
    ~InstallerPortLock();
    InstallerPortLock(const InstallerPortLock&) = delete;
    InstallerPortLock& operator=(const InstallerPortLock&) = delete;

    // interfaceName empty: every interface. Failed (the socket cannot be made or bound for
    // another reason than a holder) leaves errno set; text() says why.
    Result acquire(uint16_t port, const std::string& interfaceName = "");
    // After HeldElsewhere or Failed: what to tell the operator; after HeldElsewhere with the
    // holder's process id when it can be seen.
    const std::string& text() const { return m_text; }
    const std::string& heldElsewhereText() const { return m_text; }

    // The abstract name without its leading zero byte:
    // "vantrell-installer-link:port<port>:<interface>", "*" for every interface.
    static std::string name(uint16_t port, const std::string& interfaceName);

private:
    int m_fd = -1;
    std::string m_text;
};

}  // namespace vantrell
