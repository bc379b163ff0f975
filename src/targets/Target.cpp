#include "targets/Target.h"

#include <cstdio>

#include "runtime/TransferRate.h"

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
    // 17 characters and the terminating zero.
    char text[18];
    snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", bytes[0], bytes[1], bytes[2],
             bytes[3], bytes[4], bytes[5]);
    return text;
}

std::optional<MacAddress> MacAddress::parse(const std::string& text) {
    // Six pairs and five colons make 17. With the length fixed, the highest index read below is 5
    // * 3 + 1 = 16.
    if (text.size() != 17) {
        return std::nullopt;
    }
    MacAddress mac;
    for (size_t i = 0; i < 6; ++i) {
        // Pair i starts at i * 3, so the colons sit at 2, 5, 8, 11 and 14.
        if (i > 0 && text[i * 3 - 1] != ':') {
            return std::nullopt;
        }
        unsigned value = 0;
        for (size_t j = 0; j < 2; ++j) {
            char c = text[i * 3 + j];
            // The first digit moves up to make room for the second: "4C" gives 4, then 0x40 | 0xC
            // = 0x4C.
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
        // Shares the empty text with numbers outside the enum, which progressOf can produce
        // because it casts without a check.
        case TargetStatus::Absent:
            break;
    }
    return "";
}

int progressPercent(uint64_t done, uint64_t total) {
    if (total == 0) {
        return 0;
    }
    // Whole parts first, so that no product overflows for any size a disk has.
    return static_cast<int>(done / total * 100 + done % total * 100 / total);
}

namespace {

std::string speedText(uint32_t bytesPerSecond) {
    char text[32];
    if (bytesPerSecond >= 1'000'000) {
        snprintf(text, sizeof text, "%.1f MB/s", bytesPerSecond / 1e6);
    } else if (bytesPerSecond >= 1000) {
        // Integer division cuts rather than rounds: 999,999 shows as 999 kB/s.
        snprintf(text, sizeof text, "%u kB/s", bytesPerSecond / 1000);
    } else {
        snprintf(text, sizeof text, "%u B/s", bytesPerSecond);
    }
    return text;
}

std::string durationText(uint64_t seconds) {
    char text[32];
    if (seconds >= 3600) {
        // 3725 seconds become 1:02:05; below an hour, 65 seconds become 1:05.
        snprintf(text, sizeof text, "%llu:%02u:%02u",
                 static_cast<unsigned long long>(seconds / 3600),
                 static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
    } else {
        snprintf(text, sizeof text, "%u:%02u", static_cast<unsigned>(seconds / 60),
                 static_cast<unsigned>(seconds % 60));
    }
    return text;
}

}  // namespace

std::string progressDetail(const InstallProgress& p) {
    if (p.fileNumber == 0 || p.fileCount == 0) {
        return std::string();
    }
    std::string text =
        "File " + std::to_string(p.fileNumber) + " of " + std::to_string(p.fileCount);
    if (p.bytesPerSecond > 0) {
        // The subtraction is unsigned, so done beyond total must count as nothing remaining
        // instead of wrapping to a huge number.
        uint64_t remaining =
            p.progressTotal > p.progressDone ? p.progressTotal - p.progressDone : 0;
        text += ", " + speedText(p.bytesPerSecond) + ", " +
                durationText(secondsLeft(remaining, p.bytesPerSecond)) + " left";
    }
    return text;
}

InstallProgress progressOf(const Target& t) {
    InstallProgress p;
    p.status = static_cast<TargetStatus>(t.status);
    p.progressTotal = t.progressTotal;
    p.progressDone = t.progressDone;
    p.statusText = t.statusText;
    p.fileNumber = t.fileNumber;
    p.fileCount = t.fileCount;
    p.bytesPerSecond = t.bytesPerSecond;
    p.silentSeconds = t.silentSeconds;
    return p;
}

}  // namespace vantrell
