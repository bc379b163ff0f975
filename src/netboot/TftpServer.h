#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "netboot/TftpPacket.h"
#include "runtime/UdpSocket.h"

namespace vantrell {

// Serves read requests for the current boot image (or the kernel override) to the client
// address. What a client gets depends on the image the BOOTP responder picked, not on the name
// it asks for, except for PXE clients of image 125. One transfer runs at a time, to its end,
// within onTftp.
class TftpServer {
public:
    // Binds the listening socket to boundAddress at port, non-blocking. Set-up failures are
    // fatal, except a refused bind when bindError is given: it then holds the error code (0 when
    // bound) and the server must not be used. Tests pass another port.
    TftpServer(uint32_t boundAddress, std::string kernelOverridePath,
               uint16_t port = tftp::kServerPort, int* bindError = nullptr);
    TftpServer(const TftpServer&) = delete;
    TftpServer& operator=(const TftpServer&) = delete;

    const UdpSocket& socket() const { return m_socket; }

    // Reads one datagram and answers it when it is a read request from the client address.
    void onTftp(int currentImage, uint32_t clientAddress);

    // Reads one datagram and drops it: with no current image there is nothing to serve.
    void dropRequest();

    // Sends a payload to the client of the last read request. True when the client acknowledged
    // its end; false on time-out.
    bool sendFile(const uint8_t* bytes, uint32_t size, uint32_t clientAddress);

    // The store entry that a read request for fileName gets under the current image; nothing
    // when the name matches none of image 125's files.
    static std::optional<int> entryFor(int currentImage, const std::string& fileName);

private:
    bool sendOverride(uint32_t clientAddress);
    void drain();

    uint32_t m_boundAddress;
    std::string m_kernelOverridePath;
    UdpSocket m_socket;
    uint8_t m_request[tftp::kPacketSize];
    size_t m_requestLength = 0;
    uint16_t m_clientPort = 0;
    std::minstd_rand m_random;
};

}  // namespace vantrell
