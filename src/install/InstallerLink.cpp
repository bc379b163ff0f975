#include "install/InstallerLink.h"

#include <linux/filter.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "runtime/Clock.h"
#include "runtime/Fatal.h"
#include "runtime/Format.h"
#include "runtime/HostInterfaces.h"
#include "runtime/Ipv4Text.h"
#include "runtime/Log.h"
#include "runtime/NetworkInterfaces.h"
#include "runtime/Registry.h"
#include "runtime/Settings.h"

namespace vantrell {
namespace {

// A send refused because the transmit queue is full or the interface is down (taken down by
// the operator, or on its way back up) loses the datagram as a busy or unplugged cable would:
// the router repeats its request and gets it again. Any other refusal is fatal.
bool lostOnTheCable(int code) {
    return code == ENOBUFS || code == EAGAIN || code == ENETDOWN || code == ENETUNREACH;
}

MacAddress randomAddress() {
    std::random_device source;
    MacAddress mac;
    for (uint8_t& byte : mac.bytes) {
        byte = static_cast<uint8_t>(source() & 0xFF);
    }
    // Unicast, as a card's own address is, and locally administered, so no maker's card has it.
    mac.bytes[0] = static_cast<uint8_t>((mac.bytes[0] & 0xFC) | 0x02);
    return mac;
}

// A socket filter that drops, in the kernel, the datagrams whose link header names own as the
// source: a broadcast socket hears each of its own sends, and on a busy link those copies would
// cost the service thread a wake-up each. Offsets count from the UDP header.
void dropOwnBroadcasts(int fd, const MacAddress& own) {
    const auto& b = own.bytes;
    uint32_t high = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                    static_cast<uint32_t>(b[2]) << 8 | b[3];
    uint32_t low = static_cast<uint32_t>(b[4]) << 8 | b[5];
    constexpr uint32_t kUdpHeader = 8;
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kUdpHeader),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, high, 0, 3),
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, kUdpHeader + 4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, low, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFF),
    };
    sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    // Without the filter the receive path still drops them, so a refusal changes nothing.
    setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter);
}

// The most sends kept back between hold and flush; more flush early.
constexpr size_t kHeldLimit = 64;

}  // namespace

std::vector<AdapterAddress> listAdapterAddresses() {
    std::vector<AdapterAddress> adapters;
    for (const LinkEntry& link : listHostInterfaces().links) {
        AdapterAddress adapter;
        adapter.index = link.index;
        adapter.loopback = link.loopback;
        adapter.hasHardwareAddress = link.hasHardwareAddress;
        adapter.address.bytes = link.hardwareAddress;
        adapters.push_back(adapter);
    }
    return adapters;
}

MacAddress chooseOwnAddress(std::vector<AdapterAddress> adapters) {
    std::erase_if(adapters, [](const AdapterAddress& a) {
        return a.loopback || !a.hasHardwareAddress || a.address.isZero();
    });
    std::stable_sort(
        adapters.begin(), adapters.end(),
        [](const AdapterAddress& a, const AdapterAddress& b) { return a.index < b.index; });
    for (size_t i = 0; i < adapters.size(); ++i) {
        logFormat("iface %d: %s", static_cast<int>(i), adapters[i].address.toString().c_str());
    }
    return adapters.empty() ? randomAddress() : adapters.front().address;
}

MacAddress discoverOwnAddress(const std::string& interfaceName) {
    if (!interfaceName.empty()) {
        for (const LinkEntry& link : listHostInterfaces().links) {
            MacAddress mac;
            mac.bytes = link.hardwareAddress;
            if (link.name == interfaceName && link.hasHardwareAddress && !mac.isZero()) {
                logFormat("iface %s: %s", link.name.c_str(), mac.toString().c_str());
                return mac;
            }
        }
    }
    return chooseOwnAddress(listAdapterAddresses());
}

bool interfaceExists(const std::string& interfaceName) {
    const std::vector<LinkEntry> links = listHostInterfaces().links;
    return std::any_of(links.begin(), links.end(),
                       [&](const LinkEntry& link) { return link.name == interfaceName; });
}

uint32_t storedClientAddress() {
    Registry settings;
    settings.open(RootKey::CurrentUser, kSettingsKeyPath);
    return settings.getNumber(setting::kPxeClientAddress.name, 0);
}

