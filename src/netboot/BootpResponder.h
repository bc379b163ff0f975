#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "netboot/BootpMessage.h"
#include "netboot/HostInterfaces.h"
#include "runtime/UdpSocket.h"

namespace vantrell {

// Answers the BOOTP requests of booting routers for a single client address. It never reads or
// sends a DHCP message type. The image it picks for the last matching client is what the TFTP
// server then serves.
class BootpResponder {
public:
    // Binds port 67 on the interface whose subnet holds clientAddress: the wildcard address tied
    // to that interface, so broadcasts reach it; untied when no interface fits. Set-up failures
    // are fatal, except a refused bind when bindError is given: it then holds the error code
    // (0 when bound) and the responder must not be used. Tests pass another port.
    BootpResponder(std::string bootFileName, uint32_t clientAddress,
                   uint16_t port = bootp::kServerPort, int* bindError = nullptr);
    BootpResponder(const BootpResponder&) = delete;
    BootpResponder& operator=(const BootpResponder&) = delete;

    // Reads one datagram into a buffer of bootp::kBufferSize bytes and returns its length, with
    // the "bootp recv bytes: " line. A receive error is fatal ("recv failed").
    size_t receive(uint8_t* buffer);

    // True when the request is to be answered; updates the remembered client and its image.
    bool handleRequest(const uint8_t* buffer, size_t length);

    // Turns the accepted request in buffer into the reply and broadcasts it to port 68. False
    // only when the send failed.
    bool sendReply(uint8_t* buffer, uint32_t clientAddress);

    int currentImage() const { return m_currentImage; }
    const HardwareAddress& clientMac() const { return m_clientMac; }

    // The interface picked at construction; its address is where the TFTP sockets bind.
    const InterfacePick& boundInterface() const { return m_bound; }
    uint32_t boundAddress() const { return m_bound.address; }

    const UdpSocket& socket() const { return m_socket; }

private:
    std::string m_bootFileName;
    UdpSocket m_socket;
    InterfacePick m_bound;
    HardwareAddress m_clientMac{};
    int m_currentImage = -1;
};

}  // namespace vantrell
