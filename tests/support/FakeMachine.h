#pragma once

#include <filesystem>
#include <string>

#include "localdisk/BlockTopology.h"
#include "support/TempDir.h"

namespace vantrell::test {

// A made-up machine for the drive listing: a sysfs tree shaped as the kernel lays it out
// (/sys/block/<disk> links into /sys/devices, partitions below their disk, holders, device-mapper
// names), a mountinfo table and a swap table.
class FakeMachine {
public:
    FakeMachine();

    // A disk on a hardware bus; number is "major:minor", size in 512-byte sectors.
    void addDisk(const std::string& name, const std::string& number, uint64_t sectors,
                 bool removable, const std::string& vendor, const std::string& model);
    // A CD or DVD drive reached as a SCSI disk (peripheral type 5).
    void addOptical(const std::string& name, const std::string& number);
    // A device under /sys/devices/virtual: loop, ram, zram, md, dm, nbd.
    void addVirtualDisk(const std::string& name, const std::string& number);
    // Takes a disk away, as when it is unplugged.
    void removeDisk(const std::string& name);
    void addPartition(const std::string& disk, const std::string& name, const std::string& number);
    // Marks holder as stacked on device (a disk or a partition).
    void addHolder(const std::string& device, const std::string& holder);
    void setMapperName(const std::string& dmDevice, const std::string& name);

    void addMount(const std::string& number, const std::string& mountPoint,
                  const std::string& source, const std::string& type = "ext4");
    void addSwap(const std::string& path, const std::string& type = "partition");

    DriveSource source() const;
    std::string sysfs() const { return m_dir.file("sys"); }

private:
    std::string devicePath(const std::string& device) const;
    void linkNumber(const std::string& number, const std::filesystem::path& device);
    std::string addBlock(const std::string& parent, const std::string& name,
                         const std::string& number, uint64_t sectors, bool removable);

    TempDir m_dir;
    int m_mountId = 20;
};

}  // namespace vantrell::test
