#pragma once

#include <optional>
#include <string>
#include <vector>

#include "localdisk/BlockTopology.h"
#include "localdisk/DriveListing.h"
#include "runtime/Sync.h"
#include "targets/Target.h"

namespace vantrell {

// Drive types of a drive Target.
inline constexpr uint32_t kDriveRemovable = 2;
inline constexpr uint32_t kDriveFixed = 3;

// The process's drives. Each drive Target carries the made-up address FF:FF:FF:FF:FF:nn, where
// nn is the drive's entry in this table; the install job maps the address back to the device
// here. Entries are never reused, so an address keeps naming the same device.
class DriveTable {
public:
    static DriveTable& instance();

    // Where the listing reads the machine from (tests and the window tests describe their own).
    void setSource(const DriveSource& source);
    DriveSource source() const;

    // The candidate disks as drive Targets, then the added devices, in that order.
    std::vector<Target> listDrives();

    // Adds a drive backed by the given path, a disk image file or a device, and returns its
    // Target (the same one again for a path added before). The command line installs onto image
    // files this way, and the window tests inject a drive backed by an image. The caller decides
    // that the path may be written; the job still refuses a device in use.
    std::optional<Target> addDevice(const std::string& path, uint32_t driveType = kDriveFixed);

    // The device of a drive address; nothing for an address this table never gave out.
    std::optional<std::string> devicePath(const MacAddress& mac) const;

    // Forgets every entry (tests only).
    void clear();

private:
    DriveTable() : m_source(DriveSource::forThisProcess()) {}
    std::optional<uint8_t> indexOf(const std::string& path);

    mutable Mutex m_mutex;
    DriveSource m_source;
    std::vector<std::string> m_paths;  // indexed by the address's last byte
    std::vector<Target> m_added;
};

// The drive Target for a device path at a table index.
Target driveTarget(const std::string& label, uint8_t index, uint32_t driveType);

// DriveTable::instance().listDrives().
std::vector<Target> listDrives();

}  // namespace vantrell
