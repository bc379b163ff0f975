// Keeps a window test's settings, install record and runtime files out of the user's home.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "localdisk/DriveTable.h"

namespace vantrell::test {

// Points the settings store and the install record at config, the locks, sockets and status
// files at runtime.
inline void useOwnUserDirectories(const std::string& config, const std::string& runtime) {
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_DATA_HOME", config.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("VANTRELL_STATUS_DIR", (runtime + "/vantrell-status").c_str(), 1);
}

// A drive table that lists none of this machine's disks: its sysfs is an empty directory.
inline std::shared_ptr<DriveTable> noDrives(const std::string& emptyDirectory) {
    DriveSource none;
    none.sysfsRoot = emptyDirectory;
    return std::make_shared<DriveTable>(none);
}

}  // namespace vantrell::test
