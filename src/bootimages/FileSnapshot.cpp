#include "bootimages/FileSnapshot.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>

namespace vantrell {
namespace {

int64_t nanos(const timespec& time) {
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// A read lease on an open file, held while the object lives. The kernel refuses it (EAGAIN)
// while any process has the file open for writing.
class ReadLease {
public:
    explicit ReadLease(int fd) : m_fd(fd) {
        // A writer that opens the file while the lease is held waits until it is released, and
        // the kernel tells the holder with SIGIO, whose default action would end the program.
        static std::once_flag quiet;
        std::call_once(quiet, [] {
            struct sigaction current {};
            if (sigaction(SIGIO, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
                signal(SIGIO, SIG_IGN);
            }
        });
        m_held = fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
        m_error = m_held ? 0 : errno;
    }
    ~ReadLease() {
        if (m_held) {
            fcntl(m_fd, F_SETLEASE, F_UNLCK);
        }
    }
    ReadLease(const ReadLease&) = delete;
    ReadLease& operator=(const ReadLease&) = delete;

    // Some process holds the file open for writing.
    bool writerSeen() const { return m_error == EAGAIN; }

private:
    int m_fd;
    bool m_held = false;
    int m_error = 0;
};

}  // namespace

Snapshot SnapshotCache::take(const std::string& path) {
    Snapshot result;
    // Without O_NONBLOCK a named pipe's open would wait for a writer, for good; the check below
    // then refuses it as not regular. Reads of a regular file are unaffected.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.fd() < 0) {
        result.error = errno;
        result.outcome = result.error == ENOENT || result.error == ENOTDIR
                             ? Snapshot::Outcome::Absent
                             : Snapshot::Outcome::Failed;
        return result;
    }
    auto identify = [&](Identity& identity) {
        struct stat status {};
        if (fstat(file.fd(), &status) != 0) {
            result.error = errno;
            return false;
        }
        if (!S_ISREG(status.st_mode)) {
            result.error = S_ISDIR(status.st_mode) ? EISDIR : ENODEV;
            return false;
        }
        identity.device = status.st_dev;
        identity.inode = status.st_ino;
        identity.size = static_cast<uint64_t>(status.st_size);
        identity.modified = nanos(status.st_mtim);
        identity.changed = nanos(status.st_ctim);
        return true;
    };
    Identity before;
    if (!identify(before)) {
        result.outcome = result.error == EISDIR || result.error == ENODEV
                             ? Snapshot::Outcome::NotRegular
                             : Snapshot::Outcome::Failed;
        return result;
    }
    result.sizeWanted = before.size;
    if (before.size > UINT32_MAX) {
        result.outcome = Snapshot::Outcome::TooLarge;
        return result;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto known = m_entries.find(path);
        if (known != m_entries.end() && known->second.identity == before) {
            result.outcome = Snapshot::Outcome::Taken;
            result.bytes = known->second.bytes;
            result.sizeRead = before.size;
            return result;
        }
    }

    ReadLease lease(file.fd());
    if (lease.writerSeen()) {
        result.outcome = Snapshot::Outcome::Writing;
        return result;
    }
    auto bytes = std::make_shared<std::vector<uint8_t>>(before.size);
    size_t done = 0;
    while (done < bytes->size()) {
        ssize_t got = ::pread(file.fd(), bytes->data() + done, bytes->size() - done,
                              static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            result.error = errno;
            result.outcome = Snapshot::Outcome::ReadFailed;
            return result;
        }
        if (got == 0) {
            break;  // the file shrank under the read
        }
        done += static_cast<size_t>(got);
    }
    result.sizeRead = done;
    // A file that grew, shrank or was written to during the read is half old, half new.
    Identity after;
    if (done != before.size || !identify(after) || !(after == before)) {
        result.outcome = Snapshot::Outcome::Changed;
        return result;
    }
    result.outcome = Snapshot::Outcome::Taken;
    result.bytes = bytes;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries[path] = Entry{before, bytes};
    return result;
}

}  // namespace vantrell
