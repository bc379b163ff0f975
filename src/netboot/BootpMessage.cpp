#include "netboot/BootpMessage.h"

#include <algorithm>
#include <cstring>

#include "bootimages/BootImageStore.h"
#include "runtime/Format.h"
#include "runtime/Log.h"

namespace vantrell {

bool isValidBootpRequest(const uint8_t* message, size_t length) {
    // Must come first: it keeps the fixed-offset reads below inside the message.
    if (length < bootp::kOptions) {
        return false;
    }
    uint32_t clientAddress = 0;
    std::memcpy(&clientAddress, message + bootp::kCiaddr, sizeof clientAddress);
    return message[bootp::kOp] == 1 && message[bootp::kHtype] == 1 && message[bootp::kHlen] == 6 &&
           message[bootp::kHops] == 0 && clientAddress == 0;
}

HardwareAddress bootpClientMac(const uint8_t* message) {
    HardwareAddress address;
    std::memcpy(address.data(), message + bootp::kChaddr, address.size());
    return address;
}

std::string hardwareAddressText(const HardwareAddress& a) {
    return strprintf("%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
}

BootpOptions walkBootpOptions(const uint8_t* message, size_t length) {
    BootpOptions found;
    size_t position = bootp::kOptions;
    while (position < length) {
        uint8_t code = message[position];
        if (code == bootp::kOptionPad) {
            ++position;
            continue;
        }
        if (code == bootp::kOptionEnd || position + 1 >= length) {
            break;
        }
        size_t size = message[position + 1];
        const uint8_t* data = message + position + 2;
        // Stops before data past the message is read: with length 250, an option at 246 of size 4
        // would end at 252.
        if (position + 2 + size > length) {
            break;
        }
        if (code == bootp::kOptionClientArchitecture && size >= 2) {
            // An option 93 too short to hold one value is skipped rather than read past.
            found.hasArchitecture = true;
            // High byte first, so bytes 0 and 7 give 7; a later option 93 replaces an earlier one.
            found.architecture = (unsigned{data[0]} << 8) | data[1];
            logLine("client system arch: " + std::to_string(found.architecture));
        } else if (code == bootp::kOptionVendorClass) {
            found.hasVendorClass = true;
            found.vendorClassImage = classifyVendorClass(data, size);
        }
        position += 2 + size;
    }
    return found;
}

uint16_t bootFileSizeBlocks(uint32_t imageSize) {
    // The limit is applied in 32 bits, before the cast could wrap: 1000 bytes give 2, 1024 give 3,
    // and 33553408 or more give 65535.
    return static_cast<uint16_t>(std::min<uint32_t>((imageSize >> 9) + 1, 0xFFFF));
}

size_t buildBootpReply(uint8_t* message, const BootpReplyFields& fields) {
    // Header bytes not written here go back as the client sent them.
    message[bootp::kOp] = 2;
    std::memcpy(message + bootp::kYiaddr, &fields.clientAddress, 4);
    std::memcpy(message + bootp::kSiaddr, &fields.serverAddress, 4);
    size_t position = bootp::kOptions;
    if (fields.pxe) {
        std::memset(message + bootp::kFile, 0, bootp::kFileSize);
        // One byte of the zeroed field stays free, so a cut name still ends in a zero.
        size_t nameLength = std::min(std::strlen(fields.bootFileName), bootp::kFileSize - 1);
        std::memcpy(message + bootp::kFile, fields.bootFileName, nameLength);

        uint16_t blocks = bootFileSizeBlocks(fields.imageSize);
        message[position++] = bootp::kOptionBootFileSize;
        message[position++] = 2;
        message[position++] = static_cast<uint8_t>(blocks >> 8);
        message[position++] = static_cast<uint8_t>(blocks & 0xFF);

        message[position++] = bootp::kOptionSubnetMask;
        message[position++] = 4;
        std::memcpy(message + position, &fields.netmask, 4);
        position += 4;
    }
    message[position++] = bootp::kOptionEnd;
    return position;
}

}  // namespace vantrell
