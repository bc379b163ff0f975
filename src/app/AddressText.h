#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace vantrell {

// The address a field's dotted text names (parseHostAddress). Nothing for any other text and
// for 255.255.255.255, which is no router's or client's.
std::optional<uint32_t> parseAddressText(const QString& text);

// As parseAddressText, with 0 for a text that does not convert.
uint32_t addressFromText(const QString& text);

// The prefix field's number by atoi rules; values above 32, negative ones included, become 32.
uint32_t prefixFromText(const QString& text);

// The dotted form of an address in network byte order; empty for 0 when emptyForZero.
QString addressToText(uint32_t address, bool emptyForZero);

}  // namespace vantrell
