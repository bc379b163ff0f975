#include "packages/PackageReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace vantrell {
namespace {

uint32_t littleEndian32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           uint32_t{bytes[3]} << 24;
}

ssize_t readSome(int fd, void* buffer, size_t n) {
    ssize_t got;
    do {
        got = ::read(fd, buffer, n);
    } while (got < 0 && errno == EINTR);
    return got;
}

// Listing a directory need not update each file's access time, which costs an inode write per
// file. Only the file's owner (or a privileged process) may ask for that; once refused, the
// process stops asking.
int openWithoutAccessTime(int directoryFd, const char* path, int flags) {
    static std::atomic<bool> refused{false};
    if (!refused.load(std::memory_order_relaxed)) {
        int fd = ::openat(directoryFd, path, flags | O_NOATIME);
        if (fd >= 0 || errno != EPERM) {
            return fd;
        }
        refused.store(true, std::memory_order_relaxed);
    }
    return ::openat(directoryFd, path, flags);
}

// Non-blocking for the open itself: a FIFO named like a package must not hang the listing
// waiting for a writer. Regular files ignore the flag; anything else gets blocking reads back
// (which end at once when no writer is there).
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;

}  // namespace

PackageReader::~PackageReader() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

PackageReader::OpenResult PackageReader::open(const std::string& path) {
    return openAt(AT_FDCWD, path);
}

PackageReader::OpenResult PackageReader::openAt(int directoryFd, const std::string& fileName) {
    int fd = openWithoutAccessTime(directoryFd, fileName.c_str(), kOpenFlags);
    if (fd < 0) {
        int error = errno;
        adopt(-1);
        m_openError = error;
        return OpenResult::CannotOpen;
    }
    return adopt(fd);
}

PackageReader::OpenResult PackageReader::openRegularAt(int directoryFd,
                                                       const std::string& fileName) {
    int fd = openWithoutAccessTime(directoryFd, fileName.c_str(), kOpenFlags);
    if (fd < 0) {
        int error = errno;
        adopt(-1);
        m_openError = error;
        return OpenResult::CannotOpen;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        adopt(-1);
        return OpenResult::NotRegular;
    }
    return adopt(fd);
}

PackageReader::OpenResult PackageReader::adopt(int descriptor) {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = descriptor;
    m_openError = 0;
    m_failed = true;
    m_position = 0;
    m_bufferPos = 0;
    m_bufferEnd = 0;
    m_partLength = 0;
    m_partRemaining = 0;
    m_bytesRead = 0;
    m_fileSize.reset();
    m_seekable = false;
    if (m_fd < 0) {
        return OpenResult::CannotOpen;
    }
    struct stat info {};
    if (::fstat(m_fd, &info) == 0 && S_ISREG(info.st_mode)) {
        m_fileSize = static_cast<uint64_t>(info.st_size);
        m_seekable = true;
    } else {
        int flags = ::fcntl(m_fd, F_GETFL);
        if (flags >= 0 && (flags & O_NONBLOCK) != 0) {
            ::fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK);
        }
    }
    return readFileHeader();
}

PackageReader::OpenResult PackageReader::readFileHeader() {
    uint8_t header[kFileHeaderSize];
    if (readRaw(header, sizeof header) != sizeof header) {
        return OpenResult::NotAPackage;
    }
    // The declared length at offset 4 is not trusted; the parts run to the end of the file.
    uint32_t magic = littleEndian32(header);
    if (magic != kMagic && magic != kAlternateMagic) {
        return OpenResult::NotAPackage;
    }
    m_failed = false;
    return OpenResult::Opened;
}

ssize_t PackageReader::readAtPosition(void* buffer, size_t n) {
    if (!m_seekable) {
        return readSome(m_fd, buffer, n);
    }
    // Positioned reads make a skip plain arithmetic, with no system call of its own; the end
    // of a regular file is known without asking.
    if (m_fileSize && m_position >= *m_fileSize) {
        return 0;
    }
    ssize_t got;
    do {
        got = ::pread(m_fd, buffer, n, static_cast<off_t>(m_position));
    } while (got < 0 && errno == EINTR);
    return got;
}

bool PackageReader::refill() {
    ssize_t got = readAtPosition(m_buffer.data(), m_buffer.size());
    if (got <= 0) {
        return false;
    }
    m_bufferPos = 0;
    m_bufferEnd = static_cast<size_t>(got);
    m_bytesRead += static_cast<uint64_t>(got);
    return true;
}

size_t PackageReader::readRaw(void* buffer, size_t n) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < n) {
        if (m_bufferPos < m_bufferEnd) {
            size_t take = std::min(n - done, m_bufferEnd - m_bufferPos);
            std::memcpy(bytes + done, m_buffer.data() + m_bufferPos, take);
            m_bufferPos += take;
            m_position += take;
            done += take;
        } else if (n - done >= m_buffer.size()) {
            // Large reads go straight to the caller.
            ssize_t got = readAtPosition(bytes + done, n - done);
            if (got <= 0) {
                break;
            }
            m_bytesRead += static_cast<uint64_t>(got);
            m_position += static_cast<uint64_t>(got);
            done += static_cast<size_t>(got);
        } else if (!refill()) {
            break;
        }
    }
    return done;
}

bool PackageReader::skipRaw(uint64_t n) {
    size_t buffered = m_bufferEnd - m_bufferPos;
    if (n <= buffered) {
        m_bufferPos += static_cast<size_t>(n);
        m_position += n;
        return true;
    }
    if (m_seekable) {
        // The size says whether the skipped bytes exist; a seek past the end would not.
        uint64_t target = m_position + n;
        if (!m_fileSize || target > *m_fileSize) {
            return false;
        }
        m_bufferPos = m_bufferEnd = 0;
        m_position = target;
        return true;
    }
    m_bufferPos = m_bufferEnd;
    m_position += buffered;
    n -= buffered;
    while (n > 0) {
        if (!refill()) {
            return false;
        }
        size_t take = static_cast<size_t>(std::min<uint64_t>(n, m_bufferEnd));
        m_bufferPos = take;
        m_position += take;
        n -= take;
    }
    return true;
}

std::optional<uint16_t> PackageReader::nextPart(std::initializer_list<PartType> wanted) {
    while (!m_failed) {
        if (!skipRaw(m_partRemaining)) {
            m_failed = true;
            break;
        }
        m_partRemaining = 0;
        m_partLength = 0;
        uint8_t header[kPartHeaderSize];
        if (readRaw(header, sizeof header) != sizeof header) {
            m_failed = true;
            break;
        }
        uint16_t type = static_cast<uint16_t>(header[0] | header[1] << 8);
        m_partLength = littleEndian32(header + 2);
        m_partRemaining = m_partLength;
        for (PartType w : wanted) {
            if (static_cast<uint16_t>(w) == type) {
                return type;
            }
        }
    }
    return std::nullopt;
}

size_t PackageReader::read(void* buffer, size_t n) {
    if (m_failed) {
        return 0;
    }
    size_t want = std::min<size_t>(n, m_partRemaining);
    size_t got = readRaw(buffer, want);
    m_partRemaining -= static_cast<uint32_t>(got);
    if (got < n) {
        m_failed = true;
    }
    return got;
}

void PackageReader::skip(uint64_t n) {
    if (m_failed) {
        return;
    }
    uint64_t want = std::min<uint64_t>(n, m_partRemaining);
    if (!skipRaw(want)) {
        m_failed = true;
        return;
    }
    m_partRemaining -= static_cast<uint32_t>(want);
    if (want < n) {
        m_failed = true;
    }
}

}  // namespace vantrell
