#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "netboot/TftpPacket.h"

namespace vantrell {

// The transfer's path to its one client. Tests replace it with a script.
class TftpChannel {
public:
    virtual ~TftpChannel() = default;
    // One datagram to the client.
    virtual void send(const uint8_t* data, size_t size) = 0;
    // Waits up to ms for a datagram from the client (datagrams from anyone else are dropped);
    // its length, or nothing when the time ran out.
    virtual std::optional<size_t> receive(uint8_t* buffer, size_t capacity, int ms) = 0;
};

// Sends one payload to a client that asked with the given options, a window of blocks at a time
// (one block unless the client asked for "windowsize"). The bytes are sent straight out of the
// payload, one block at a time.
class TftpTransfer {
public:
    static constexpr int kWaitMs = 200;
    // The client has 50 waits to answer the first packet and 10 after each datagram.
    static constexpr int kFirstRetries = 50;
    static constexpr int kRetries = 10;

    TftpTransfer(TftpChannel& channel, const TftpOptions& options, const uint8_t* payload,
                 uint32_t size);

    // True when the client acknowledged the last block; false after "TFTP timeout".
    bool run();

private:
    void sendWindow();
    void resend();
    void handle(const uint8_t* datagram, size_t length);

    TftpChannel& m_channel;
    TftpOptions m_options;
    const uint8_t* m_payload;
    uint32_t m_size;
    uint32_t m_lastBlock;  // the number of the final (short or empty) block
    uint32_t m_block = 0;  // the last DATA block sent; 0 before the first
    int64_t m_acked = -1;  // the last block acknowledged; -1 while an OACK waits for ACK 0
    bool m_complete = false;
    int m_retries = kFirstRetries;
    uint8_t m_optionAck[tftp::kPacketSize];
    size_t m_optionAckLength = 0;
    uint8_t m_packet[tftp::kPacketSize];
};

}  // namespace vantrell
