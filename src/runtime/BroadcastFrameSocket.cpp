#include "runtime/BroadcastFrameSocket.h"

#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

namespace vantrell {
namespace {

constexpr size_t kEthernetHeader = 14;
constexpr size_t kIpHeader = 20;
constexpr size_t kUdpHeader = 8;

void put16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

// The one's complement sum of data as 16-bit big-endian words, not yet folded.
uint64_t sumWords(const uint8_t* data, size_t size, uint64_t sum = 0) {
    size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        sum += static_cast<uint64_t>(data[i]) << 24 | static_cast<uint64_t>(data[i + 1]) << 16 |
               static_cast<uint64_t>(data[i + 2]) << 8 | data[i + 3];
    }
    for (; i + 2 <= size; i += 2) {
        sum += static_cast<uint64_t>(data[i]) << 8 | data[i + 1];
    }
    if (i < size) {
        sum += static_cast<uint64_t>(data[i]) << 8;
    }
    return sum;
}

uint16_t fold(uint64_t sum) {
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

int intOption(int fd, int level, int option, int fallback) {
    int value = 0;
    socklen_t length = sizeof value;
    return getsockopt(fd, level, option, &value, &length) == 0 ? value : fallback;
}

// How often a send looks for address changes the kernel has told of, and how often the address
// is read again when the kernel cannot tell (no netlink socket).
constexpr uint64_t kEventCheckMillis = 10;
constexpr uint64_t kRereadMillis = 1000;

// A clock read without a system call, a few milliseconds coarse: enough to space the checks.
uint64_t coarseMillis() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

// A socket that the kernel tells of every IPv4 address added or removed in this namespace, and of
// every change to an interface (its hardware address, its MTU); -1 when it cannot be had.
int openInterfaceEvents() {
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        return -1;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_LINK;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads every waiting message; true when there was any, or when some were lost to a full queue.
bool drainInterfaceEvents(int fd) {
    alignas(nlmsghdr) char buffer[8192];
    bool any = false;
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0 || (n < 0 && errno == ENOBUFS)) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return any;
    }
}

// A datagram socket in the caller's network namespace that asks the kernel for broadcast source
// addresses; -1 when it cannot be had.
int openSourceProbe() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    if (fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The source address the kernel gives a broadcast out of the interface now: the probe, tied to
// it and connected to 255.255.255.255, is given the same one, 0 (0.0.0.0) when the interface
// has no IPv4 address. Nothing when it cannot be learnt.
std::optional<uint32_t> broadcastSourceAddress(int probe, const std::string& interfaceName,
                                               uint16_t port) {
    if (probe < 0) {
        return std::nullopt;
    }
    // Undoing the last connect forgets the address it was given, so this one is given afresh.
    sockaddr none{};
    none.sa_family = AF_UNSPEC;
    ::connect(probe, &none, sizeof none);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = kBroadcastAddress;
    to.sin_port = htons(port);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    bool good = setsockopt(probe, SOL_SOCKET, SO_BINDTODEVICE, interfaceName.c_str(),
                           static_cast<socklen_t>(interfaceName.size() + 1)) == 0 &&
                ::connect(probe, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
                getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length) == 0;
    if (!good) {
        return std::nullopt;
    }
    return local.sin_addr.s_addr;
}

}  // namespace

void writeBroadcastFrameHeaders(uint8_t* header, const BroadcastFrameHeaders& fields,
                                const void* data, size_t size, uint16_t identification) {
    uint8_t* ethernet = header;
    std::memset(ethernet, 0xFF, 6);
    std::memcpy(ethernet + 6, fields.sourceHardware, 6);
    put16(ethernet + 12, ETH_P_IP);

    uint8_t* ip = header + kEthernetHeader;
    ip[0] = 0x45;  // version 4, five words of header
    ip[1] = fields.typeOfService;
    put16(ip + 2, static_cast<uint16_t>(kIpHeader + kUdpHeader + size));
    put16(ip + 4, identification);
    put16(ip + 6, fields.dontFragment ? 0x4000 : 0);
    ip[8] = fields.timeToLive;
    ip[9] = IPPROTO_UDP;
    put16(ip + 10, 0);
    std::memcpy(ip + 12, &fields.sourceAddress, 4);  // both in network order already
    std::memcpy(ip + 16, &kBroadcastAddress, 4);
    put16(ip + 10, fold(sumWords(ip, kIpHeader)));

    uint8_t* udp = ip + kIpHeader;
    uint16_t udpLength = static_cast<uint16_t>(kUdpHeader + size);
    put16(udp, fields.port);
    put16(udp + 2, fields.port);
    put16(udp + 4, udpLength);
    put16(udp + 6, 0);
    // The pseudo-header: both addresses, the protocol and the UDP length.
    uint64_t sum = sumWords(ip + 12, 8);
    sum += IPPROTO_UDP + udpLength;
    sum = sumWords(udp, kUdpHeader, sum);
    sum = sumWords(static_cast<const uint8_t*>(data), size, sum);
    uint16_t checksum = fold(sum);
    // A computed zero goes as all ones: zero on the wire means no checksum.
    put16(udp + 6, checksum == 0 ? 0xFFFF : checksum);
}

std::optional<BroadcastFrameSocket> BroadcastFrameSocket::open(const std::string& interfaceName,
                                                               uint16_t port,
                                                               const UdpSocket& udp) {
    if (interfaceName.empty() || interfaceName.size() >= IFNAMSIZ) {
        errno = ENODEV;
        return std::nullopt;
    }
    // Protocol 0: the socket sends and never receives.
    int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::nullopt;
    }
    BroadcastFrameSocket result;
    result.m_fd = fd;
    ifreq request{};
    std::memcpy(request.ifr_name, interfaceName.c_str(), interfaceName.size());
    if (ioctl(fd, SIOCGIFINDEX, &request) != 0) {
        return std::nullopt;
    }
    result.m_interfaceIndex = request.ifr_ifindex;
    result.m_interfaceName = interfaceName;
    // Told of changes from before the first read on, so none falls between.
    result.m_interfaceEvents = openInterfaceEvents();
    if (!result.rereadHardwareAddress() || !result.rereadMtu()) {
        return std::nullopt;
    }
    result.m_sourceProbe = openSourceProbe();
    result.m_nextInterfaceCheck =
        coarseMillis() + (result.m_interfaceEvents >= 0 ? kEventCheckMillis : kRereadMillis);
    std::optional<uint32_t> source =
        broadcastSourceAddress(result.m_sourceProbe, interfaceName, port);
    if (!source || *source == 0) {
        errno = EADDRNOTAVAIL;
        return std::nullopt;
    }
    result.m_headers.sourceAddress = *source;
    result.m_headers.port = port;
    std::random_device seed;
    result.m_identification = static_cast<uint16_t>(seed());
    result.m_headers.timeToLive = static_cast<uint8_t>(intOption(udp.fd(), IPPROTO_IP, IP_TTL, 64));
    result.m_headers.typeOfService =
        static_cast<uint8_t>(intOption(udp.fd(), IPPROTO_IP, IP_TOS, 0));
    result.m_headers.dontFragment =
        intOption(udp.fd(), IPPROTO_IP, IP_MTU_DISCOVER, IP_PMTUDISC_WANT) != IP_PMTUDISC_DONT;
    return result;
}

