#pragma once

// The installer link as a router's agent sees it, written from the protocol description alone:
// a 20-byte header (source and destination hardware addresses, two reserved bytes, then
// payload length, seq and ack as 16-bit little-endian numbers) and a text or data payload.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace routersim {

using Mac = std::array<uint8_t, 6>;

constexpr size_t kHeaderSize = 20;
constexpr size_t kMaxDatagram = 4096;

struct Header {
    Mac source{};
    Mac destination{};
    uint16_t payloadLength = 0;
    uint16_t seq = 0;
    uint16_t ack = 0;
};

inline uint16_t readLe16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
inline void writeLe16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

inline Header parseHeader(const uint8_t* d) {
    Header h;
    for (int i = 0; i < 6; ++i) {
        h.source[i] = d[i];
        h.destination[i] = d[6 + i];
    }
    h.payloadLength = readLe16(d + 14);
    h.seq = readLe16(d + 16);
    h.ack = readLe16(d + 18);
    return h;
}

// Writes a header into d; the reserved bytes are written as zero.
inline void writeHeader(uint8_t* d, const Header& h) {
    for (int i = 0; i < 6; ++i) {
        d[i] = h.source[i];
        d[6 + i] = h.destination[i];
    }
    d[12] = d[13] = 0;
    writeLe16(d + 14, h.payloadLength);
    writeLe16(d + 16, h.seq);
    writeLe16(d + 18, h.ack);
}

// The 32-bit counter value whose low 16 bits are wire and that lies nearest to expected, so
// counters keep growing when the 16-bit wire numbers wrap.
inline uint32_t extend16(uint32_t expected, uint16_t wire) {
    int16_t delta = int16_t(uint16_t(wire - uint16_t(expected)));
    return uint32_t(int64_t(expected) + delta);
}

inline bool isZero(const Mac& m) {
    for (uint8_t b : m) {
        if (b != 0) {
            return false;
        }
    }
    return true;
}

std::string macText(const Mac& m);
std::optional<Mac> parseMac(std::string_view text);
// m plus n, carried across the six bytes: the address of the n-th router after m.
Mac macPlus(Mac m, uint32_t n);

inline bool startsWith(std::string_view payload, std::string_view keyword) {
    return payload.size() >= keyword.size() && payload.substr(0, keyword.size()) == keyword;
}

}  // namespace routersim
