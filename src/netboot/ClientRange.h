#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/Settings.h"

namespace vantrell {

// The client addresses the boot server hands out: count addresses from first upwards (network
// order, as the settings store holds them). A count of 1 is the single client address.
struct ClientRange {
    // As many as the "PXE Client Count" setting takes.
    static constexpr auto kMaxCount = static_cast<uint32_t>(setting::kPxeClientCount.highest);

    uint32_t first = 0;
    uint32_t count = 1;

    // The address at index (0 is first).
    uint32_t at(uint32_t index) const { return htonl(ntohl(first) + index); }
    // The index of address within the range, or nothing when it lies outside.
    std::optional<uint32_t> indexOf(uint32_t address) const {
        uint32_t offset = ntohl(address) - ntohl(first);
        if (offset >= count) {
            return std::nullopt;
        }
        return offset;
    }
};

// The count a setting or a caller gives, held to 1 to kMaxCount, and to what fits below
// 255.255.255.255 after first.
uint32_t clientCountFor(uint32_t first, uint32_t count);

// "A.B.C.D" or "A.B.C.D-E.F.G.H" with the second not below the first and at most kMaxCount
// addresses; nothing for any other text.
std::optional<ClientRange> parseClientRange(const std::string& text);

// "A.B.C.D" for one address, "A.B.C.D-E.F.G.H" for several.
std::string clientRangeText(const ClientRange& range);

}  // namespace vantrell
