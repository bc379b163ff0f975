#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "packages/Version.h"

namespace vantrell {

// A 6-byte hardware address in transmission order; orders byte by byte.
struct MacAddress {
    std::array<uint8_t, 6> bytes{};

    bool isZero() const;
    // "%02X:%02X:%02X:%02X:%02X:%02X"
    std::string toString() const;
    // Parses "XX:XX:XX:XX:XX:XX" (either case); nothing for any other text.
    static std::optional<MacAddress> parse(const std::string& text);

    auto operator<=>(const MacAddress&) const = default;
    bool operator==(const MacAddress&) const = default;
};

enum class TargetStatus : uint32_t {
    Absent = 0,
    Ready = 1,
    Done = 2,
    Failed = 3,
    Installing = 4,
    WaitingReboot = 5,
};

// The target list's text for a status: "", "Ready", "OK", "Failed", "Installing",
// "Waiting reboot".
const char* statusText(TargetStatus status);

// Progress as an install reports it.
struct InstallProgress {
    TargetStatus status = TargetStatus::Absent;
    uint32_t progressTotal = 0;
    uint32_t progressDone = 0;
    std::string statusText;
};

// One install target, a router or a local drive, and the job record of its install. A value:
// every hand-over copies it whole.
struct Target {
    uint8_t isRouter = 0;
    uint32_t arch = 0;
    std::string label;
    MacAddress mac;
    Version minVersion = 0;
    Version installerVersion = 0;
    std::string extraText1;
    std::string extraText2;
    uint8_t keepConfig = 0;
    uint32_t ipAddress = 0;  // network byte order
    uint32_t prefixLength = 0;
    uint32_t gateway = 0;  // network byte order
    uint8_t keepBranding = 0;
    uint8_t hasBranding = 0;
    uint8_t notProtected = 1;
    uint32_t driveType = 0;
    uint32_t baudRate = 0;
    uint8_t applyDefaultConfig = 0;
    uint8_t useScript = 0;
    std::string scriptPath;
    std::string packageSetName;
    std::string packageDir;
    std::vector<std::string> packages;
    uint64_t lastSeen = 0;
    uint32_t status = static_cast<uint32_t>(TargetStatus::Absent);
    uint32_t progressTotal = 0;
    uint32_t progressDone = 0;
    std::string statusText;
};

}  // namespace vantrell
