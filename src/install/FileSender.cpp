#include "install/FileSender.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

#include "runtime/Fatal.h"
#include "runtime/Format.h"
#include "runtime/Log.h"

namespace vantrell {

std::string announcedFileName(const std::string& name) {
    size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

FileSender::FileSender(Link& link, LinkState& state, Datagram& datagram, int fd, std::string path,
                       std::string name, int32_t size, timespec modified)
    : m_link(link),
      m_state(state),
      m_datagram(datagram),
      m_fd(fd),
      m_path(std::move(path)),
      m_name(std::move(name)),
      m_size(size),
      m_modified(modified) {
    if (link.ioOptions().readAhead && size > 0) {
        m_ahead.resize(std::min(kReadAheadSize, static_cast<size_t>(size)));
    }
}

FileSender::~FileSender() {
    ::close(m_fd);
}

std::unique_ptr<FileSender> FileSender::open(Link& link, LinkState& state, Datagram& datagram,
                                             const std::string& path, const std::string& name,
                                             std::string& failure) {
    // A package that cannot be sent fails this router's install only; the system's own text
    // still goes to the log. Without O_NONBLOCK a named pipe put in a package's place would
    // hold the service in its open for good; the check below refuses it.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        logLine(fatalText("_open() package failed", errno));
        failure = "Could not open package file " + path;
        return nullptr;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        int code = S_ISDIR(info.st_mode) ? EISDIR : (errno != 0 ? errno : EINVAL);
        ::close(fd);
        logLine(fatalText("_open() package failed", code));
        failure = "Could not open package file " + path;
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Sizes travel as signed 32-bit numbers.
    if (info.st_size > std::numeric_limits<int32_t>::max()) {
        ::close(fd);
        logLine(fatalText("_open() package failed", EFBIG));
        failure = "Package file too large " + path;
        return nullptr;
    }
    auto size = static_cast<int32_t>(info.st_size);
    std::unique_ptr<FileSender> sender(
        new FileSender(link, state, datagram, fd, path, name, size, info.st_mtim));
    std::string header = strprintf("FILE\n%s\n%d\n", announcedFileName(name).c_str(), size);
    size_t length = datagram.setPayload(header);
    state.stamp(datagram, length);
    link.send(datagram.data(), kLinkHeaderSize + length);
    logFormat("sending %s, size: %d", name.c_str(), size);
    return sender;
}

bool FileSender::fillAhead(size_t want) {
    if (m_aheadEnd - m_aheadStart >= want) {
        return true;
    }
    // What is left moves to the front, and the buffer fills up behind it, never beyond the size
    // announced.
    std::memmove(m_ahead.data(), m_ahead.data() + m_aheadStart, m_aheadEnd - m_aheadStart);
    m_aheadEnd -= m_aheadStart;
    m_aheadStart = 0;
    size_t room = std::min(m_ahead.size(), static_cast<size_t>(m_size - m_readTotal) + m_aheadEnd);
    while (m_aheadEnd < want) {
        ssize_t got = ::read(m_fd, m_ahead.data() + m_aheadEnd, room - m_aheadEnd);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            return true;  // the file ended: the caller sees too few bytes
        }
        m_aheadEnd += static_cast<size_t>(got);
        m_readTotal += got;
    }
    return true;
}

bool FileSender::unchanged() const {
    struct stat info {};
    return ::fstat(m_fd, &info) == 0 && info.st_size == m_size &&
           info.st_mtim.tv_sec == m_modified.tv_sec && info.st_mtim.tv_nsec == m_modified.tv_nsec;
}

long FileSender::next(std::string& failure) {
    size_t n = 0;
    if (m_sent == m_size && !unchanged()) {
        // Rewritten in place while it was sent: what went out may mix old and new bytes.
        logLine("_read() package failed: the file changed while it was sent");
        failure = "Could not read package file " + m_path;
        return -1;
    }
    if (m_sent < m_size && !m_ahead.empty()) {
        size_t want = std::min(kFileChunkSize, static_cast<size_t>(m_size - m_sent));
        bool readable = fillAhead(want);
        if (!readable || m_aheadEnd - m_aheadStart < want) {
            // As without read-ahead: the router would get less than it was told.
            logLine(!readable ? fatalText("_read() package failed", errno)
                              : std::string("_read() package failed: unexpected end of file"));
            failure = "Could not read package file " + m_path;
            return -1;
        }
        std::memcpy(m_datagram.payload(), m_ahead.data() + m_aheadStart, want);
        m_aheadStart += want;
        n = want;
        m_sent += static_cast<int32_t>(n);
    } else if (m_sent < m_size) {
        size_t want = std::min(kFileChunkSize, static_cast<size_t>(m_size - m_sent));
        while (n < want) {
            ssize_t got = ::read(m_fd, m_datagram.payload() + n, want - n);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                // A read error, or a file that shrank since its size was announced: the
                // router would get less than it was told, so stop here.
                logLine(got < 0 ? fatalText("_read() package failed", errno)
                                : std::string("_read() package failed: unexpected end of file"));
                failure = "Could not read package file " + m_path;
                return -1;
            }
            n += static_cast<size_t>(got);
        }
        m_sent += static_cast<int32_t>(n);
    }
    m_state.stamp(m_datagram, n);
    m_link.send(m_datagram.data(), kLinkHeaderSize + n);
    return static_cast<long>(n);
}

}  // namespace vantrell
