#include "netboot/TftpTransfer.h"

#include <algorithm>
#include <cstring>

#include "runtime/Log.h"

namespace vantrell {

void TftpChannel::sendBlocks(std::span<const TftpDataBlock> blocks) {
    uint8_t packet[tftp::kPacketSize];
    for (const TftpDataBlock& block : blocks) {
        std::memcpy(packet, block.header, 4);
        std::memcpy(packet + 4, block.data, block.size);
        send(packet, 4 + block.size);
    }
}

TftpTransfer::TftpTransfer(TftpChannel& channel, const TftpOptions& options, const uint8_t* payload,
                           uint32_t size)
    : m_channel(channel),
      m_options(options),
      m_payload(payload),
      m_size(size),
      m_lastBlock(blockCount(size, options.blockSize)) {}

bool TftpTransfer::run() {
    start();
    uint8_t datagram[tftp::kPacketSize];
    while (m_state == State::Running) {
        std::optional<size_t> length = m_channel.receive(datagram, sizeof datagram, kWaitMs);
        if (length) {
            onDatagram(datagram, *length);
        } else {
            onWaitOver();
        }
    }
    return m_state == State::Complete;
}

void TftpTransfer::start() {
    if (m_options.optionsSeen()) {
        m_optionAckLength = buildOptionAck(m_optionAck, m_options, m_size);
        m_channel.send(m_optionAck, m_optionAckLength);
    }
    logLine("sendFile " + std::to_string(m_size));
    if (!m_options.optionsSeen()) {
        // Without options there is no OACK: DATA 1 goes out at once, as RFC 1350 has it.
        m_acked = 0;
        sendWindow();
    }
}

void TftpTransfer::onWaitOver() {
    if (m_state != State::Running) {
        return;
    }
    if (--m_retries == 0) {
        logLine("TFTP timeout");
        m_state = State::TimedOut;
        return;
    }
    resend();
}

void TftpTransfer::end(const char* text) {
    if (m_state != State::Running) {
        return;
    }
    size_t length = buildErrorPacket(m_packet, 0, text);
    m_channel.send(m_packet, length);
    m_state = State::Ended;
}

void TftpTransfer::abandon() {
    if (m_state == State::Running) {
        m_state = State::Ended;
    }
}

void TftpTransfer::sendWindow() {
    // From the block after the last one acknowledged, as many as the window holds.
    uint32_t first = static_cast<uint32_t>(m_acked + 1);
    uint32_t window = std::clamp<uint32_t>(m_options.windowSize, 1, tftp::kMaxWindowSize);
    uint32_t last = std::min<uint64_t>(static_cast<uint64_t>(first) + window - 1, m_lastBlock);
    TftpDataBlock blocks[tftp::kMaxWindowSize];
    size_t count = 0;
    for (uint32_t block = first; block <= last; ++block) {
        TftpDataBlock& out = blocks[count++];
        writeNetwork16(out.header, tftp::kData);
        writeNetwork16(out.header + 2, static_cast<uint16_t>(block));
        uint64_t offset = static_cast<uint64_t>(block - 1) * m_options.blockSize;
        out.data = m_payload + std::min<uint64_t>(offset, m_size);
        out.size = offset >= m_size ? 0 : std::min<uint64_t>(m_options.blockSize, m_size - offset);
        m_block = block;
    }
    m_channel.sendBlocks(std::span<const TftpDataBlock>(blocks, count));
}

void TftpTransfer::resend() {
    if (m_acked < 0) {
        ++m_extraCopies;
        m_channel.send(m_optionAck, m_optionAckLength);
    } else {
        sendWindow();
        m_extraCopies += static_cast<uint32_t>(m_block - m_acked);
    }
}

void TftpTransfer::onDatagram(const uint8_t* datagram, size_t length) {
    if (m_state != State::Running) {
        return;
    }
    m_retries = kRetries;
    if (length != 4 || readNetwork16(datagram) != tftp::kAck) {
        // Anything else, an ERROR from the client too, only gives the client more time.
        return;
    }
    // Block numbers are compared in their 16 wire bits.
    uint16_t ack = readNetwork16(datagram + 2);
    uint16_t acked = static_cast<uint16_t>(m_acked & 0xFFFF);
    uint32_t ahead = static_cast<uint16_t>(ack - acked);
    uint32_t inFlight = static_cast<uint32_t>(m_block - m_acked);
    if (ahead == 0) {
        if (m_copyAcks > 0) {
            // The client answers a copy of what it acknowledged already.
            --m_copyAcks;
            return;
        }
        // The client repeats its last acknowledgement: it is missing what followed. One window
        // answers every copy of it; should that be lost too, the time-out sends it again.
        if (m_resentFor != m_acked) {
            m_resentFor = m_acked;
            resend();
        }
        return;
    }
    if (ahead > inFlight) {
        return;
    }
    m_acked += ahead;
    m_answered = true;
    m_copyAcks = m_extraCopies;
    m_extraCopies = 0;
    if (m_acked == m_lastBlock) {
        m_state = State::Complete;
        return;
    }
    sendWindow();
}

}  // namespace vantrell
