#include "packages/PackageReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vantrell {
namespace {

uint32_t littleEndian32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           uint32_t{bytes[3]} << 24;
}

constexpr size_t kDiscardChunk = 4096;

}  // namespace

PackageReader::~PackageReader() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

PackageReader::OpenResult PackageReader::open(const std::string& path) {
    // Non-blocking only for the open itself: a FIFO named like a package must not hang the
    // listing waiting for a writer. Reads then block as usual (and end at once without one).
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return OpenResult::CannotOpen;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return adopt(fd);
}

PackageReader::OpenResult PackageReader::adopt(int descriptor) {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = descriptor;
    m_failed = true;
    m_position = 0;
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
        m_seekable = ::lseek(m_fd, 0, SEEK_CUR) >= 0;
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

size_t PackageReader::readRaw(void* buffer, size_t n) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < n) {
        ssize_t got = ::read(m_fd, bytes + done, n - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    m_position += done;
    m_bytesRead += done;
    return done;
}

bool PackageReader::skipRaw(uint64_t n) {
    if (n == 0) {
        return true;
    }
    if (m_seekable) {
        // Seeking past the end would succeed and hide a cut-short file; the size says whether
        // the bytes exist.
        if (!m_fileSize || m_position + n > *m_fileSize) {
            return false;
        }
        if (::lseek(m_fd, static_cast<off_t>(n), SEEK_CUR) < 0) {
            return false;
        }
        m_position += n;
        return true;
    }
    uint8_t chunk[kDiscardChunk];
    while (n > 0) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(n, sizeof chunk));
        if (readRaw(chunk, want) != want) {
            return false;
        }
        n -= want;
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
