/*
 * Wraps an IPv4 datagram socket: set-up, single and batched sending, broadcasting per interface,
 * bounded waiting and receiving. Set-up failures go to fatalError, while sends, receives and waits
 * report through their return value and errno. Both receive paths pass the headers the kernel
 * filled to describe, which finds an arrival interface and destination only if enablePacketInfo
 * was called beforehand. Waiting and receiving are separate steps, so a caller waits for a
 * readable socket and then fetches the data itself.
 */
#include "runtime/UdpSocket.h"

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "runtime/Fatal.h"

namespace vantrell {
namespace {

// The address is stored untouched because callers pass it in network order; only the host-order
// port needs converting.
sockaddr_in socketAddress(uint32_t address, uint16_t port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_addr.s_addr = address;
    result.sin_port = htons(port);
    return result;
}

void setFlag(int fd, int level, int option, std::string_view fatalMessage) {
    int on = 1;
    if (setsockopt(fd, level, option, &on, sizeof on) != 0) {
        fatalError(fatalMessage, errno);
    }
}

// The distinct indexes of the up, broadcast-capable IPv4 interfaces, in listing order. An
// interface with several addresses appears once: one broadcast per cable is enough. The queries
// go through the socket itself, so they answer for the socket's network namespace whichever
// thread sends.
std::vector<int> broadcastInterfaceIndexes(int fd) {
    std::vector<int> indexes;
    std::vector<ifreq> entries(32);
    ifconf request{};
    for (;;) {
        // ifc_len works both ways: it goes in as the buffer's capacity and comes back as the bytes
        // used, so it is set again on every round.
        request.ifc_len = static_cast<int>(entries.size() * sizeof(ifreq));
        request.ifc_req = entries.data();
        if (ioctl(fd, SIOCGIFCONF, &request) != 0) {
            return indexes;
        }
        // A full buffer may have cut the list short: ask again with room to spare.
        if (static_cast<size_t>(request.ifc_len) < entries.size() * sizeof(ifreq) ||
            entries.size() >= 4096) {
            break;
        }
        // The buffer doubles from 32 entries up to 4096, where the loop stops growing it and takes
        // the list as it is.
        entries.resize(entries.size() * 2);
    }
    size_t count = static_cast<size_t>(request.ifc_len) / sizeof(ifreq);
    for (size_t i = 0; i < count; ++i) {
        ifreq query{};
        std::memcpy(query.ifr_name, entries[i].ifr_name, sizeof query.ifr_name);
        if (ioctl(fd, SIOCGIFFLAGS, &query) != 0) {
            continue;
        }
        // The flags must be tested before the index is queried, because both answers share one
        // union inside ifreq and the second ioctl overwrites the first.
        if ((query.ifr_flags & IFF_UP) == 0 || (query.ifr_flags & IFF_BROADCAST) == 0) {
            continue;
        }
        if (ioctl(fd, SIOCGIFINDEX, &query) != 0 || query.ifr_ifindex <= 0) {
            continue;
        }
        int index = query.ifr_ifindex;
        bool seen = false;
        for (int known : indexes) {
            seen = seen || known == index;
        }
        if (!seen) {
            indexes.push_back(index);
        }
    }
    return indexes;
}

// poll that survives signals: an interrupted wait continues with the time that is left.
int pollBounded(pollfd* fds, size_t count, int ms) {
    using Steady = std::chrono::steady_clock;
    // The deadline is fixed once, so repeated signals cannot stretch the wait. A negative ms never
    // uses it: the timeout then stays negative and poll waits without limit.
    const Steady::time_point deadline = Steady::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    int timeout = ms;
    for (;;) {
        int ready = poll(fds, count, timeout);
        if (ready >= 0 || errno != EINTR) {
            return ready;
        }
        if (ms >= 0) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
            // A 100 ms wait interrupted after 30 ms goes on with about 70. Past the deadline this
            // must be 0, a last check without waiting, since a negative value would make poll wait
            // for ever.
            timeout = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
    }
}

// poll reports POLLERR without being asked. Counting it as readable sends the caller on to a
// receive, which then returns the pending socket error.
constexpr short kReadableEvents = POLLIN | POLLERR;

using ControlBuffer = unsigned char[CMSG_SPACE(sizeof(in_pktinfo)) + 64];

// The length, sender, packet info and truncation of one received message.
ReceivedDatagram describe(const msghdr& message, size_t received, const sockaddr_in& sender) {
    ReceivedDatagram datagram;
    // A datagram longer than the buffer is cut to capacity, as recvfrom does; truncated says
    // so, for callers that must not take a cut datagram.
    datagram.size = received;
    datagram.truncated = (message.msg_flags & MSG_TRUNC) != 0;
    // The kernel writes the real name length back into the header; without a full IPv4 sender the
    // source fields keep their zeros.
    if (message.msg_namelen >= sizeof sender && sender.sin_family == AF_INET) {
        datagram.sourceAddress = sender.sin_addr.s_addr;
        datagram.sourcePort = ntohs(sender.sin_port);
    }
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(const_cast<msghdr*>(&message), header)) {
        if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            // Copied out rather than read through a cast pointer, since the control data need not
            // be aligned for in_pktinfo.
            std::memcpy(&info, CMSG_DATA(header), sizeof info);
            datagram.interfaceIndex = info.ipi_ifindex;
            datagram.destinationAddress = info.ipi_addr.s_addr;
        }
    }
    return datagram;
}

}  // namespace

