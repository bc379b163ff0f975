#include "netboot/TftpPacket.h"

#include <strings.h>
#include <algorithm>
#include <cstring>

#include "runtime/Log.h"

namespace vantrell {
namespace {

// The string at position, bounded by length; position moves past its zero byte.
std::string takeString(const uint8_t* datagram, size_t length, size_t& position) {
    size_t start = position;
    while (position < length && datagram[position] != 0) {
        ++position;
    }
    std::string text(reinterpret_cast<const char*>(datagram) + start, position - start);
    if (position < length) {
        ++position;
    }
    return text;
}

// Decimal digits read as an unsigned number, held at limit; values past it need not be exact.
uint32_t parseDecimal(const std::string& text, uint32_t limit) {
    // Text that does not start with a digit gives 0, which both callers ignore as too small.
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Checked after each digit, so value cannot overflow however long the text is: "65464"
        // with limit 1468 stops at 6546 and gives 1468.
        if (value > limit) {
            return limit;
        }
    }
    return static_cast<uint32_t>(value);
}

// Copies the text with its zero byte and returns where the next string starts: "tsize" put at 2
// returns 8.
size_t putString(uint8_t* packet, size_t position, const std::string& text) {
    std::memcpy(packet + position, text.c_str(), text.size() + 1);
    return position + text.size() + 1;
}

}  // namespace

uint16_t readNetwork16(const uint8_t* data) {
    return static_cast<uint16_t>((data[0] << 8) | data[1]);
}

void writeNetwork16(uint8_t* data, uint16_t value) {
    data[0] = static_cast<uint8_t>(value >> 8);
    data[1] = static_cast<uint8_t>(value & 0xFF);
}

TftpReadRequest parseReadRequest(const uint8_t* datagram, size_t length) {
    TftpReadRequest request;
    size_t position = 2;
    request.fileName = takeString(datagram, length, position);
    request.mode = takeString(datagram, length, position);
    // Each round consumes at least one byte, so the loop ends; a last name without a value gets an
    // empty one.
    while (position < length) {
        std::string name = takeString(datagram, length, position);
        std::string value = takeString(datagram, length, position);
        request.options.emplace_back(std::move(name), std::move(value));
    }
    return request;
}

TftpOptions negotiateOptions(const TftpReadRequest& request) {
    TftpOptions options;
    // When an option is repeated, the last acceptable value wins: blksize 1024 followed by blksize
    // 4 stays 1024.
    for (const auto& [name, value] : request.options) {
        if (strcasecmp(name.c_str(), "tsize") == 0) {
            options.tsizeRequested = true;
        } else if (strcasecmp(name.c_str(), "blksize") == 0) {
            uint32_t size = parseDecimal(value, tftp::kMaxBlockSize);
            // A block size of 0 would never end a transfer; RFC 2348 allows 8 and up.
            if (size >= tftp::kMinBlockSize) {
                options.blksizeRequested = true;
                options.blockSize = size;
                logLine("blksize " + std::to_string(size));
            }
        } else if (strcasecmp(name.c_str(), "windowsize") == 0) {
            uint32_t window = parseDecimal(value, tftp::kMaxWindowSize);
            if (window >= 1) {
                options.windowsizeRequested = true;
                options.windowSize = window;
                logLine("windowsize " + std::to_string(window));
            }
        }
    }
    return options;
}

size_t buildOptionAck(uint8_t* packet, const TftpOptions& options, uint32_t size) {
    writeNetwork16(packet, tftp::kOptionAck);
    size_t position = 2;
    if (options.tsizeRequested && size != 0) {
        position = putString(packet, position, "tsize");
        position = putString(packet, position, std::to_string(size));
    }
    if (options.blksizeRequested) {
        position = putString(packet, position, "blksize");
        // The accepted value goes back, not the one asked for: a client that wanted 65464 reads
        // 1468 here.
        position = putString(packet, position, std::to_string(options.blockSize));
    }
    if (options.windowsizeRequested) {
        position = putString(packet, position, "windowsize");
        position = putString(packet, position, std::to_string(options.windowSize));
    }
    return position;
}

// With 512-byte blocks, 1000 bytes take 2 blocks, 1024 take 3 and an empty payload takes 1.
// blockSize must not be 0.
uint32_t blockCount(uint32_t size, uint32_t blockSize) {
    return size / blockSize + 1;
}

size_t buildDataPacket(uint8_t* packet, const uint8_t* payload, uint32_t size, uint32_t blockSize,
                       uint32_t block) {
    writeNetwork16(packet, tftp::kData);
    // The wire number wraps, so block 65537 goes out as 1, while the offset below uses the full
    // number.
    writeNetwork16(packet + 2, static_cast<uint16_t>(block & 0xFFFF));
    uint64_t offset = static_cast<uint64_t>(block - 1) * blockSize;
    // For 1000 bytes in 512-byte blocks, block 2 starts at 512 and carries 488, making a 492-byte
    // packet.
    uint64_t bytes = offset >= size ? 0 : std::min<uint64_t>(blockSize, size - offset);
    if (bytes > 0) {
        std::memcpy(packet + 4, payload + offset, bytes);
    }
    return 4 + static_cast<size_t>(bytes);
}

size_t buildErrorPacket(uint8_t* packet, uint16_t code, const std::string& text) {
    writeNetwork16(packet, tftp::kError);
    writeNetwork16(packet + 2, code);
    size_t length = std::min(text.size(), tftp::kPacketSize - 5);
    std::memcpy(packet + 4, text.data(), length);
    packet[4 + length] = 0;
    return 5 + length;
}

}  // namespace vantrell
