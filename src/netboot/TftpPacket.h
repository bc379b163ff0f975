#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vantrell {

// TFTP (RFC 1350) with option negotiation (RFC 2347): block size (RFC 2348), transfer size
// (RFC 2349) and window size (RFC 7440).
namespace tftp {
inline constexpr uint16_t kReadRequest = 1;
inline constexpr uint16_t kWriteRequest = 2;
inline constexpr uint16_t kData = 3;
inline constexpr uint16_t kAck = 4;
inline constexpr uint16_t kError = 5;
inline constexpr uint16_t kOptionAck = 6;

inline constexpr uint16_t kServerPort = 69;
inline constexpr size_t kPacketSize = 4096;
inline constexpr uint32_t kDefaultBlockSize = 512;
// A 1468-byte block makes a 1472-byte datagram, which fills a 1500-byte Ethernet frame.
inline constexpr uint32_t kMaxBlockSize = 1468;
// RFC 2348's least block size; smaller values are ignored.
inline constexpr uint32_t kMinBlockSize = 8;
inline constexpr uint32_t kMaxWindowSize = 32;
}  // namespace tftp

// The big-endian 16-bit number at data.
uint16_t readNetwork16(const uint8_t* data);
void writeNetwork16(uint8_t* data, uint16_t value);

// A read request taken apart. Strings are bounded by the datagram: one without its zero byte
// runs to the end.
struct TftpReadRequest {
    std::string fileName;
    std::string mode;
    std::vector<std::pair<std::string, std::string>> options;  // name, value, in order
};
TftpReadRequest parseReadRequest(const uint8_t* datagram, size_t length);

// What the server accepted of a request's options.
struct TftpOptions {
    bool tsizeRequested = false;
    bool blksizeRequested = false;
    bool windowsizeRequested = false;
    uint32_t blockSize = tftp::kDefaultBlockSize;
    uint32_t windowSize = 1;
    // One option was accepted: an OACK is due.
    bool optionsSeen() const { return tsizeRequested || blksizeRequested || windowsizeRequested; }
};

// Names compare without regard to case. "blksize" is lowered to 1468 and logged as
// "blksize <n>"; a value below 8 is ignored. "windowsize" is held at 32 and logged as "windowsize
// <n>"; 0 is ignored. Every other option is ignored.
TftpOptions negotiateOptions(const TftpReadRequest& request);

// The OACK for the accepted options and a payload of size bytes; "tsize" only when size is not
// 0. Returns its length.
size_t buildOptionAck(uint8_t* packet, const TftpOptions& options, uint32_t size);

// The number of DATA blocks a payload takes: a payload that fills its last block whole ends
// with an empty one.
uint32_t blockCount(uint32_t size, uint32_t blockSize);

// Writes DATA block `block` (1-based, sent on the wire in 16 bits) of the payload; returns its
// length.
size_t buildDataPacket(uint8_t* packet, const uint8_t* payload, uint32_t size, uint32_t blockSize,
                       uint32_t block);

// Writes an ERROR packet with the code and text (cut to fit one packet); returns its length.
size_t buildErrorPacket(uint8_t* packet, uint16_t code, const std::string& text);

}  // namespace vantrell
