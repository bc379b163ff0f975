/*
 * Gives tests two UDP peers, one for BOOTP and one for TFTP, each owning one socket from
 * construction to destruction. Both read through receiveOne, which waits on a steady-clock
 * deadline, so a change of wall time cannot stretch or cut a wait. The BOOTP side filters what
 * arrives until a reply fits, while the TFTP side hands over the next datagram as it is. A failed
 * set-up leaves the descriptor negative, so callers check isOpen before they send or receive.
 */
#include "support/NetbootPeers.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace vantrell::test {
namespace {

using Steady = std::chrono::steady_clock;

// Clamped at zero because poll takes a negative timeout as wait without end. Part milliseconds are
// cut off, so 0.9 ms left polls once without blocking.
int msLeft(Steady::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// One datagram within the time left, or nothing.
std::optional<std::vector<uint8_t>> receiveOne(int fd, Steady::time_point deadline,
                                               sockaddr_in* from) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, msLeft(deadline)) <= 0) {
        return std::nullopt;
    }
    // Larger than any UDP payload over IPv4, so no datagram is cut short. An empty datagram yields
    // an empty vector, not nullopt.
    std::vector<uint8_t> buffer(65536);
    socklen_t length = sizeof *from;
    ssize_t got =
        recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(from), &length);
    if (got < 0) {
        return std::nullopt;
    }
    buffer.resize(static_cast<size_t>(got));
    return buffer;
}

}  // namespace

BootpPeer::BootpPeer(const std::string& interfaceName) {
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        return;
    }
    int on = 1;
    setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Without this the kernel refuses a sendto to 255.255.255.255.
    setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(68);
    // The length counts the terminating zero. Port 68 is below 1024, so bind normally needs
    // privilege; if either call fails, the socket is closed and isOpen turns false.
    if (setsockopt(m_fd, SOL_SOCKET, SO_BINDTODEVICE, interfaceName.c_str(),
                   static_cast<socklen_t>(interfaceName.size() + 1)) != 0 ||
        bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        close(m_fd);
        m_fd = -1;
    }
}

BootpPeer::~BootpPeer() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

bool BootpPeer::send(const std::vector<uint8_t>& request) {
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(67);
    server.sin_addr.s_addr = INADDR_BROADCAST;
    return sendto(m_fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&server),
                  sizeof server) == static_cast<ssize_t>(request.size());
}

std::optional<std::vector<uint8_t>> BootpPeer::awaitReply(uint32_t xid, int ms) {
    return awaitReplyWhere([xid](uint32_t replyXid) { return replyXid == xid; }, ms);
}

std::optional<std::vector<uint8_t>> BootpPeer::awaitAnyReply(int ms) {
    return awaitReplyWhere([](uint32_t) { return true; }, ms);
}

std::optional<std::vector<uint8_t>> BootpPeer::awaitReplyWhere(
    const std::function<bool(uint32_t)>& wanted, int ms) {
    // One deadline covers the whole loop, so unwanted datagrams use up the time instead of
    // renewing it. The cap of 100 also ends the wait under a flood.
    Steady::time_point deadline = Steady::now() + std::chrono::milliseconds(ms);
    for (int datagrams = 0; datagrams < 100; ++datagrams) {
        sockaddr_in from{};
        std::optional<std::vector<uint8_t>> reply = receiveOne(m_fd, deadline, &from);
        if (!reply) {
            return std::nullopt;
        }
        // The xid sits at bytes 4 to 7 in network order; wanted gets it in host order, so 12 34 56
        // 78 is matched as 0x12345678. A shorter datagram keeps 0 here and fails the 240-byte
        // check below.
        uint32_t replyXid = 0;
        if (reply->size() >= 8) {
            std::memcpy(&replyXid, reply->data() + 4, 4);
        }
        if (ntohs(from.sin_port) == 67 && reply->size() >= 240 && (*reply)[0] == 2 &&
            wanted(ntohl(replyXid))) {
            return reply;
        }
    }
    return std::nullopt;
}

// Left unbound: the kernel picks a port at the first send, and later sends keep it.
TftpPeer::TftpPeer() {
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

TftpPeer::~TftpPeer() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

bool TftpPeer::sendTo(const std::string& address, uint16_t port,
                      const std::vector<uint8_t>& bytes) {
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &remote.sin_addr);
    return sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&remote),
                  sizeof remote) == static_cast<ssize_t>(bytes.size());
}

std::optional<std::vector<uint8_t>> TftpPeer::receive(int ms, uint16_t* fromPort) {
    sockaddr_in from{};
    std::optional<std::vector<uint8_t>> datagram =
        receiveOne(m_fd, Steady::now() + std::chrono::milliseconds(ms), &from);
    if (datagram && fromPort != nullptr) {
        *fromPort = ntohs(from.sin_port);
    }
    return datagram;
}

uint16_t TftpPeer::localPort() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return 0;
    }
    return ntohs(local.sin_port);
}

// The opcode goes high byte first: opcode 1 with "a" and "octet" gives 00 01, 61 00, then the five
// letters and 00, ten bytes in all.
std::vector<uint8_t> tftpRequest(uint16_t opcode, const std::vector<std::string>& strings) {
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(opcode >> 8),
                                  static_cast<uint8_t>(opcode & 0xFF)};
    for (const std::string& text : strings) {
        bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.push_back(0);
    }
    return bytes;
}

}  // namespace vantrell::test