bool BroadcastFrameSocket::rereadHardwareAddress() {
    ifreq request{};
    std::memcpy(request.ifr_name, m_interfaceName.c_str(), m_interfaceName.size());
    if (ioctl(m_fd, SIOCGIFHWADDR, &request) != 0) {
        return false;
    }
    if (request.ifr_hwaddr.sa_family != ARPHRD_ETHER) {
        errno = EAFNOSUPPORT;
        return false;
    }
    std::memcpy(m_headers.sourceHardware, request.ifr_hwaddr.sa_data, 6);
    return true;
}

bool BroadcastFrameSocket::rereadMtu() {
    ifreq request{};
    std::memcpy(request.ifr_name, m_interfaceName.c_str(), m_interfaceName.size());
    if (ioctl(m_fd, SIOCGIFMTU, &request) != 0) {
        return false;
    }
    if (request.ifr_mtu <= static_cast<int>(kIpHeader + kUdpHeader)) {
        errno = EMSGSIZE;
        return false;
    }
    size_t maxDatagram = static_cast<size_t>(request.ifr_mtu) - kIpHeader - kUdpHeader;
    bool changed = maxDatagram != m_maxDatagram;
    m_maxDatagram = maxDatagram;
    return changed;
}

void BroadcastFrameSocket::followInterface() {
    uint64_t now = coarseMillis();
    if (now < m_nextInterfaceCheck) {
        return;
    }
    int code = errno;
    if (m_interfaceEvents >= 0) {
        m_nextInterfaceCheck = now + kEventCheckMillis;
        m_interfaceStale = drainInterfaceEvents(m_interfaceEvents) || m_interfaceStale;
    } else {
        m_nextInterfaceCheck = now + kRereadMillis;
        m_interfaceStale = true;
    }
    if (m_interfaceStale) {
        // What cannot be read now is kept as it was, and the next check tries again.
        std::optional<uint32_t> source =
            broadcastSourceAddress(m_sourceProbe, m_interfaceName, m_headers.port);
        if (source) {
            m_headers.sourceAddress = *source;
        }
        bool hardware = rereadHardwareAddress();
        rereadMtu();
        m_interfaceStale = !source || !hardware;
    }
    errno = code;
}