InstallerLink::InstallerLink(const MacAddress& own, uint32_t clientAddress, uint16_t port,
                             uint16_t backupPort, LinkIoOptions io,
                             const std::string& interfaceName)
    : m_own(own), m_port(port) {
    m_io = io;
    m_socket = UdpSocket::create("socket() failed");
    m_socket.setBroadcast("setsockopt() SO_BROADCAST failed");
    m_socket.setReuseAddress("setsockopt() SO_REUSEADDR failed");

    // Datagrams to 255.255.255.255 reach only a wildcard socket, so the picked interface is
    // chosen by tying the socket to it rather than by binding its address.
    InterfacePick pick;
    if (interfaceName.empty()) {
        pick = selectInterface(clientAddress);
    } else {
        pick.name = interfaceName;
    }
    if (!pick.name.empty() && (pick.address != 0 || !interfaceName.empty())) {
        m_socket.bindToDevice(pick.name, "setsockopt() SO_BINDTODEVICE failed");
        m_interfaceName = pick.name;
    } else {
        m_socket.enablePacketInfo("setsockopt() IP_PKTINFO failed");
    }

    if (m_socket.tryBind(kAnyAddress, port) != 0) {
        int code = m_socket.tryBind(kAnyAddress, backupPort);
        if (code != 0) {
            fatalError(strprintf("bind() failed(port=%d,%d)", port, backupPort), code);
        }
        logLine("bound to backup port");
        m_port = backupPort;
    }
    dropOwnBroadcasts(m_socket.fd(), m_own);
    // Frames need the interface: without a tie the broadcasts leave by every interface.
    if (m_io.frameSocket && !m_interfaceName.empty()) {
        m_frames = BroadcastFrameSocket::open(m_interfaceName, m_port, m_socket);
        if (!m_frames) {
            logLine(fatalText("* broadcasts go through the UDP socket, no packet socket", errno));
        }
    }
    // The socket stays blocking: a send waits for room rather than failing, and only the
    // service thread reads, after the wait has seen a datagram.
}

InstallerLink::~InstallerLink() {
    close();
}

void InstallerLink::close() {
    m_socket.close();
}

long InstallerLink::send(const uint8_t* data, size_t length) {
    if (m_holding) {
        if (m_heldDatagrams.size() == kHeldLimit) {
            flush();
            m_holding = true;
        }
        uint8_t* copy = m_held.data() + m_heldDatagrams.size() * kDatagramSize;
        size_t size = std::min(length, kDatagramSize);
        std::memcpy(copy, data, size);
        m_heldDatagrams.push_back(OutgoingDatagram{copy, size});
        return static_cast<long>(size);
    }
    if (m_interfaceName.empty()) {
        // No interface holds the client address: a router on any cable must still hear us.
        int reached = m_socket.broadcastOnAllInterfaces(data, length, m_port);
        return reached > 0 ? static_cast<long>(length) : 0;
    }
    if (m_frames) {
        OutgoingDatagram one{data, length};
        sendAll(std::span(&one, 1));
        return static_cast<long>(length);
    }
    ssize_t sent = m_socket.sendTo(data, length, kBroadcastAddress, m_port);
    if (sent < 0 && !lostOnTheCable(errno)) {
        fatalError("sendto() failed");
    }
    return sent < 0 ? 0 : static_cast<long>(sent);
}

void InstallerLink::hold() {
    if (!m_io.batching) {
        return;
    }
    if (m_held.empty()) {
        m_held.resize(kHeldLimit * kDatagramSize);
        m_heldDatagrams.reserve(kHeldLimit);
    }
    m_holding = true;
}

void InstallerLink::flush() {
    m_holding = false;
    if (!m_heldDatagrams.empty()) {
        sendAll(m_heldDatagrams);
        m_heldDatagrams.clear();
    }
}

