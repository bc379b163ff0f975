/*
 * Converts the 20-byte link header between its fields and its wire form, and holds the small
 * checks the service applies to addresses and payloads. Numbers travel low byte first and are
 * moved byte by byte, so neither the host's byte order nor the alignment of the buffer matters.
 */
#include "install/LinkHeader.h"

#include <algorithm>
#include <cstring>

namespace vantrell {
namespace {

// The bytes 2C 01 give 0x2C + 0x01 * 256 = 300.
uint16_t readLe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void writeLe16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value & 0xFF);
    p[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

// Checks no length: the caller must have 20 readable bytes at data.
LinkHeader LinkHeader::read(const uint8_t* data) {
    LinkHeader header;
    std::memcpy(header.source.bytes.data(), data, 6);
    std::memcpy(header.destination.bytes.data(), data + 6, 6);
    header.reserved = readLe16(data + 12);
    header.payloadLength = readLe16(data + 14);
    header.seq = readLe16(data + 16);
    header.ack = readLe16(data + 18);
    return header;
}

void LinkHeader::write(uint8_t* data) const {
    std::memcpy(data, source.bytes.data(), 6);
    std::memcpy(data + 6, destination.bytes.data(), 6);
    writeLe16(data + 12, reserved);
    writeLe16(data + 14, payloadLength);
    writeLe16(data + 16, seq);
    writeLe16(data + 18, ack);
}

// Text beyond kMaxPayloadSize is cut off without an error. The header is not touched, so the
// returned length is what belongs in payloadLength.
size_t Datagram::setPayload(std::string_view text) {
    size_t length = std::min(text.size(), kMaxPayloadSize);
    std::memcpy(payload(), text.data(), length);
    return length;
}

bool canBeRouterAddress(const MacAddress& mac) {
    // The lowest bit of the first byte marks group addresses: 01 and FF have it set and are
    // refused, while 02, a locally administered single address, passes.
    return !mac.isZero() && (mac.bytes[0] & 0x01) == 0;
}

bool hasKeyword(const uint8_t* payload, size_t length, std::string_view keyword) {
    // The length tests come first, so memcmp never reads past a short payload; a keyword that is
    // not four characters long matches nothing.
    return length >= 4 && keyword.size() == 4 && std::memcmp(payload, keyword.data(), 4) == 0;
}

}  // namespace vantrell
