/*
 * Converts IPv4 addresses and prefix lengths between field text and numbers, with addresses in
 * network byte order both ways. A failed address parse becomes 0 in addressFromText.
 */
#include "app/AddressText.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>

namespace vantrell {

std::optional<uint32_t> parseAddressText(const QString& text) {
    QByteArray bytes = text.toLatin1();
    // inet_addr also accepts short forms: "10.1" becomes 10.0.0.1.
    in_addr_t address = inet_addr(bytes.constData());
    if (address == INADDR_NONE) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(address);
}

uint32_t addressFromText(const QString& text) {
    return parseAddressText(text).value_or(0);
}

uint32_t prefixFromText(const QString& text) {
    QByteArray bytes = text.toLatin1();
    // atoi rules: leading blanks, a sign, then digits; 0 without digits. strtol gives the same
    // without atoi's undefined overflow.
    long value = std::strtol(bytes.constData(), nullptr, 10);
    auto prefix = static_cast<uint32_t>(value);
    // The test uses the signed value, so -1 and 33 both become 32, while text without digits stays
    // 0.
    if (value < 0 || value > 32) {
        prefix = 32;
    }
    return prefix;
}

QString addressToText(uint32_t address, bool emptyForZero) {
    if (address == 0 && emptyForZero) {
        return QString();
    }
    in_addr in{};
    in.s_addr = address;
    char buffer[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &in, buffer, sizeof buffer);
    return QString::fromLatin1(buffer);
}

}  // namespace vantrell
