#include "localdisk/DriveListing.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

namespace vantrell {
namespace fs = std::filesystem;
namespace {

// Kinds of block device that are never an install target, by kernel name.
bool excludedKind(const std::string& name) {
    static constexpr std::array<const char*, 9> kPrefixes = {"loop", "ram", "zram", "sr", "md",
                                                             "dm-",  "fd",  "nbd",  "zd"};
    for (const char* prefix : kPrefixes) {
        if (name.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

bool isOptical(const std::string& sysPath) {
    // SCSI peripheral type 5 is a CD or DVD drive, whatever its name.
    return readSysfsAttribute(fs::path(sysPath) / "device" / "type") == "5";
}

std::string modelOf(const std::string& sysPath) {
    std::string vendor = readSysfsAttribute(fs::path(sysPath) / "device" / "vendor");
    std::string model = readSysfsAttribute(fs::path(sysPath) / "device" / "model");
    // Some buses report only a numeric vendor id; it says nothing to an operator.
    if (vendor.rfind("0x", 0) == 0) {
        vendor.clear();
    }
    if (vendor.empty() || model.rfind(vendor, 0) == 0) {
        return model;
    }
    return model.empty() ? vendor : vendor + " " + model;
}

std::set<std::string> systemDevices(const BlockTopology& topology, const DriveSource& source) {
    std::vector<MountEntry> systemMounts;
    for (const MountEntry& mount : readMountInfo(source.mountInfoPath)) {
        if (mount.mountPoint == "/" || mount.mountPoint == "/boot" || mount.mountPoint == "/usr") {
            systemMounts.push_back(mount);
        }
    }
    return topology.devicesOf(systemMounts, readSwapDevices(source.swapsPath));
}

bool familyUses(const BlockTopology& topology, const std::string& disk,
                const std::set<std::string>& used) {
    for (const std::string& member : topology.family(disk)) {
        if (used.count(member) != 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<std::string> systemDisks(const DriveSource& source) {
    BlockTopology topology = BlockTopology::read(source.sysfsRoot);
    std::set<std::string> used = systemDevices(topology, source);
    std::vector<std::string> disks;
    for (const std::string& disk : topology.disks()) {
        if (familyUses(topology, disk, used)) {
            disks.push_back(disk);
        }
    }
    return disks;
}

std::vector<DriveInfo> listDriveInfo(const DriveSource& source) {
    BlockTopology topology = BlockTopology::read(source.sysfsRoot);
    std::set<std::string> used = systemDevices(topology, source);
    std::vector<DriveInfo> drives;
    for (const std::string& name : topology.disks()) {
        const BlockTopology::Device* disk = topology.find(name);
        if (excludedKind(name) || disk->virtualDevice || isOptical(disk->sysPath) ||
            familyUses(topology, name, used)) {
            continue;
        }
        DriveInfo drive;
        drive.name = name;
        drive.device = "/dev/" + name;
        drive.model = modelOf(disk->sysPath);
        drive.sizeBytes =
            std::strtoull(readSysfsAttribute(fs::path(disk->sysPath) / "size").c_str(), nullptr,
                          10) *
            512;
        drive.removable = readSysfsAttribute(fs::path(disk->sysPath) / "removable") == "1";
        if (drive.sizeBytes == 0) {
            continue;  // no medium in the drive
        }
        drives.push_back(drive);
    }
    return drives;
}

namespace {

std::string diskInUse(const BlockTopology& topology, const std::string& name,
                      const DriveSource& source) {
    std::set<std::string> mounted =
        topology.devicesOf(readMountInfo(source.mountInfoPath), readSwapDevices(source.swapsPath));
    for (const std::string& member : topology.family(name)) {
        if (mounted.count(member) != 0) {
            return "/dev/" + member + " is mounted or in use as swap";
        }
    }
    if (topology.hasHolders(name)) {
        return "is held by a stacked device";
    }
    return "";
}

}  // namespace

std::string deviceInUse(const std::string& path, const DriveSource& source) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return "cannot be examined";
    }
    BlockTopology topology = BlockTopology::read(source.sysfsRoot);
    if (S_ISREG(info.st_mode)) {
        // The kernel refuses every write to a file it swaps to; it is named before anything
        // is asked or started. Compared by inode, as below.
        for (const std::string& swap : readSwapFiles(source.swapsPath)) {
            struct stat swapped {};
            if (::stat(swap.c_str(), &swapped) == 0 && swapped.st_dev == info.st_dev &&
                swapped.st_ino == info.st_ino) {
                return "is in use as swap";
            }
        }
        // An image is in use while a loop device over it is: writing the file would change a
        // mounted filesystem under the kernel's feet. The file is compared by its inode, so
        // that another name of it (a hard link) counts.
        for (const std::string& disk : topology.disks()) {
            std::string backing = readSysfsAttribute(fs::path(topology.find(disk)->sysPath) /
                                                     "loop" / "backing_file");
            struct stat attached {};
            if (!backing.empty() && ::stat(backing.c_str(), &attached) == 0 &&
                attached.st_dev == info.st_dev && attached.st_ino == info.st_ino) {
                std::string busy = diskInUse(topology, disk, source);
                if (!busy.empty()) {
                    // "/dev/loop0 is mounted" of the loop device itself reads "which is
                    // mounted"; of one of its partitions, "whose /dev/loop0p1 is mounted".
                    const std::string self = "/dev/" + disk + " ";
                    if (busy.rfind(self, 0) == 0) {
                        busy.erase(0, self.size());
                    }
                    return "is attached to /dev/" + disk +
                           (busy.rfind("is ", 0) == 0 ? ", which " : ", whose ") + busy;
                }
            }
        }
        return "";
    }
    if (!S_ISBLK(info.st_mode)) {
        return "is neither a disk nor a disk image";
    }
    std::optional<std::string> name = topology.nameOfNumber(info.st_rdev);
    if (!name) {
        return "is unknown to the kernel";
    }
    if (topology.find(*name)->disk != *name) {
        return "is a partition, not a whole disk";
    }
    std::string busy = diskInUse(topology, *name, source);
    if (!busy.empty()) {
        return busy;
    }
    // The kernel refuses an exclusive open of a disk while it or one of its partitions is
    // mounted or held by a stacked device. This check cannot be misled by an injected mount
    // table, so it also guards the disk that runs the system.
    int probe = ::open(path.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    if (probe < 0) {
        if (errno == EBUSY) {
            return "is held by the kernel (mounted, swap or a stacked device)";
        }
        // A disk that cannot be opened cannot be shown free, and the tables read may describe
        // another machine than this one.
        return std::string("cannot be opened (") + std::strerror(errno) + ")";
    }
    ::close(probe);
    return "";
}

}  // namespace vantrell
