#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vantrell {

// Where the drive layer reads the machine from. Tests describe any machine with a made-up sysfs
// tree and mount tables of their own.
struct DriveSource {
    std::string sysfsRoot = "/sys";
    std::string mountInfoPath = "/proc/self/mountinfo";
    std::string swapsPath = "/proc/swaps";

    // The tables this process reads: the machine's own (DriveSourceOfThisMachine.cpp). Only
    // the test builds of the programs define it otherwise, to describe a made-up machine; the
    // shipped programs never take their mount tables from elsewhere.
    static DriveSource forThisProcess();
};

// One mounted filesystem of a mountinfo table.
struct MountEntry {
    std::string deviceNumber;  // "major:minor" as the kernel reports it
    std::string mountPoint;
    std::string source;  // "/dev/sda1", "/dev/mapper/vg-root", "tmpfs", ...
};

// The first line of a sysfs attribute file without the blanks around it (vendor and model
// strings come padded); empty when the file cannot be read.
std::string readSysfsAttribute(const std::filesystem::path& path);

// "major:minor", as sysfs and mountinfo write a device number.
std::string deviceNumberText(dev_t number);

std::vector<MountEntry> readMountInfo(const std::string& path);
// The device paths of the active swap partitions (swap files are skipped: their filesystem is
// mounted and counted there).
std::vector<std::string> readSwapDevices(const std::string& path);
// The paths of the active swap files, as the swap table names them.
std::vector<std::string> readSwapFiles(const std::string& path);

// A snapshot of the kernel's block devices: whole disks from <sysfs>/block, their partitions and
// the devices stacked on them (device-mapper, md), as sysfs shows them.
class BlockTopology {
public:
    static BlockTopology read(const std::string& sysfsRoot);

    struct Device {
        std::string name;     // "sda", "sda1", "dm-0"
        std::string sysPath;  // its sysfs directory
        std::string number;   // "major:minor"
        std::string disk;     // the whole disk it belongs to (itself for a disk)
        std::vector<std::string> holders;
        std::string mapperName;      // device-mapper name, for /dev/mapper/<name>
        bool virtualDevice = false;  // under devices/virtual: loop, ram, dm, md, ...
    };

    // The whole disks, in listing order (by name length, then name: sdz before sdaa).
    std::vector<std::string> disks() const;
    const Device* find(const std::string& name) const;

    // The disk, its partitions and everything stacked on them, transitively.
    std::set<std::string> family(const std::string& disk) const;
    // True when some device of the family has a holder (it is claimed by a stacked device).
    bool hasHolders(const std::string& disk) const;

    // The device a "major:minor" names; nothing when sysfs does not know it.
    std::optional<std::string> nameOfNumber(const std::string& number) const;
    std::optional<std::string> nameOfNumber(dev_t number) const;
    // The device a path under /dev names: /dev/sda1, /dev/dm-0, /dev/mapper/<name>.
    std::optional<std::string> nameOfPath(const std::string& path) const;

    // The devices that back the given mounts and swap devices.
    std::set<std::string> devicesOf(const std::vector<MountEntry>& mounts,
                                    const std::vector<std::string>& swaps) const;

private:
    std::map<std::string, Device> m_devices;
    std::vector<std::string> m_disks;
};

}  // namespace vantrell
