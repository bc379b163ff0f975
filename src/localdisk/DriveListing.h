#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "localdisk/BlockTopology.h"

namespace vantrell {

// A whole disk that may be installed onto.
struct DriveInfo {
    std::string name;    // "sdb"
    std::string device;  // "/dev/sdb"
    std::string model;   // vendor and model as the kernel reports them; may be empty
    uint64_t sizeBytes = 0;
    bool removable = false;
};

// The candidate disks of the machine the source describes, in listing order. Never listed:
// loop, ram, zram, optical, floppy, network, md and device-mapper devices, disks without a
// medium, and every disk that holds the running system (a mounted /, /boot or /usr, or active
// swap, on the disk itself, a partition of it or a device stacked on them).
std::vector<DriveInfo> listDriveInfo(const DriveSource& source);

// The names of the disks that hold the running system.
std::vector<std::string> systemDisks(const DriveSource& source);

// Why a device may not be written now; empty when it is free. A block device is in use while
// any filesystem on it (or on a partition, or on a device stacked on them) is mounted, any of
// them is active swap, or a stacked device holds it. A regular file (a disk image) is never in
// use. A block device the kernel does not know, or one it refuses to open exclusively for any
// reason, counts as in use.
std::string deviceInUse(const std::string& path, const DriveSource& source);

}  // namespace vantrell
