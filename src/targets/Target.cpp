#include "targets/Target.h"

#include <cstdio>

namespace vantrell {

bool MacAddress::isZero() const {
    for (uint8_t b : bytes) {
        if (b != 0) {
            return false;
        }
    }
    return true;
}

std::string MacAddress::toString() const {
    char text[18];
    snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", bytes[0], bytes[1], bytes[2],
             bytes[3], bytes[4], bytes[5]);
    return text;
}

std::optional<MacAddress> MacAddress::parse(const std::string& text) {
    if (text.size() != 17) {
        return std::nullopt;
    }
    MacAddress mac;
    for (size_t i = 0; i < 6; ++i) {
        if (i > 0 && text[i * 3 - 1] != ':') {
            return std::nullopt;
        }
        unsigned value = 0;
        for (size_t j = 0; j < 2; ++j) {
            char c = text[i * 3 + j];
            value <<= 4;
            if (c >= '0' && c <= '9') {
                value |= static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                value |= static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                value |= static_cast<unsigned>(c - 'A' + 10);
            } else {
                return std::nullopt;
            }
        }
        mac.bytes[i] = static_cast<uint8_t>(value);
    }
    return mac;
}

const char* statusText(TargetStatus status) {
    switch (status) {
        case TargetStatus::Ready:
            return "Ready";
        case TargetStatus::Done:
            return "OK";
        case TargetStatus::Failed:
            return "Failed";
        case TargetStatus::Installing:
            return "Installing";
        case TargetStatus::WaitingReboot:
            return "Waiting reboot";
        case TargetStatus::Absent:
            break;
    }
    return "";
}

}  // namespace vantrell
