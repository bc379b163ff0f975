#include "netboot/ClientRange.h"

#include <algorithm>

#include "runtime/Ipv4Text.h"

namespace vantrell {

uint32_t clientCountFor(uint32_t first, uint32_t count) {
    uint64_t room = 0xFFFFFFFFull - ntohl(first);  // the broadcast address stays out
    return static_cast<uint32_t>(std::clamp<uint64_t>(
        count, 1, std::max<uint64_t>(1, std::min<uint64_t>(room, ClientRange::kMaxCount))));
}

std::optional<ClientRange> parseClientRange(const std::string& text) {
    size_t dash = text.find('-');
    std::optional<uint32_t> first = parseDottedQuad(text.substr(0, dash));
    if (!first) {
        return std::nullopt;
    }
    ClientRange range;
    range.first = *first;
    if (dash == std::string::npos) {
        return range;
    }
    std::optional<uint32_t> last = parseDottedQuad(text.substr(dash + 1));
    // The order test runs first so the unsigned difference cannot wrap; a difference of 255, which
    // is 256 addresses, still passes.
    if (!last || ntohl(*last) < ntohl(*first) ||
        ntohl(*last) - ntohl(*first) >= ClientRange::kMaxCount) {
        return std::nullopt;
    }
    range.count = ntohl(*last) - ntohl(*first) + 1;
    return range;
}

std::string clientRangeText(const ClientRange& range) {
    if (range.count <= 1) {
        return dottedQuad(range.first);
    }
    return dottedQuad(range.first) + "-" + dottedQuad(range.at(range.count - 1));
}

}  // namespace vantrell