ssize_t sendDatagram(int fd, const void* data, size_t size, uint32_t address, uint16_t port,
                     int interfaceIndex) {
    sockaddr_in remote = socketAddress(address, port);
    iovec part{const_cast<void*>(data), size};
    msghdr message{};
    message.msg_name = &remote;
    message.msg_namelen = sizeof remote;
    message.msg_iov = &part;
    message.msg_iovlen = 1;

    // The interface index rides along as packet info; the kernel then routes the datagram out of
    // that interface with one of its addresses as the source, whatever the routing table says.
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    if (interfaceIndex > 0) {
        // With an index of 0 or less the control fields stay empty and the routing table picks the
        // interface.
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = IPPROTO_IP;
        header->cmsg_type = IP_PKTINFO;
        header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_ifindex = interfaceIndex;
        std::memcpy(CMSG_DATA(header), &info, sizeof info);
    }
    for (;;) {
        ssize_t sent = sendmsg(fd, &message, MSG_NOSIGNAL);
        if (sent >= 0 || errno != EINTR) {
            return sent;
        }
    }
}

UdpSocket::~UdpSocket() {
    close();
}

// The source is left at -1, so its destructor does not close the descriptor that now belongs here.
UdpSocket::UdpSocket(UdpSocket&& other) noexcept : m_fd(other.m_fd) {
    other.m_fd = -1;
}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    // Without this test a self-move would close the descriptor and lose it.
    if (this != &other) {
        close();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

UdpSocket UdpSocket::create(std::string_view fatalMessage) {
    // SOCK_CLOEXEC keeps the descriptor from leaking into a program started with exec.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fatalError(fatalMessage, errno);
    }
    return UdpSocket(fd);
}

// Resetting to -1 makes a second call harmless, so an explicit close followed by the destructor
// closes the descriptor once.
void UdpSocket::close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void UdpSocket::setBroadcast(std::string_view fatalMessage) {
    setFlag(m_fd, SOL_SOCKET, SO_BROADCAST, fatalMessage);
}

void UdpSocket::setReuseAddress(std::string_view fatalMessage) {
    setFlag(m_fd, SOL_SOCKET, SO_REUSEADDR, fatalMessage);
}

