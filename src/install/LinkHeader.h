#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "targets/Target.h"

namespace vantrell {

// The installer link's UDP ports: 5000, or the backup port when 5000 cannot be bound.
inline constexpr uint16_t kInstallerPort = 5000;
inline constexpr uint16_t kBackupInstallerPort = 59813;

inline constexpr size_t kLinkHeaderSize = 20;
inline constexpr size_t kDatagramSize = 4096;
inline constexpr size_t kMaxPayloadSize = kDatagramSize - kLinkHeaderSize;  // 4076

// The four-letter keywords that begin the link's messages.
inline constexpr std::string_view kKeywordDiscover = "DSCV";
inline constexpr std::string_view kKeywordOffer = "OFFR";
inline constexpr std::string_view kKeywordAccept = "YACK";
inline constexpr std::string_view kKeywordStart = "STRT";
inline constexpr std::string_view kKeywordRetrieve = "RETR";
inline constexpr std::string_view kKeywordFile = "FILE";
inline constexpr std::string_view kKeywordWaitReboot = "WTRM";
inline constexpr std::string_view kKeywordTerminate = "TERM";

// The first 20 bytes of every datagram: source and destination hardware addresses, two
// reserved bytes, then payloadLength, seq and ack, each 16 bits little-endian.
struct LinkHeader {
    MacAddress source;
    MacAddress destination;
    uint16_t reserved = 0;
    uint16_t payloadLength = 0;
    uint16_t seq = 0;
    uint16_t ack = 0;

    // Reads the header from the first 20 bytes of data (the caller checks the size).
    static LinkHeader read(const uint8_t* data);
    // Writes the header into the first 20 bytes of data.
    void write(uint8_t* data) const;
};

// One datagram buffer: a header and at most 4076 payload bytes. Starts zero-filled, which keeps
// the reserved bytes zero.
struct Datagram {
    std::array<uint8_t, kDatagramSize> bytes{};

    uint8_t* data() { return bytes.data(); }
    const uint8_t* data() const { return bytes.data(); }
    uint8_t* payload() { return bytes.data() + kLinkHeaderSize; }
    const uint8_t* payload() const { return bytes.data() + kLinkHeaderSize; }
    LinkHeader header() const { return LinkHeader::read(bytes.data()); }
    // 20 + the header's payloadLength: the length a send of this datagram takes.
    size_t size() const { return kLinkHeaderSize + header().payloadLength; }
    // Copies text into the payload (cut at 4076 bytes) and returns its length; the header is
    // left for the stamp.
    size_t setPayload(std::string_view text);
};

// Whether a router can send from mac: a card's own address is never all zero and never has the
// group bit (the first byte's lowest), which broadcast and multicast addresses carry.
bool canBeRouterAddress(const MacAddress& mac);

// True when the payload's first four bytes are the keyword; a shorter payload matches none.
bool hasKeyword(const uint8_t* payload, size_t length, std::string_view keyword);

}  // namespace vantrell
