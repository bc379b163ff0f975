#pragma once

#include <cstddef>
#include <cstdint>

#include "install/LinkHeader.h"
#include "targets/Target.h"

namespace vantrell {

// The endpoint the installer service and its installs talk through. InstallerLink is the UDP
// one; tests give a fake that records what is sent and hands in prepared datagrams.
class Link {
public:
    virtual ~Link() = default;

    // The address put into the source field of every datagram this system sends.
    virtual const MacAddress& own() const = 0;
    // The UDP port in use: 5000, or 59813 when the link fell back to it.
    virtual uint16_t port() const = 0;

    // Sends length bytes of data to the broadcast address at port(); returns the bytes sent.
    // Callers pass 20 + payloadLength and hold the service's map lock.
    virtual long send(const uint8_t* data, size_t length) = 0;

    // Waits up to timeoutMicros (0: no limit) for one datagram and reads at most 4096 bytes
    // into buffer. Returns its length, or -1 when the wait ended without data or the datagram
    // is not for us (another source port, our own broadcast heard again).
    virtual long receive(Datagram& buffer, uint64_t timeoutMicros) = 0;
};

}  // namespace vantrell
