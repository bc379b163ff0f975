#pragma once

#include <cstdint>
#include <string>

namespace vantrell {

// One installer per port and network namespace: two programs bound to the same port (the link
// reuses addresses) would both offer every router. An exclusive lock on a file beside the
// window's single-instance lock, named after the namespace and the port, held until the
// process ends; the holder's process id is written into it, for the message of the second.
//
//   InstallerPortLock lock;
//   if (lock.acquire(kInstallerPort) == InstallerPortLock::Result::HeldElsewhere) {
//       say(lock.heldElsewhereText());
//   }
class InstallerPortLock {
public:
    enum class Result { Acquired, HeldElsewhere, Failed };

    InstallerPortLock() = default;
    ~InstallerPortLock();
    InstallerPortLock(const InstallerPortLock&) = delete;
    InstallerPortLock& operator=(const InstallerPortLock&) = delete;

    // Failed (the file cannot be opened) leaves errno set; the caller may go on without it.
    Result acquire(uint16_t port);
    // After HeldElsewhere: what to tell the operator, with the holder's process id when known.
    const std::string& heldElsewhereText() const { return m_text; }

    // "<dir>/VantrellInstallerLink-net<namespace inode>-port<port>.lock"; <dir> as for the
    // single-instance lock: $XDG_RUNTIME_DIR, else the temporary directory with the user id.
    static std::string path(uint16_t port);

private:
    int m_fd = -1;
    std::string m_text;
};

}  // namespace vantrell
