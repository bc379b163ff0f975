#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "targets/Target.h"

namespace vantrell {

// The payload split at every "\n" into exactly eight lines: empty lines between separators
// count, a final "\n" starts no further line, lines beyond the eighth are dropped and missing
// ones are empty.
std::vector<std::string> splitAnnouncementLines(std::string_view payload);

// A fresh router record from a broadcast of source, announced at nowMicros: isRouter 1, status
// Ready, keepBranding 1, notProtected 1, everything else empty or zero.
Target freshRouterTarget(const MacAddress& source, uint64_t nowMicros);

// The record of a "DSCV" announcement (lines 2 to 8 filled in over freshRouterTarget), or
// nothing when the payload is no announcement or names an unknown architecture.
std::optional<Target> parseAnnouncement(const uint8_t* payload, size_t length,
                                        const MacAddress& source, uint64_t nowMicros);

}  // namespace vantrell
