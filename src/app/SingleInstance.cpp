/*
 * Takes a non-blocking flock on a per-user file and keeps the descriptor open for as long as the
 * lock is needed. The lock counts, not the file, which stays behind on disk.
 */
#include "app/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vantrell {

SingleInstanceLock::~SingleInstanceLock() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

SingleInstanceLock::Result SingleInstanceLock::acquire(const std::string& path) {
    // O_CLOEXEC keeps a started program from inheriting the descriptor and holding the lock after
    // this process ends.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return Result::Failed;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // close() may overwrite errno, which the caller reads after Failed.
        int error = errno;
        close(fd);
        errno = error;
        return error == EWOULDBLOCK ? Result::HeldElsewhere : Result::Failed;
    }
    if (m_fd >= 0) {
        close(m_fd);
    }
    m_fd = fd;
    return Result::Acquired;
}

std::string singleInstanceLockPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        return std::string(runtime) + "/SingleRorazidInstanceMutex.lock";
    }
    const char* tmp = std::getenv("TMPDIR");
    // Without either variable, user 1000 gets /tmp/SingleRorazidInstanceMutex-1000.lock.
    std::string dir = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
    return dir + "/SingleRorazidInstanceMutex-" + std::to_string(getuid()) + ".lock";
}

}  // namespace vantrell
