#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantrell {

// The programs disk preparation runs, and the format step's time limit. Names without a slash
// are searched in PATH. The jobs' owner hands them down; tests put programs of their own in
// place to provoke failures.
struct DiskTools {
    std::string formatter = "mkfs.fat";
    std::string bootInstaller = "syslinux";
    std::string copier = "mcopy";
    uint32_t formatTimeLimitMs = 300000;  // five minutes
};

// A path as the tools are given it: one they cannot mistake for an option, nor mtools for one of
// its drive names ("a:file").
std::string toolPath(const std::string& path);

// The environment entries of every program that reads or writes a volume through mtools (the
// copier, and the boot loader installer). mtools checks a volume's geometry against the
// device's; a volume that covers a whole device may not match, and the check says nothing about
// the files.
std::vector<std::string> mtoolsEnvironment();

}  // namespace vantrell
