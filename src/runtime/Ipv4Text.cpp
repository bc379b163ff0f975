#include "runtime/Ipv4Text.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace vantrell {

std::string dottedQuad(uint32_t networkOrderAddress) {
    in_addr address{};
    address.s_addr = networkOrderAddress;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

std::optional<uint32_t> parseDottedQuad(std::string_view text) {
    // inet_pton reads up to the first zero byte; one inside the text would hide what follows.
    if (text.size() >= INET_ADDRSTRLEN || text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    in_addr address{};
    if (inet_pton(AF_INET, std::string(text).c_str(), &address) != 1) {
        return std::nullopt;
    }
    return address.s_addr;
}

std::optional<uint32_t> parseHostAddress(std::string_view text) {
    std::optional<uint32_t> address = parseDottedQuad(text);
    if (address && *address == INADDR_BROADCAST) {
        return std::nullopt;
    }
    return address;
}

}  // namespace vantrell
