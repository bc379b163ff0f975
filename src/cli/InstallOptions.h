#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "install/InstallerService.h"
#include "targets/Target.h"

namespace vantrell::cli {

inline constexpr const char* kInstallCommandName = "install";

// The choices of vantrell-cli install, as its command line gives them.
struct InstallOptions {
    std::string directory;
    std::vector<std::string> files;  // clicks on the package list, in order
    uint32_t ipAddress = 0;
    uint32_t prefixLength = 0;
    uint32_t gateway = 0;
    uint32_t addressStep = 0;  // 0: every router gets ipAddress
    std::string recordPath;
    uint32_t baudRate = 0;
    bool keepConfig = false;
    bool defaultConfig = false;
    bool removeBranding = false;
    std::string scriptPath;
    std::optional<uint32_t> clientAddress;
    std::string interfaceName;  // --interface: the segment served; empty: picked by address
    std::set<MacAddress> macs;
    bool reboot = true;
    unsigned long count = 0;
    size_t maxRouters = kDefaultMaxInstalls;
    bool json = false;
    bool netboot = false;
};

// Parses the arguments; nothing after a usage error has been written (exitCode says so).
std::optional<InstallOptions> parseInstallOptions(const std::vector<std::string>& args,
                                                  int& exitCode);

}  // namespace vantrell::cli
