/*
 * Gives device paths one-byte indexes and builds drive Targets whose address leads back to the
 * path. A path's position in m_paths is its index, so that vector only grows and keeps its order.
 * Listed disks and added devices draw on the same 256 entries, under one mutex.
 */
#include "localdisk/DriveTable.h"

#include <algorithm>

#include "runtime/Log.h"

namespace vantrell {
namespace {
constexpr size_t kMaxDrives = 256;  // one address byte
}

Target driveTarget(const std::string& label, uint8_t index, uint32_t driveType) {
    Target drive;
    drive.isRouter = 0;
    drive.arch = 1;
    drive.label = label;
    // Index 3 gives FF:FF:FF:FF:FF:03, from which devicePath reads m_paths[3].
    drive.mac.bytes = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, index};
    drive.driveType = driveType;
    drive.status = static_cast<uint32_t>(TargetStatus::Ready);
    drive.notProtected = 0;
    return drive;
}

// The caller holds m_mutex. A known path gets its old index even when the table is full; only a
// new one is then turned away.
std::optional<uint8_t> DriveTable::indexOf(const std::string& path) {
    auto it = std::find(m_paths.begin(), m_paths.end(), path);
    if (it != m_paths.end()) {
        return static_cast<uint8_t>(it - m_paths.begin());
    }
    if (m_paths.size() >= kMaxDrives) {
        logLine("too many drives, not listed: " + path);
        return std::nullopt;
    }
    m_paths.push_back(path);
    return static_cast<uint8_t>(m_paths.size() - 1);
}

std::vector<Target> DriveTable::listDrives() {
    // The machine is read before the lock is taken, so a slow listing does not hold up address
    // lookups.
    std::vector<DriveInfo> found = listDriveInfo(m_source);
    ScopedLock lock(m_mutex);
    std::vector<Target> drives;
    for (const DriveInfo& info : found) {
        if (std::optional<uint8_t> index = indexOf(info.device)) {
            drives.push_back(
                driveTarget(info.device, *index, info.removable ? kDriveRemovable : kDriveFixed));
        }
    }
    drives.insert(drives.end(), m_added.begin(), m_added.end());
    return drives;
}

std::optional<Target> DriveTable::addDevice(const std::string& path, uint32_t driveType) {
    ScopedLock lock(m_mutex);
    // A repeated path returns the stored Target, so the drive type of the first call stands.
    for (const Target& added : m_added) {
        if (added.label == path) {
            return added;
        }
    }
    std::optional<uint8_t> index = indexOf(path);
    if (!index) {
        return std::nullopt;
    }
    m_added.push_back(driveTarget(path, *index, driveType));
    return m_added.back();
}

std::optional<std::string> DriveTable::devicePath(const MacAddress& mac) const {
    for (size_t i = 0; i < 5; ++i) {
        if (mac.bytes[i] != 0xFF) {
            return std::nullopt;
        }
    }
    ScopedLock lock(m_mutex);
    if (mac.bytes[5] >= m_paths.size()) {
        return std::nullopt;
    }
    return m_paths[mac.bytes[5]];
}

}  // namespace vantrell
