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

std::optional<uint8_t> DriveTable::indexOf(const std::string& path) {
    auto it = std::find_if(m_entries.begin(), m_entries.end(),
                           [&](const Entry& entry) { return entry.path == path; });
    if (it != m_entries.end()) {
        if (it->free) {
            it->free = false;
            m_freed.erase(std::find(m_freed.begin(), m_freed.end(), it - m_entries.begin()));
        }
        return static_cast<uint8_t>(it - m_entries.begin());
    }
    if (m_entries.size() < kMaxDrives) {
        m_entries.push_back({path});
        return static_cast<uint8_t>(m_entries.size() - 1);
    }
    if (m_freed.empty()) {
        logLine("too many drives, not listed: " + path);
        return std::nullopt;
    }
    uint8_t index = m_freed.front();
    m_freed.pop_front();
    m_entries[index] = {path};
    return index;
}

void DriveTable::freeGone(const std::vector<DriveInfo>& found) {
    for (size_t i = 0; i < m_entries.size(); ++i) {
        Entry& entry = m_entries[i];
        if (entry.listed && !entry.added && !entry.free &&
            std::none_of(found.begin(), found.end(),
                         [&](const DriveInfo& info) { return info.device == entry.path; })) {
            entry.free = true;
            m_freed.push_back(static_cast<uint8_t>(i));
        }
    }
}

std::vector<Target> DriveTable::listDrives() {
    std::vector<DriveInfo> found = listDriveInfo(m_source);
    ScopedLock lock(m_mutex);
    freeGone(found);
    std::vector<Target> drives;
    for (const DriveInfo& info : found) {
        if (std::optional<uint8_t> index = indexOf(info.device)) {
            m_entries[*index].listed = true;
            drives.push_back(
                driveTarget(info.device, *index, info.removable ? kDriveRemovable : kDriveFixed));
        }
    }
    drives.insert(drives.end(), m_added.begin(), m_added.end());
    return drives;
}

std::optional<Target> DriveTable::addDevice(const std::string& path, uint32_t driveType) {
    ScopedLock lock(m_mutex);
    for (const Target& added : m_added) {
        if (added.label == path) {
            return added;
        }
    }
    std::optional<uint8_t> index = indexOf(path);
    if (!index) {
        return std::nullopt;
    }
    m_entries[*index].added = true;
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
    if (mac.bytes[5] >= m_entries.size() || m_entries[mac.bytes[5]].free) {
        return std::nullopt;
    }
    return m_entries[mac.bytes[5]].path;
}

}  // namespace vantrell
