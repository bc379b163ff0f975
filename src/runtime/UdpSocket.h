#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantrell {

// IPv4 addresses are in network byte order everywhere; ports are host numbers.
inline constexpr uint32_t kBroadcastAddress = 0xFFFFFFFF;
inline constexpr uint32_t kAnyAddress = 0;

// One datagram received: its length and where it came from.
struct ReceivedDatagram {
    size_t size = 0;
    uint32_t sourceAddress = 0;  // network order
    uint16_t sourcePort = 0;
    int interfaceIndex = 0;           // arrival interface, when packet info is on
    uint32_t destinationAddress = 0;  // network order, when packet info is on
    bool truncated = false;           // the datagram was longer than the buffer and was cut
};

// One slot of a batch receive: the caller's buffer, and what arrived in it.
struct ReceiveSlot {
    void* buffer = nullptr;
    size_t capacity = 0;
    ReceivedDatagram datagram;
};

// One datagram of a batch send.
struct OutgoingDatagram {
    const void* data = nullptr;
    size_t size = 0;
};

// The most slots one receiveWaiting fills.
inline constexpr size_t kMaxReceiveBatch = 64;

// One sendmsg of a datagram on any IPv4 datagram descriptor, retried when a signal interrupts
// it; the bytes sent or -1 with errno set. interfaceIndex > 0 sends out of that interface, with
// one of its addresses as the source, whatever the routing table says.
ssize_t sendDatagram(int fd, const void* data, size_t size, uint32_t address, uint16_t port,
                     int interfaceIndex = 0);

// A UDP socket over IPv4, owning its descriptor. Set-up calls take the caller's fatal message:
// a failure reports it with the socket error (fatalError), as every user of the socket wants.
class UdpSocket {
public:
    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(UdpSocket&& other) noexcept;
    UdpSocket& operator=(UdpSocket&& other) noexcept;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // A new IPv4 datagram socket; fatal with message on failure.
    static UdpSocket create(std::string_view fatalMessage);

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    void close();

    void setBroadcast(std::string_view fatalMessage);
    void setReuseAddress(std::string_view fatalMessage);
    void setNonBlocking(std::string_view fatalMessage);
    // Reports arrival interface and destination address with each datagram, and lets sendTo
    // pick the outgoing interface.
    void enablePacketInfo(std::string_view fatalMessage);
    // Ties the socket to one interface: broadcasts then leave and arrive there only. An empty
    // name (no interface was picked) leaves the socket untied.
    void bindToDevice(const std::string& interfaceName, std::string_view fatalMessage);

    // Binds address:port; returns 0 or the errno, so a caller can try another port.
    int tryBind(uint32_t address, uint16_t port);
    void bind(uint32_t address, uint16_t port, std::string_view fatalMessage);
    // The port actually bound (useful after binding port 0).
    uint16_t localPort() const;

    // One sendto; returns the bytes sent or -1 with errno set. interfaceIndex > 0 sends out of
    // that interface (needs packet info).
    ssize_t sendTo(const void* data, size_t size, uint32_t address, uint16_t port,
                   int interfaceIndex = 0);
    // A limited broadcast out of every up, broadcast-capable IPv4 interface; for a socket that
    // has no interface tie. Returns the number of interfaces it left by.
    int broadcastOnAllInterfaces(const void* data, size_t size, uint16_t port);
    // Sends every datagram to address:port in as few system calls as the kernel takes them.
    // Returns how many were sent; fewer than given means the next one failed, with errno set.
    size_t sendEach(std::span<const OutgoingDatagram> datagrams, uint32_t address, uint16_t port);

    // True when a datagram is readable within ms (negative: no limit).
    bool waitReadable(int ms) const;
    // waitAnyReadable's results other than an index.
    static constexpr int kWaitTimedOut = -1;
    static constexpr int kWaitFailed = -2;  // the wait itself failed; errno tells why
    // Index into sockets of the first readable one within ms, kWaitTimedOut when the time ran
    // out, or kWaitFailed.
    static int waitAnyReadable(std::span<const UdpSocket* const> sockets, int ms);

    // Receives one datagram of at most capacity bytes; nothing when none is waiting (a
    // non-blocking socket) or on an error, which leaves errno set.
    std::optional<ReceivedDatagram> receive(void* buffer, size_t capacity);
    // Receives the datagrams already waiting, one per slot (at most kMaxReceiveBatch), without
    // waiting, in one system call. Each slot's datagram says its length, sender and whether it
    // was cut to the slot's capacity. Returns how many slots were filled: 0 when none was
    // waiting, -1 on an error, which leaves errno set.
    int receiveWaiting(std::span<ReceiveSlot> slots);

private:
    explicit UdpSocket(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

}  // namespace vantrell
