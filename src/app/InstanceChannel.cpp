/*
 * Passes one request and one reply between two running copies over a local stream socket: the
 * later copy sends a short text, and the listening one runs its callback and then answers. The
 * listening side waits on a socket notifier, so the callback runs in the event loop, which stands
 * still while a request is read. The asking side is a single blocking call. Both sides share the
 * address building and the timed read.
 */
#include "app/InstanceChannel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <chrono>
#include <cstring>

#include "app/SingleInstance.h"
#include "runtime/Log.h"

namespace vantrell {
namespace {

constexpr char kRaise[] = "raise\n";
constexpr char kRaised[] = "raised\n";
// A request arrives whole at once; a peer that sends nothing is not waited for long.
constexpr int kRequestWaitMs = 200;

// False when the path and its ending zero do not fit: with Linux's 108-byte field, 107 characters
// is the longest path taken.
bool addressFor(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Reads until the text has come or the wait is over; true when it came.
bool receive(int fd, const char* expected, int limitMs) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (got.size() < std::strlen(expected)) {
        // The time left is worked out anew each round, so a peer that sends single bytes cannot
        // stretch the wait.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        char buffer[16];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        got.append(buffer, static_cast<size_t>(n));
    }
    // The loop ends on length alone and may have read too much: "raise\nx" has the length but is
    // refused.
    return got == expected;
}

}  // namespace

InstanceChannel::InstanceChannel(const std::string& path, std::function<void()> onRaise)
    : m_path(path), m_onRaise(std::move(onRaise)) {
    sockaddr_un address{};
    if (!addressFor(path, address)) {
        logLine("instance channel: path too long: " + path);
        return;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return;
    }
    // Only the lock's holder gets here: a socket at the path is an ended copy's.
    unlink(path.c_str());
    // The mode is narrowed before listen, and until then a connect is refused.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        chmod(path.c_str(), 0600) != 0 || listen(fd, 4) != 0) {
        logLine(std::string("instance channel: ") + std::strerror(errno));
        close(fd);
        return;
    }
    // Set last, so that listening() and the destructor's unlink hold only for a socket that was
    // fully set up.
    m_fd = fd;
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &InstanceChannel::answer);
}

InstanceChannel::~InstanceChannel() {
    // The notifier goes before the descriptor it watches is closed.
    m_notifier.reset();
    if (m_fd >= 0) {
        close(m_fd);
        unlink(m_path.c_str());
    }
}

void InstanceChannel::answer() {
    int peer = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) {
        return;
    }
    if (receive(peer, kRaise, kRequestWaitMs)) {
        logLine("another copy was started: the window comes to the front");
        m_onRaise();
        // Sent after the callback has returned, so the reply means the work is done. MSG_NOSIGNAL
        // keeps an asker that has already hung up from ending this process with SIGPIPE.
        [[maybe_unused]] ssize_t written = send(peer, kRaised, std::strlen(kRaised), MSG_NOSIGNAL);
    }
    close(peer);
}

bool InstanceChannel::askToRaise(const std::string& path, int limitMs) {
    sockaddr_un address{};
    if (!addressFor(path, address)) {
        return false;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // Each step runs only if the one before it succeeded; limitMs bounds the wait for the reply
    // alone.
    bool raised = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                  send(fd, kRaise, std::strlen(kRaise), MSG_NOSIGNAL) ==
                      static_cast<ssize_t>(std::strlen(kRaise)) &&
                  receive(fd, kRaised, limitMs);
    close(fd);
    return raised;
}

// "a/b.lock" gives "a/b.sock"; a name without that ending just gets ".sock" added.
std::string singleInstanceChannelPath() {
    std::string path = singleInstanceLockPath();
    const std::string lock = ".lock";
    if (path.size() > lock.size() &&
        path.compare(path.size() - lock.size(), lock.size(), lock) == 0) {
        path.resize(path.size() - lock.size());
    }
    return path + ".sock";
}

}  // namespace vantrell