void BroadcastFrameSocket::closeAll() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    if (m_interfaceEvents >= 0) {
        ::close(m_interfaceEvents);
    }
    if (m_sourceProbe >= 0) {
        ::close(m_sourceProbe);
    }
}

BroadcastFrameSocket::~BroadcastFrameSocket() {
    closeAll();
}

BroadcastFrameSocket::BroadcastFrameSocket(BroadcastFrameSocket&& other) noexcept
    : m_fd(other.m_fd),
      m_interfaceEvents(other.m_interfaceEvents),
      m_sourceProbe(other.m_sourceProbe),
      m_nextInterfaceCheck(other.m_nextInterfaceCheck),
      m_interfaceStale(other.m_interfaceStale),
      m_interfaceIndex(other.m_interfaceIndex),
      m_interfaceName(std::move(other.m_interfaceName)),
      m_maxDatagram(other.m_maxDatagram),
      m_headers(other.m_headers),
      m_identification(other.m_identification),
      m_frameHeaders(std::move(other.m_frameHeaders)) {
    other.m_fd = -1;
    other.m_interfaceEvents = -1;
    other.m_sourceProbe = -1;
}

BroadcastFrameSocket& BroadcastFrameSocket::operator=(BroadcastFrameSocket&& other) noexcept {
    if (this != &other) {
        closeAll();
        m_fd = other.m_fd;
        m_interfaceEvents = other.m_interfaceEvents;
        m_sourceProbe = other.m_sourceProbe;
        m_nextInterfaceCheck = other.m_nextInterfaceCheck;
        m_interfaceStale = other.m_interfaceStale;
        m_interfaceIndex = other.m_interfaceIndex;
        m_interfaceName = std::move(other.m_interfaceName);
        m_maxDatagram = other.m_maxDatagram;
        m_headers = other.m_headers;
        m_identification = other.m_identification;
        m_frameHeaders = std::move(other.m_frameHeaders);
        other.m_fd = -1;
        other.m_interfaceEvents = -1;
        other.m_sourceProbe = -1;
    }
    return *this;
}

size_t BroadcastFrameSocket::sendEach(std::span<const OutgoingDatagram> datagrams) {
    constexpr size_t kPerCall = 64;
    followInterface();
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_protocol = htons(ETH_P_IP);
    to.sll_ifindex = m_interfaceIndex;
    to.sll_halen = 6;
    std::memset(to.sll_addr, 0xFF, 6);
    m_frameHeaders.resize(std::min(datagrams.size(), kPerCall) * kBroadcastFrameHeaderSize);

    size_t sent = 0;
    while (sent < datagrams.size()) {
        size_t count = std::min(datagrams.size() - sent, kPerCall);
        mmsghdr messages[kPerCall];
        iovec parts[kPerCall][2];
        for (size_t i = 0; i < count; ++i) {
            const OutgoingDatagram& d = datagrams[sent + i];
            if (d.size > m_maxDatagram) {
                errno = EMSGSIZE;
                count = i;
                break;
            }
            uint8_t* header = m_frameHeaders.data() + i * kBroadcastFrameHeaderSize;
            // Each frame has an identification of its own, as the kernel gives its datagrams.
            writeBroadcastFrameHeaders(header, m_headers, d.data, d.size, ++m_identification);
            // The headers and the caller's datagram go out as one frame, without a copy here.
            parts[i][0] = iovec{header, kBroadcastFrameHeaderSize};
            parts[i][1] = iovec{const_cast<void*>(d.data), d.size};
            msghdr& message = messages[i].msg_hdr;
            message = msghdr{};
            message.msg_name = &to;
            message.msg_namelen = sizeof to;
            message.msg_iov = parts[i];
            message.msg_iovlen = 2;
            messages[i].msg_len = 0;
        }
        if (count == 0) {
            return sent;
        }
        int done = sendmmsg(m_fd, messages, static_cast<unsigned>(count), MSG_NOSIGNAL);
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            return sent;
        }
        sent += static_cast<size_t>(done);
    }
    return sent;
}

}  // namespace vantrell
