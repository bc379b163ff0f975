#pragma once

#include <deque>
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

// The drives of a program, held by its owner of the drives (the window's services, a command).
// Each drive Target carries the made-up address FF:FF:FF:FF:FF:nn, where nn is the drive's entry
// in this table; the install job maps the address back to the device here. A listed disk that a
// later listing no longer finds (unplugged) frees its entry: its address then names no device,
// and it comes back with the same address while no other drive has taken the entry. Freed
// entries go to new drives only when no unused one is left, the longest freed first, so that
// drives plugged and pulled one after another are listed however many come.
class DriveTable {
public:
    // The listing reads the machine from source (tests describe a machine of their own).
    explicit DriveTable(DriveSource source = DriveSource::forThisProcess())
        : m_source(std::move(source)) {}
    DriveTable(const DriveTable&) = delete;
    DriveTable& operator=(const DriveTable&) = delete;

    const DriveSource& source() const { return m_source; }

    // The candidate disks as drive Targets, then the added devices, in that order.
    std::vector<Target> listDrives();

    // Adds a drive backed by the given path, a disk image file or a device, and returns its
    // Target (the same one again for a path added before). The command line installs onto image
    // files this way, and the window tests inject a drive backed by an image. The caller decides
    // that the path may be written; the job still refuses a device in use.
    std::optional<Target> addDevice(const std::string& path, uint32_t driveType = kDriveFixed);

    // The device of a drive address; nothing for an address this table never gave out.
    std::optional<std::string> devicePath(const MacAddress& mac) const;

private:
    std::optional<uint8_t> indexOf(const std::string& path);
    // Frees the entries of listed disks that are not among the paths found now.
    void freeGone(const std::vector<DriveInfo>& found);

    struct Entry {
        std::string path;
        bool listed = false;  // found by a listing
        bool added = false;   // added by path: never freed
        bool free = false;
    };
    mutable Mutex m_mutex;
    const DriveSource m_source;
    std::vector<Entry> m_entries;  // indexed by the address's last byte
    std::deque<uint8_t> m_freed;   // in the order they were freed
    std::vector<Target> m_added;
};

// The drive Target for a device path at a table index.
Target driveTarget(const std::string& label, uint8_t index, uint32_t driveType);

}  // namespace vantrell
