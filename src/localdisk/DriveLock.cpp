#include "localdisk/DriveLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/Clock.h"
#include "runtime/HomeDirectory.h"
#include "runtime/Log.h"

namespace vantrell {
namespace {

constexpr uint64_t kProbeWaitMs = 2000;
constexpr uint32_t kProbePollMs = 50;

// Takes the lock file at path; -1 when another holds it (errno EWOULDBLOCK) or it cannot be
// made. A lock file is removed by its holder as it lets go, so a lock taken on a file that no
// longer has the name is taken again on the new one.
int lockFile(const std::string& path) {
    for (;;) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            return -1;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int error = errno;
            ::close(fd);
            errno = error;
            return -1;
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            return fd;
        }
        ::close(fd);
    }
}

}  // namespace

std::shared_ptr<DriveLock> DriveLock::take(const std::string& path, const DiskIdentity& identity,
                                           std::string& refusal, Event* cancel) {
    refusal.clear();
    std::shared_ptr<DriveLock> lock(new DriveLock());
    lock->m_path = path;
    lock->m_lockFile = runtimeLockPath("VantrellDrive-" + identity.key());
    lock->m_marker = lockFile(lock->m_lockFile);
    if (lock->m_marker < 0) {
        if (errno == EWOULDBLOCK) {
            logLine("another install is writing " + path);
            refusal = "Drive is in use";
        } else {
            logLine("cannot take the lock " + lock->m_lockFile + ": " + std::strerror(errno));
            refusal = "Cannot open device";
        }
        return nullptr;
    }
    // Whoever holds the marker may remove it: from here on it is this lock's to remove.
    lock->m_device = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (lock->m_device < 0) {
        refusal = "Cannot open device";
        return nullptr;
    }
    std::optional<DiskIdentity> opened = DiskIdentity::of(lock->m_device);
    std::string change = opened ? identity.changeTo(*opened) : "it cannot be examined";
    if (!change.empty()) {
        logLine(path + " is no longer the drive that was chosen: " + change);
        refusal = "Drive was removed";
        return nullptr;
    }
    uint64_t start = tickMillis();
    for (bool waiting = false; ::flock(lock->m_device, LOCK_EX | LOCK_NB) != 0; waiting = true) {
        if (errno != EWOULDBLOCK) {
            logLine("cannot lock " + path + ": " + std::strerror(errno));
            refusal = "Cannot open device";
            return nullptr;
        }
        if (!waiting) {
            logLine("waiting for " + path + ": another program holds it");
        }
        if (tickMillis() - start >= kProbeWaitMs) {
            logLine("another install is writing " + path + ": the device's own lock stays taken");
            refusal = "Drive is in use";
            return nullptr;
        }
        if (cancel != nullptr ? cancel->waitSignalled(kProbePollMs)
                              : (::usleep(kProbePollMs * 1000), false)) {
            return nullptr;
        }
    }
    return lock;
}

DriveLock::~DriveLock() {
    release();
}

void DriveLock::release() {
    if (m_device >= 0) {
        ::close(m_device);
        m_device = -1;
    }
    if (m_marker >= 0) {
        ::unlink(m_lockFile.c_str());
        ::close(m_marker);
        m_marker = -1;
    }
}

}  // namespace vantrell