void UdpSocket::setNonBlocking(std::string_view fatalMessage) {
    // The current flags are read first so that O_NONBLOCK is added to them instead of replacing
    // them.
    int flags = fcntl(m_fd, F_GETFL);
    if (flags < 0 || fcntl(m_fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        fatalError(fatalMessage, errno);
    }
}

void UdpSocket::enablePacketInfo(std::string_view fatalMessage) {
    setFlag(m_fd, IPPROTO_IP, IP_PKTINFO, fatalMessage);
}

void UdpSocket::bindToDevice(const std::string& interfaceName, std::string_view fatalMessage) {
    // No name means no pick: the socket stays untied and hears every interface.
    if (interfaceName.empty()) {
        return;
    }
    // The name must fit the kernel's interface name buffer with its terminating zero; a longer
    // one could only name a different device or none.
    if (interfaceName.size() >= IFNAMSIZ) {
        fatalError(fatalMessage, ENODEV);
    }
    if (setsockopt(m_fd, SOL_SOCKET, SO_BINDTODEVICE, interfaceName.c_str(),
                   static_cast<socklen_t>(interfaceName.size() + 1)) != 0) {
        fatalError(fatalMessage, errno);
    }
}

int UdpSocket::tryBind(uint32_t address, uint16_t port) {
    sockaddr_in local = socketAddress(address, port);
    if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        return errno;
    }
    return 0;
}

void UdpSocket::bind(uint32_t address, uint16_t port, std::string_view fatalMessage) {
    int error = tryBind(address, port);
    if (error != 0) {
        fatalError(fatalMessage, error);
    }
}

uint16_t UdpSocket::localPort() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    // A failed query gives 0, which is also the port number of a socket not yet bound.
    if (getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return 0;
    }
    return ntohs(local.sin_port);
}

ssize_t UdpSocket::sendTo(const void* data, size_t size, uint32_t address, uint16_t port,
                          int interfaceIndex) {
    return sendDatagram(m_fd, data, size, address, port, interfaceIndex);
}

// The socket needs setBroadcast first, or the kernel refuses these sends. A failed send only
// leaves its interface out of the count and the others are still tried; a failed interface listing
// yields 0.
int UdpSocket::broadcastOnAllInterfaces(const void* data, size_t size, uint16_t port) {
    int reached = 0;
    for (int index : broadcastInterfaceIndexes(m_fd)) {
        if (sendTo(data, size, kBroadcastAddress, port, index) >= 0) {
            ++reached;
        }
    }
    return reached;
}

bool UdpSocket::waitReadable(int ms) const {
    // poll would skip a negative descriptor and sleep for the full time, or for ever with a
    // negative ms, so a closed socket is answered at once.
    if (m_fd < 0) {
        return false;
    }
    pollfd entry{m_fd, POLLIN, 0};
    return pollBounded(&entry, 1, ms) > 0 && (entry.revents & kReadableEvents) != 0;
}

int UdpSocket::waitAnyReadable(std::span<const UdpSocket* const> sockets, int ms) {
    std::vector<pollfd> entries;
    entries.reserve(sockets.size());
    for (const UdpSocket* socket : sockets) {
        // poll skips negative descriptors, so a closed socket simply never becomes readable.
        entries.push_back(pollfd{socket != nullptr ? socket->m_fd : -1, POLLIN, 0});
    }
    // If the sockets are all null or closed, this still sleeps for ms before reporting a time-out,
    // and a negative ms then never returns.
    int ready = pollBounded(entries.data(), entries.size(), ms);
    if (ready < 0) {
        return kWaitFailed;  // errno is poll's: freeing the entries leaves it alone
    }
    // The scan runs in the caller's order, so when several sockets are ready the lowest index
    // wins; a caller that always serves only that one can starve the later ones.
    for (size_t i = 0; ready > 0 && i < entries.size(); ++i) {
        if ((entries[i].revents & kReadableEvents) != 0) {
            return static_cast<int>(i);
        }
    }
    return kWaitTimedOut;
}

