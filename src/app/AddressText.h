#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace vantrell {

// Dotted-form conversion by the platform's inet_addr rules. Nothing when the text does not
// convert, which includes 255.255.255.255: it converts to the error value itself.
std::optional<uint32_t> parseAddressText(const QString& text);

// As parseAddressText, with 0 for a text that does not convert.
uint32_t addressFromText(const QString& text);

// The prefix field's number by atoi rules; values above 32, negative ones included, become 32.
uint32_t prefixFromText(const QString& text);

// The dotted form of an address in network byte order; empty for 0 when emptyForZero.
QString addressToText(uint32_t address, bool emptyForZero);

}  // namespace vantrell
