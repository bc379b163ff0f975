/*
 * Keeps a second installer off a port by holding an exclusive flock on a file whose path comes
 * from the port, the network namespace and, in a shared directory, the user. After winning the
 * lock, acquire writes the process id into the file, so a process that loses can read it and name
 * the holder in its message. The open descriptor is the lock: it stays in the object until the
 * destructor or a later successful acquire closes it.
 */
#include "install/InstallerPortLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vantrell {

// Closing the descriptor releases the lock. The file itself stays behind, which does no harm,
// since a file that nobody has locked blocks nobody.
InstallerPortLock::~InstallerPortLock() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

std::string InstallerPortLock::path(uint16_t port) {
    std::string dir;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string user;
    // Only an absolute path counts; an unset, empty or relative value falls through to the
    // temporary directory.
    if (runtime != nullptr && runtime[0] == '/') {
        dir = runtime;
    } else {
        const char* tmp = std::getenv("TMPDIR");
        dir = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
        // Other users share this directory and could not open a file created with mode 0600, so
        // the user id keeps the names apart: user 1000 on port 5000 gets a name ending in
        // "-port5000-1000.lock".
        user = "-" + std::to_string(::getuid());
    }
    // Each network namespace has ports of its own; its inode tells it apart.
    struct stat ns {};
    std::string netns = ::stat("/proc/self/ns/net", &ns) == 0 ? std::to_string(ns.st_ino) : "0";
    return dir + "/VantrellInstallerLink-net" + netns + "-port" + std::to_string(port) + user +
           ".lock";
}

InstallerPortLock::Result InstallerPortLock::acquire(uint16_t port) {
    std::string file = path(port);
    // O_CLOEXEC matters because a flock lives as long as any copy of its descriptor, so a program
    // started from here could otherwise keep the port locked after this process ends. O_NOFOLLOW
    // makes the open fail on a symbolic link, so the truncation below cannot hit the file it
    // points to.
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return Result::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved because close may overwrite errno, which the caller reads after Failed.
        int error = errno;
        if (error != EWOULDBLOCK) {
            ::close(fd);
            errno = error;
            return Result::Failed;
        }
        // One byte less than the buffer is read. An empty result is normal when the holder has
        // locked the file but not yet written its id; the message then leaves the process out.
        char pid[32] = {};
        ssize_t n = ::pread(fd, pid, sizeof pid - 1, 0);
        ::close(fd);
        std::string holder = n > 0 ? std::string(pid, static_cast<size_t>(n)) : std::string();
        while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) {
            holder.pop_back();
        }
        m_text = "Another installer" + (holder.empty() ? "" : " (process " + holder + ")") +
                 " already uses port " + std::to_string(port) +
                 " on this computer; stop it first, or every router would be offered twice";
        return Result::HeldElsewhere;
    }
    std::string pid = std::to_string(::getpid()) + "\n";
    // Truncating first removes a longer old id: writing "87\n" over "12345\n" would otherwise
    // leave "87\n45\n".
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
        // The process id is only for the message; the lock holds without it.
    }
    // An earlier lock is given up only now that the new one is held, so a failed acquire leaves it
    // in place.
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = fd;
    return Result::Acquired;
}

}  // namespace vantrell
