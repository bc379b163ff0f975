/*
 * Takes a snapshot of the block devices in a sysfs tree and answers which devices stand on a disk
 * and which ones mounts and swaps use. read fills the snapshot, and the lookups work on it; only
 * nameOfPath may also follow links on the running system. The mount and swap readers supply the
 * lists that devicesOf turns into kernel names, the same form family returns. Files and
 * directories that cannot be read give empty or shorter results instead of errors.
 */
#include "localdisk/BlockTopology.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vantrell {
namespace fs = std::filesystem;
namespace {

std::vector<std::string> entryNames(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code error;
    // The error_code forms keep a missing directory from throwing: it gives an empty list, and an
    // error midway ends the list with the names read so far.
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    return names;
}

// Mount tables escape blanks, tabs, newlines and backslashes as three octal digits.
std::string unescapeMountField(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // The bound lets an escape end exactly at the field's end. "a\040b" becomes "a b", since
        // octal 040 is 32, a blank; a backslash without three octal digits after it is copied as
        // it stands.
        if (field[i] == '\\' && i + 3 < field.size() &&
            std::all_of(field.begin() + static_cast<long>(i) + 1,
                        field.begin() + static_cast<long>(i) + 4,
                        [](char c) { return c >= '0' && c <= '7'; })) {
            out += static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Shorter names come first, so sdb precedes sdaa, which plain alphabetical order would put before
// it.
bool listingOrder(const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

}  // namespace

// Reads the first line only and trims blanks at both ends. A missing file gives an empty string,
// which the lookups by number and by mapper name treat as no value.
std::string readSysfsAttribute(const fs::path& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.back())) {
        text.pop_back();
    }
    size_t start = 0;
    while (start < text.size() && blank(text[start])) {
        ++start;
    }
    return text.substr(start);
}

std::vector<MountEntry> readMountInfo(const std::string& path) {
    std::vector<MountEntry> mounts;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;) {
            words.push_back(word);
        }
        // id parent major:minor root mount-point options [optional...] - type source options
        auto separator = std::find(words.begin(), words.end(), "-");
        // The optional fields vary in number, so the source is counted from the separator. "25 1
        // 8:2 / / rw shared:1 - ext4 /dev/sda2 rw" gives 8:2, "/" and "/dev/sda2". A line without
        // a separator has distance 0 and is skipped, which also keeps separator + 2 inside the
        // vector.
        if (words.size() < 6 || std::distance(separator, words.end()) < 3) {
            continue;
        }
        mounts.push_back(
            {words[2], unescapeMountField(words[4]), unescapeMountField(*(separator + 2))});
    }
    return mounts;
}

namespace {

// The paths of the swap table's entries whose type is, or (files false) is not, "file".
std::vector<std::string> readSwapEntries(const std::string& path, bool files) {
    std::vector<std::string> entries;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        std::string type;
        if (fields >> name >> type && (type == "file") == files) {
            entries.push_back(unescapeMountField(name));
        }
    }
    return entries;
}

}  // namespace

std::vector<std::string> readSwapDevices(const std::string& path) {
    return readSwapEntries(path, false);
}

std::vector<std::string> readSwapFiles(const std::string& path) {
    return readSwapEntries(path, true);
}

BlockTopology BlockTopology::read(const std::string& sysfsRoot) {
    BlockTopology topology;
    fs::path blockDir = fs::path(sysfsRoot) / "block";
    auto makeDevice = [](const std::string& name, const fs::path& dir, const std::string& disk) {
        Device device;
        device.name = name;
        device.sysPath = dir.string();
        device.number = readSysfsAttribute(dir / "dev");
        device.disk = disk;
        device.holders = entryNames(dir / "holders");
        device.mapperName = readSysfsAttribute(dir / "dm" / "name");
        return device;
    };
    for (const std::string& name : entryNames(blockDir)) {
        fs::path dir = blockDir / name;
        // A whole disk is entered as its own disk, so one comparison of the disk field finds it
        // together with its partitions.
        Device disk = makeDevice(name, dir, name);
        std::error_code error;
        // Sysfs lists block devices as links into its device tree, and the link's target tells a
        // virtual device from a physical one. The flag is left alone when the entry is not a link.
        if (fs::is_symlink(dir, error)) {
            disk.virtualDevice =
                fs::read_symlink(dir, error).string().find("devices/virtual/") != std::string::npos;
        }
        for (const std::string& child : entryNames(dir)) {
            // A disk's directory also holds entries such as queue and holders; the "partition"
            // attribute marks the real partitions.
            if (fs::exists(dir / child / "partition", error)) {
                topology.m_devices[child] = makeDevice(child, dir / child, name);
            }
        }
        topology.m_devices[name] = disk;
        topology.m_disks.push_back(name);
    }
    // Directory order is unspecified, so the names are sorted to give the same listing each time.
    std::sort(topology.m_disks.begin(), topology.m_disks.end(), listingOrder);
    return topology;
}

