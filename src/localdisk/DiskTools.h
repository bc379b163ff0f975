#pragma once

#include <cstdint>
#include <string>

namespace vantrell {

// The programs disk preparation runs, and the format step's time limit. Names without a slash
// are searched in PATH. Tests put programs of their own in place to provoke failures.
struct DiskTools {
    std::string formatter = "mkfs.fat";
    std::string bootInstaller = "syslinux";
    std::string copier = "mcopy";
    uint32_t formatTimeLimitMs = 300000;  // five minutes
};

// The process's tools.
DiskTools diskTools();
void setDiskTools(const DiskTools& tools);

}  // namespace vantrell
