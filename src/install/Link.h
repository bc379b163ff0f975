#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "install/LinkHeader.h"
#include "targets/Target.h"

namespace vantrell {

// How the link moves its datagrams. Each choice keeps the same bytes on the wire and the same
// exchange with the router; they differ in what the service thread pays per datagram, which the
// link benchmark compares.
struct LinkIoOptions {
    // The service takes every datagram waiting (up to kLinkBatchSize) in one system call,
    // handles them under one hold of the map lock, and sends the answers together.
    bool batching = true;
    // Broadcasts leave as whole frames on a packet socket, which the host does not loop back to
    // its own sockets; without the privilege for one the link says so once and sends through
    // its UDP socket.
    bool frameSocket = true;
    // File data is read 64 KiB at a time rather than one datagram's worth per read.
    bool readAhead = true;

    // One system call per datagram received, sent or read, every broadcast through the UDP
    // socket.
    static LinkIoOptions plain() { return LinkIoOptions{false, false, false}; }
};

// The most datagrams the service takes per wake.
inline constexpr size_t kLinkBatchSize = 32;

// The endpoint the installer service and its installs talk through. InstallerLink is the UDP
// one; tests give a fake that records what is sent and hands in prepared datagrams.
class Link {
public:
    virtual ~Link() = default;

    // The address put into the source field of every datagram this system sends.
    virtual const MacAddress& own() const = 0;
    // The UDP port in use: 5000, or 59813 when the link fell back to it.
    virtual uint16_t port() const = 0;
    // The interface (the segment) the link is tied to; empty when it serves every one.
    virtual const std::string& interfaceName() const {
        static const std::string none;
        return none;
    }

    // Sends length bytes of data to the broadcast address at port(); returns the bytes sent.
    // Callers pass 20 + payloadLength and hold the service's map lock.
    virtual long send(const uint8_t* data, size_t length) = 0;

    // Waits up to timeoutMicros (0: no limit) for one datagram and reads at most 4096 bytes
    // into buffer. Returns its length, or -1 when the wait ended without data or the datagram
    // is not for us (another source port, our own broadcast heard again).
    virtual long receive(Datagram& buffer, uint64_t timeoutMicros) = 0;

    // Waits as receive does, then takes the datagrams already waiting, up to buffers.size():
    // lengths[i] is the length of buffers[i], 0 for one that is not for us. Returns how many
    // slots were filled, 0 when the wait ended without data. This one takes a single datagram.
    virtual size_t receiveBatch(std::span<Datagram> buffers, std::span<size_t> lengths,
                                uint64_t timeoutMicros) {
        long n = receive(buffers[0], timeoutMicros);
        lengths[0] = n > 0 ? static_cast<size_t>(n) : 0;
        return n >= 0 ? 1 : 0;
    }
    // From hold to flush, sends may be kept back and go out together at flush. Both are called
    // under the service's map lock, like every send.
    virtual void hold() {}
    virtual void flush() {}

    const LinkIoOptions& ioOptions() const { return m_io; }

protected:
    LinkIoOptions m_io;
};

}  // namespace vantrell
