#include "app/AddressText.h"

#include <cstdlib>
#include <string_view>

#include "runtime/Ipv4Text.h"

namespace vantrell {

std::optional<uint32_t> parseAddressText(const QString& text) {
    // A character outside Latin-1 would turn into '?', which no address holds.
    QByteArray bytes = text.toLatin1();
    return parseHostAddress(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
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
    return QString::fromStdString(dottedQuad(address));
}

}  // namespace vantrell