// Blocks when nothing is waiting unless the socket was made non-blocking. An empty datagram is a
// valid result with size 0, distinct from the nullopt of a failure.
std::optional<ReceivedDatagram> UdpSocket::receive(void* buffer, size_t capacity) {
    sockaddr_in sender{};
    iovec part{buffer, capacity};
    alignas(cmsghdr) ControlBuffer control;
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof sender;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;

    ssize_t received;
    do {
        received = recvmsg(m_fd, &message, 0);
    } while (received < 0 && errno == EINTR);
    if (received < 0) {
        return std::nullopt;
    }
    return describe(message, static_cast<size_t>(received), sender);
}

int UdpSocket::receiveWaiting(std::span<ReceiveSlot> slots) {
    // Slots beyond the batch limit are left untouched: given 100 slots, only the first 64 are
    // offered to the kernel.
    size_t count = std::min(slots.size(), kMaxReceiveBatch);
    if (count == 0) {
        return 0;
    }
    // The headers only point into these parallel arrays, so entry i of each belongs to slot i and
    // all of them must live until describe has read the results.
    mmsghdr messages[kMaxReceiveBatch];
    iovec parts[kMaxReceiveBatch];
    sockaddr_in senders[kMaxReceiveBatch];
    alignas(cmsghdr) ControlBuffer controls[kMaxReceiveBatch];
    for (size_t i = 0; i < count; ++i) {
        parts[i] = iovec{slots[i].buffer, slots[i].capacity};
        senders[i] = sockaddr_in{};
        msghdr& message = messages[i].msg_hdr;
        message = msghdr{};
        message.msg_name = &senders[i];
        message.msg_namelen = sizeof senders[i];
        message.msg_iov = &parts[i];
        message.msg_iovlen = 1;
        message.msg_control = controls[i];
        message.msg_controllen = sizeof controls[i];
        messages[i].msg_len = 0;
    }
    int received;
    do {
        // MSG_DONTWAIT makes this return at once even on a blocking socket, without changing the
        // socket's own mode.
        received = recvmmsg(m_fd, messages, static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
    } while (received < 0 && errno == EINTR);
    if (received < 0) {
        // Nothing waiting is an ordinary outcome here and becomes 0, so that -1 is left for real
        // errors.
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
    for (int i = 0; i < received; ++i) {
        slots[i].datagram = describe(messages[i].msg_hdr, messages[i].msg_len, senders[i]);
    }
    return received;
}

size_t UdpSocket::sendEach(std::span<const OutgoingDatagram> datagrams, uint32_t address,
                           uint16_t port) {
    // Bounds the arrays on the stack: 150 datagrams go out in calls of 64, 64 and 22 when the
    // kernel takes each batch whole.
    constexpr size_t kPerCall = 64;
    sockaddr_in remote = socketAddress(address, port);
    size_t sent = 0;
    while (sent < datagrams.size()) {
        size_t count = std::min(datagrams.size() - sent, kPerCall);
        mmsghdr messages[kPerCall];
        iovec parts[kPerCall];
        for (size_t i = 0; i < count; ++i) {
            // The batch is rebuilt from the first unsent datagram, so if the kernel took only 10
            // of 64, the next round starts at index 10 and nothing is repeated or skipped.
            const OutgoingDatagram& d = datagrams[sent + i];
            parts[i] = iovec{const_cast<void*>(d.data), d.size};
            msghdr& message = messages[i].msg_hdr;
            message = msghdr{};
            // The headers can share one address because the kernel only reads it when sending.
            message.msg_name = &remote;
            message.msg_namelen = sizeof remote;
            message.msg_iov = &parts[i];
            message.msg_iovlen = 1;
            messages[i].msg_len = 0;
        }
        int done = sendmmsg(m_fd, messages, static_cast<unsigned>(count), MSG_NOSIGNAL);
        // sendmmsg returns an error only when the first datagram of the call fails; a later
        // failure shows as a short count. The next round then starts at the failing datagram and
        // gets its errno, so the returned count is also that datagram's index.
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
