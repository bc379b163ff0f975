#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vantrell {

// BOOTP message layout (RFC 951) and vendor options (RFC 2132). Multi-byte fields big-endian.
namespace bootp {
inline constexpr size_t kOp = 0;
inline constexpr size_t kHtype = 1;
inline constexpr size_t kHlen = 2;
inline constexpr size_t kHops = 3;
inline constexpr size_t kCiaddr = 12;
inline constexpr size_t kYiaddr = 16;
inline constexpr size_t kSiaddr = 20;
inline constexpr size_t kChaddr = 28;
inline constexpr size_t kFile = 108;
inline constexpr size_t kFileSize = 128;
inline constexpr size_t kOptions = 240;
inline constexpr size_t kBufferSize = 1264;

inline constexpr uint8_t kOptionPad = 0;
inline constexpr uint8_t kOptionSubnetMask = 1;
inline constexpr uint8_t kOptionBootFileSize = 13;
inline constexpr uint8_t kOptionVendorClass = 60;
inline constexpr uint8_t kOptionClientArchitecture = 93;
inline constexpr uint8_t kOptionEnd = 255;

inline constexpr uint16_t kServerPort = 67;
inline constexpr uint16_t kClientPort = 68;
}  // namespace bootp

// The header tests of a request: long enough, op 1, Ethernet, 6-byte address, no hops, no
// client address.
bool isValidBootpRequest(const uint8_t* message, size_t length);

// The client's 6-byte hardware address, the first bytes of chaddr.
using HardwareAddress = std::array<uint8_t, 6>;
HardwareAddress bootpClientMac(const uint8_t* message);
// "%02X:%02X:%02X:%02X:%02X:%02X"
std::string hardwareAddressText(const HardwareAddress& address);

// What the option walk of one request found.
struct BootpOptions {
    bool hasVendorClass = false;
    int vendorClassImage = -1;  // classifyVendorClass of the last option 60
    bool hasArchitecture = false;
    unsigned architecture = 0;  // option 93, 0 when absent
};

// Walks the options from offset 240 to length; a truncated option ends the walk. Logs
// "client system arch: " for each option 93.
BootpOptions walkBootpOptions(const uint8_t* message, size_t length);

// What a reply carries beyond the request's own fields.
struct BootpReplyFields {
    uint32_t clientAddress = 0;  // network order, into yiaddr
    uint32_t serverAddress = 0;  // network order, into siaddr
    uint32_t netmask = 0;        // network order, option 1 of PXE replies
    bool pxe = false;            // file name, option 13 and option 1 follow
    const char* bootFileName = "";
    uint32_t imageSize = 0;  // the payload length behind option 13
};

// The option 13 value: whole 512-byte blocks plus one, held at the field's 16-bit limit.
uint16_t bootFileSizeBlocks(uint32_t imageSize);

// Turns the request in message (a buffer of at least 252 bytes) into the reply, in place.
// Returns the reply's length: 251 bytes for a PXE reply, 241 otherwise.
size_t buildBootpReply(uint8_t* message, const BootpReplyFields& fields);

}  // namespace vantrell