std::vector<std::string> BlockTopology::disks() const {
    return m_disks;
}

const BlockTopology::Device* BlockTopology::find(const std::string& name) const {
    auto it = m_devices.find(name);
    return it == m_devices.end() ? nullptr : &it->second;
}

// Walks upwards from the disk and its partitions through their holders. If sda1 is held by dm-0,
// the family of sda is sda, sda1 and dm-0, plus whatever holds dm-0. An unknown disk gives an
// empty set.
std::set<std::string> BlockTopology::family(const std::string& disk) const {
    std::set<std::string> members;
    std::vector<std::string> pending;
    for (const auto& [name, device] : m_devices) {
        if (device.disk == disk) {
            pending.push_back(name);
        }
    }
    while (!pending.empty()) {
        std::string name = pending.back();
        pending.pop_back();
        // A device can be reached twice, as an array built on two partitions of one disk is; the
        // second visit stops here, which also ends the walk if holders ever formed a loop.
        if (!members.insert(name).second) {
            continue;
        }
        // A holder absent from the snapshot stays in the result but leads no further.
        if (const Device* device = find(name)) {
            for (const std::string& holder : device->holders) {
                pending.push_back(holder);
                // A stacked device's own partitions (a partitioned md array) are stacked too.
                if (const Device* stacked = find(holder)) {
                    for (const auto& [childName, child] : m_devices) {
                        if (child.disk == stacked->name) {
                            pending.push_back(childName);
                        }
                    }
                }
            }
        }
    }
    return members;
}

bool BlockTopology::hasHolders(const std::string& disk) const {
    for (const std::string& name : family(disk)) {
        const Device* device = find(name);
        // family also returns stacked devices; the disk comparison limits the question to the disk
        // and its own partitions.
        if (device != nullptr && device->disk == disk && !device->holders.empty()) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> BlockTopology::nameOfNumber(const std::string& number) const {
    for (const auto& [name, device] : m_devices) {
        // Devices without a number are passed over, so an empty number matches nothing.
        if (!device.number.empty() && device.number == number) {
            return name;
        }
    }
    return std::nullopt;
}

std::string deviceNumberText(dev_t number) {
    // Gives the form of sysfs's dev attribute and of the mount table, such as "8:2", so that
    // numbers can be compared as text.
    return std::to_string(major(number)) + ":" + std::to_string(minor(number));
}

std::optional<std::string> BlockTopology::nameOfNumber(dev_t number) const {
    return nameOfNumber(deviceNumberText(number));
}

std::optional<std::string> BlockTopology::nameOfPath(const std::string& path) const {
    const std::string mapperPrefix = "/dev/mapper/";
    // Mapper names are looked up in the snapshot: "/dev/mapper/vg-root" gives dm-0 when dm-0
    // carries the name vg-root. An unlisted name ends the search here, without following links.
    if (path.rfind(mapperPrefix, 0) == 0) {
        std::string mapperName = path.substr(mapperPrefix.size());
        for (const auto& [name, device] : m_devices) {
            if (!device.mapperName.empty() && device.mapperName == mapperName) {
                return name;
            }
        }
        return std::nullopt;
    }
    if (path.rfind("/dev/", 0) != 0) {
        return std::nullopt;
    }
    std::string name = path.substr(5);
    if (find(name) != nullptr) {
        return name;
    }
    // /dev/<vg>/<lv> and /dev/disk/by-*/ links resolve on the running machine only.
    std::error_code error;
    fs::path target = fs::canonical(path, error);
    // The resolved path counts only if it lies under /dev/ and its last part is a device of the
    // snapshot.
    if (!error && target.string().rfind("/dev/", 0) == 0 &&
        find(target.filename().string()) != nullptr) {
        return target.filename().string();
    }
    return std::nullopt;
}

std::set<std::string> BlockTopology::devicesOf(const std::vector<MountEntry>& mounts,
                                               const std::vector<std::string>& swaps) const {
    // A set, because a mount found by both number and source would otherwise appear twice. A
    // partition is entered under its own name, not its disk's: 8:2 gives sda2.
    std::set<std::string> names;
    for (const MountEntry& mount : mounts) {
        // The number names the device of a block filesystem; filesystems that report an
        // anonymous number (btrfs and the like) are found through their source.
        if (std::optional<std::string> name = nameOfNumber(mount.deviceNumber)) {
            names.insert(*name);
        }
        if (std::optional<std::string> name = nameOfPath(mount.source)) {
            names.insert(*name);
        }
    }
    for (const std::string& swap : swaps) {
        if (std::optional<std::string> name = nameOfPath(swap)) {
            names.insert(*name);
        }
    }
    return names;
}

}  // namespace vantrell
