#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "packages/Version.h"
#include "runtime/Settings.h"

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
    uint64_t progressTotal = 0;
    uint64_t progressDone = 0;
    std::string statusText;
    // The file being sent, from 1, of fileCount; 0 before the first.
    uint32_t fileNumber = 0;
    uint32_t fileCount = 0;
    // The speed over the last seconds; 0 while nothing is being sent.
    uint32_t bytesPerSecond = 0;
    // While the install waits for the router's answer (the offer, the transfer): the whole
    // seconds since the router last answered; 0 otherwise.
    uint32_t silentSeconds = 0;
};

// progressDone as a whole percentage of progressTotal, rounded down; 0 when the total is 0.
int progressPercent(uint64_t done, uint64_t total);

// What an install's progress adds to its status line: "File 2 of 5, 1.4 MB/s, 0:12 left", or
// as much of it as is known; empty before the first file.
std::string progressDetail(const InstallProgress& progress);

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
    uint64_t progressTotal = 0;  // bytes: packages of more than 4 GiB in all fit
    uint64_t progressDone = 0;
    std::string statusText;
    uint32_t fileNumber = 0;
    uint32_t fileCount = 0;
    uint32_t bytesPerSecond = 0;
    uint32_t silentSeconds = 0;
};

// The progress part of a target, as its install last reported it.
InstallProgress progressOf(const Target& target);

}  // namespace vantrell
