/*
 * Converts hardware addresses to and from text and steps through consecutive addresses, with no
 * state kept between calls.
 */
#include "Wire.h"

#include <cstdio>

namespace routersim {

std::string macText(const Mac& m) {
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4],
                  m[5]);
    return text;
}

// The length test comes first, so the fixed offsets below stay inside the text: byte i has its
// digits at 3i and 3i+1.
std::optional<Mac> parseMac(std::string_view text) {
    if (text.size() != 17) {
        return std::nullopt;
    }
    Mac m{};
    for (int i = 0; i < 6; ++i) {
        if (i > 0 && text[size_t(3 * i - 1)] != ':') {
            return std::nullopt;
        }
        int value = 0;
        for (int j = 0; j < 2; ++j) {
            char c = text[size_t(3 * i + j)];
            int digit = (c >= '0' && c <= '9')   ? c - '0'
                        : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                        : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                 : -1;
            if (digit < 0) {
                return std::nullopt;
            }
            value = value * 16 + digit;
        }
        m[size_t(i)] = uint8_t(value);
    }
    return m;
}

// Works from the last byte up: adding 1 to a final FF gives 0x100, so 00 is stored and 1 moves
// left. A carry out of the first byte is dropped.
Mac macPlus(Mac m, uint32_t n) {
    uint64_t carry = n;
    for (int i = 5; i >= 0 && carry != 0; --i) {
        uint64_t sum = m[size_t(i)] + (carry & 0xff);
        m[size_t(i)] = uint8_t(sum);
        carry = (carry >> 8) + (sum >> 8);
    }
    return m;
}

}  // namespace routersim
