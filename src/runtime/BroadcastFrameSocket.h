#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/UdpSocket.h"

namespace vantrell {

// The Ethernet, IPv4 and UDP headers of a broadcast frame, in front of the datagram.
inline constexpr size_t kBroadcastFrameHeaderSize = 14 + 20 + 8;

// The fields of the headers that a UDP broadcast out of one interface carries.
struct BroadcastFrameHeaders {
    uint8_t sourceHardware[6] = {};
    uint32_t sourceAddress = 0;  // network order
    uint16_t port = 0;           // source and destination port
    uint8_t timeToLive = 64;
    uint8_t typeOfService = 0;
    bool dontFragment = true;
};

// Writes the headers of a frame that carries size bytes of datagram into header (42 bytes):
// Ethernet to ff:ff:ff:ff:ff:ff, IPv4 to 255.255.255.255 with its header checksum, UDP with the
// checksum over the pseudo-header, the header and data. identification is the IPv4 header's.
void writeBroadcastFrameHeaders(uint8_t* header, const BroadcastFrameHeaders& fields,
                                const void* data, size_t size, uint16_t identification = 0);

// Sends UDP broadcasts to 255.255.255.255 as whole Ethernet frames on a packet socket tied to
// one interface. The frames carry the bytes the UDP socket would put on the wire for the same
// datagram (the IPv4 identification aside, which the kernel draws from a randomly stepped
// counter, and with it the header checksum), but the host does not loop them back to its own
// sockets, as it does every broadcast a UDP socket sends: that copy costs the sender a share of
// each send and the receiving side a wake-up only to be dropped.
//
// The source addresses and the longest frame follow the interface's addresses and MTU: the kernel
// tells a netlink socket of every change, and a send looks there at most every 10 ms (without
// that socket it reads them again every second). An interface left without an IPv4 address
// gives 0.0.0.0, as the UDP socket's broadcasts then carry.
class BroadcastFrameSocket {
public:
    // Opens the packet socket on interfaceName for datagrams from and to port. The source
    // addresses are those the kernel gives the UDP socket's broadcasts there, and the time to
    // live, type of service and fragmenting choice are udp's. Nothing, with errno set, when the
    // process may not open packet sockets (it lacks CAP_NET_RAW) or the interface has no
    // Ethernet or IPv4 address at the time.
    static std::optional<BroadcastFrameSocket> open(const std::string& interfaceName, uint16_t port,
                                                    const UdpSocket& udp);
    ~BroadcastFrameSocket();
    BroadcastFrameSocket(BroadcastFrameSocket&& other) noexcept;
    BroadcastFrameSocket& operator=(BroadcastFrameSocket&& other) noexcept;
    BroadcastFrameSocket(const BroadcastFrameSocket&) = delete;
    BroadcastFrameSocket& operator=(const BroadcastFrameSocket&) = delete;

    // The longest datagram one frame carries (the interface's MTU less the IPv4 and UDP
    // headers); a longer one must go through the UDP socket, which fragments it.
    size_t maxDatagram() const { return m_maxDatagram; }
    // Reads the interface's MTU again (after a send was refused as too long); true when
    // maxDatagram changed.
    bool rereadMtu();
    const BroadcastFrameHeaders& headers() const { return m_headers; }

    // Sends each datagram (none longer than maxDatagram) as one frame, in as few system calls
    // as the kernel takes them. Returns how many were sent; fewer than given means the next one
    // failed, with errno set.
    size_t sendEach(std::span<const OutgoingDatagram> datagrams);

private:
    BroadcastFrameSocket() = default;
    // Takes up the interface's current addresses and MTU if they may have changed; cheap when
    // the next check is not yet due. Leaves errno as it was.
    void followInterface();
    // The interface's Ethernet address into the headers; false, with errno set, when it cannot
    // be read or is no Ethernet address.
    bool rereadHardwareAddress();
    void closeAll();

    int m_fd = -1;
    int m_interfaceEvents = -1;         // netlink socket told of interface changes; -1: none
    int m_sourceProbe = -1;             // asks the kernel for the source address, in our namespace
    uint64_t m_nextInterfaceCheck = 0;  // coarse monotonic milliseconds
    bool m_interfaceStale = false;      // a change was told of and not yet read in full
    int m_interfaceIndex = 0;
    std::string m_interfaceName;
    size_t m_maxDatagram = 0;
    BroadcastFrameHeaders m_headers;
    uint16_t m_identification = 0;        // of the last frame sent; starts anywhere
    std::vector<uint8_t> m_frameHeaders;  // scratch: one header per datagram of a send
};

}  // namespace vantrell