void InstallerLink::sendAll(std::span<const OutgoingDatagram> datagrams) {
    if (m_interfaceName.empty()) {
        for (const OutgoingDatagram& d : datagrams) {
            m_socket.broadcastOnAllInterfaces(d.data, d.size, m_port);
        }
        return;
    }
    if (!m_frames) {
        for (size_t at = 0; at < datagrams.size(); ++at) {
            at += m_socket.sendEach(datagrams.subspan(at), kBroadcastAddress, m_port);
            if (at < datagrams.size() && !lostOnTheCable(errno)) {
                fatalError("sendto() failed");
            }
        }
        return;
    }
    for (size_t at = 0; at < datagrams.size();) {
        size_t maxFrame = m_frames->maxDatagram();
        if (datagrams[at].size > maxFrame) {
            // Longer than a frame carries: the UDP socket fragments it.
            if (m_socket.sendTo(datagrams[at].data, datagrams[at].size, kBroadcastAddress, m_port) <
                    0 &&
                !lostOnTheCable(errno)) {
                fatalError("sendto() failed");
            }
            ++at;
            continue;
        }
        size_t end = at;
        while (end < datagrams.size() && datagrams[end].size <= maxFrame) {
            ++end;
        }
        size_t sent = m_frames->sendEach(datagrams.subspan(at, end - at));
        at += sent;
        if (at < end) {
            int code = errno;
            if (code == EMSGSIZE) {
                // The interface's MTU has shrunk since the link opened: what no longer fits a
                // frame goes by the UDP socket, which fragments it.
                if (m_frames->rereadMtu()) {
                    continue;
                }
                if (m_socket.sendTo(datagrams[at].data, datagrams[at].size, kBroadcastAddress,
                                    m_port) < 0 &&
                    !lostOnTheCable(errno)) {
                    fatalError("sendto() failed");
                }
                ++at;
                continue;
            }
            if (!lostOnTheCable(code)) {
                fatalError("sendto() failed", code);
            }
            ++at;
        }
    }
}

bool InstallerLink::isForUs(const ReceivedDatagram& received, const uint8_t* data) {
    m_lastSenderAddress = received.sourceAddress;
    m_lastSenderPort = received.sourcePort;
    if (received.sourcePort != m_port) {
        return false;
    }
    // A longer datagram cut to the buffer could pass every later check as a shorter one.
    if (received.truncated) {
        m_oversize.drop(tickMillis() * 1000);
        return false;
    }
    // The wildcard socket hears our own broadcasts too.
    return !(received.size >= 6 && std::equal(m_own.bytes.begin(), m_own.bytes.end(), data));
}

long InstallerLink::receive(Datagram& buffer, uint64_t timeoutMicros) {
    m_oversize.flush(tickMillis() * 1000);
    int ms = timeoutMicros == 0 ? -1 : static_cast<int>((timeoutMicros + 999) / 1000);
    if (!m_socket.waitReadable(ms)) {
        return -1;
    }
    std::optional<ReceivedDatagram> received = m_socket.receive(buffer.data(), kDatagramSize);
    if (!received) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            return -1;
        }
        fatalError("recvfrom() failed");
    }
    return isForUs(*received, buffer.data()) ? static_cast<long>(received->size) : -1;
}

size_t InstallerLink::receiveBatch(std::span<Datagram> buffers, std::span<size_t> lengths,
                                   uint64_t timeoutMicros) {
    if (!m_io.batching || buffers.size() == 1) {
        return Link::receiveBatch(buffers.first(1), lengths, timeoutMicros);
    }
    m_oversize.flush(tickMillis() * 1000);
    ReceiveSlot slots[kLinkBatchSize];
    size_t count = std::min({buffers.size(), lengths.size(), kLinkBatchSize});
    for (size_t i = 0; i < count; ++i) {
        slots[i].buffer = buffers[i].data();
        slots[i].capacity = kDatagramSize;
    }
    // Under load datagrams are waiting already: after a batch of several, try first and wait
    // only when none is there. After a single one, the peer is most likely still answering:
    // wait first, which saves the empty try.
    int got = m_lastBatch > 1 ? m_socket.receiveWaiting(std::span(slots, count)) : 0;
    if (got == 0) {
        int ms = timeoutMicros == 0 ? -1 : static_cast<int>((timeoutMicros + 999) / 1000);
        if (!m_socket.waitReadable(ms)) {
            return 0;
        }
        got = m_socket.receiveWaiting(std::span(slots, count));
    }
    if (got < 0) {
        if (errno == EINTR) {
            return 0;
        }
        fatalError("recvfrom() failed");
    }
    for (int i = 0; i < got; ++i) {
        lengths[i] = isForUs(slots[i].datagram, buffers[i].data()) ? slots[i].datagram.size : 0;
    }
    m_lastBatch = static_cast<size_t>(got);
    return m_lastBatch;
}

}  // namespace vantrell
