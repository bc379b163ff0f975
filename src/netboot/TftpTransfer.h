#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "netboot/TftpPacket.h"

namespace vantrell {

// One DATA block on its way out: its 4-byte header, and its bytes, left where the payload holds
// them.
struct TftpDataBlock {
    uint8_t header[4];
    const uint8_t* data;
    size_t size;
};

// The transfer's path to its one client. Tests replace it with a script.
class TftpChannel {
public:
    virtual ~TftpChannel() = default;
    // One datagram to the client.
    virtual void send(const uint8_t* data, size_t size) = 0;
    // A window of DATA blocks, in order; one send each unless the channel has a better way.
    virtual void sendBlocks(std::span<const TftpDataBlock> blocks);
    // Waits up to ms for a datagram from the client (datagrams from anyone else are dropped);
    // its length, or nothing when the time ran out.
    virtual std::optional<size_t> receive(uint8_t* buffer, size_t capacity, int ms) = 0;
};

// Sends one payload to a client that asked with the given options, a window of blocks at a time
// (one block unless the client asked for "windowsize"). The bytes are sent straight out of the
// payload, one block at a time. It runs either to its end in run(), or step by step: start(),
// then each datagram from the client to onDatagram() and each wait that ran out to onWaitOver(),
// until it is no longer running.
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

    enum class State { Running, Complete, TimedOut, Ended };
    // Sends the OACK, or without options the first window.
    void start();
    // A datagram from the client; anything from anyone else must not reach it.
    void onDatagram(const uint8_t* datagram, size_t length);
    // A wait of kWaitMs passed without a datagram from the client: resends, or ends the transfer
    // with "TFTP timeout" once the retries are used up.
    void onWaitOver();
    // Ends a running transfer before its last block: the client is told with an ERROR packet
    // carrying text, so it stops at once instead of waiting out its retries.
    void end(const char* text);
    // Ends a running transfer without a word to the client: it asked again and has a new one.
    void abandon();
    State state() const { return m_state; }
    // True once the client acknowledged something: it is alive and taking the payload.
    bool answered() const { return m_answered; }

private:
    void sendWindow();
    void resend();

    TftpChannel& m_channel;
    TftpOptions m_options;
    const uint8_t* m_payload;
    uint32_t m_size;
    uint32_t m_lastBlock;  // the number of the final (short or empty) block
    uint32_t m_block = 0;  // the last DATA block sent; 0 before the first
    int64_t m_acked = -1;  // the last block acknowledged; -1 while an OACK waits for ACK 0
    State m_state = State::Running;
    bool m_answered = false;
    int m_retries = kFirstRetries;
    // The extra copies sent of the packets awaiting an acknowledgement (each resent block counts),
    // and how many repeats of the last acknowledgement the copies of the packets it answered are
    // still due to bring. Those repeats are no request to resend: answering them would send every
    // later block twice, and a client that acknowledges every copy would double it again.
    uint32_t m_extraCopies = 0;
    uint32_t m_copyAcks = 0;
    // The acknowledgement whose repeat already brought the window again: its further repeats,
    // however many copies come, wait for the time-out. -2 while none did.
    int64_t m_resentFor = -2;
    uint8_t m_optionAck[tftp::kPacketSize];
    size_t m_optionAckLength = 0;
    uint8_t m_packet[tftp::kPacketSize];
};

}  // namespace vantrell
