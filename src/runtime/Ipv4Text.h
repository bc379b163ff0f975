#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrell {

// The text form of IPv4 addresses, one rule for every field, option and setting that takes one:
// four decimal parts of 0 to 255 without leading zeros ("010" is octal to some readers and
// decimal to others), nothing before or after. Addresses are in network byte order, as the
// settings store holds them.

// "a.b.c.d", most significant octet first.
std::string dottedQuad(uint32_t networkOrderAddress);

// The address "a.b.c.d" names; nothing for any other text.
std::optional<uint32_t> parseDottedQuad(std::string_view text);

// As parseDottedQuad, refusing 255.255.255.255 as well: the broadcast address is no router's
// or client's.
std::optional<uint32_t> parseHostAddress(std::string_view text);

}  // namespace vantrell
