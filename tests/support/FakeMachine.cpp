/*
 * Builds a directory tree and two text tables that stand in for /sys, mountinfo and swaps. Disks
 * go under devices with a link in block, and addBlock does this for hardware, optical and virtual
 * ones alike. Partitions, holders and mapper names are then written through those links, so their
 * disk must be added first. source() hands out the three paths.
 */
#include "support/FakeMachine.h"

#include <filesystem>
#include <fstream>

namespace vantrell::test {
namespace fs = std::filesystem;
namespace {

// Makes the missing parent directories, replaces an existing file and ends the text with a
// newline, as sysfs attributes do.
void put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text << "\n";
}

}  // namespace

FakeMachine::FakeMachine() {
    fs::create_directories(sysfs() + "/block");
    put(m_dir.file("mountinfo"), "22 28 0:21 / /proc rw,relatime - proc proc rw");
    // Starts with the heading line alone, as when no swap is in use. Both tables end in a newline,
    // so addMount and addSwap can append whole lines.
    std::ofstream(m_dir.file("swaps")) << "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n";
}

std::string FakeMachine::devicePath(const std::string& device) const {
    // A partition lives below its disk; everything else is reached through /sys/block.
    for (const auto& entry : fs::directory_iterator(sysfs() + "/block")) {
        // For sda1 this finds block/sda/sda1 by its partition file. A disk such as sda matches
        // nowhere and falls through to block/sda, as does an unknown name.
        fs::path candidate = entry.path() / device;
        if (fs::exists(candidate / "partition")) {
            return candidate.string();
        }
    }
    return sysfs() + "/block/" + device;
}

std::string FakeMachine::addBlock(const std::string& parent, const std::string& name,
                                  const std::string& number, uint64_t sectors, bool removable) {
    // parent must end in a slash, because the link target below joins it to the name as plain
    // text: ../devices/virtual/block/loop0. Adding a name twice throws, as the link is already
    // there.
    fs::path real = fs::path(sysfs()) / parent / name;
    put(real / "dev", number);
    put(real / "size", std::to_string(sectors));
    put(real / "removable", removable ? "1" : "0");
    fs::create_directories(real / "holders");
    fs::create_directory_symlink("../" + parent + name, sysfs() + "/block/" + name);
    linkNumber(number, real);
    return real.string();
}

// /sys/dev/block/<major:minor> links to the device's directory, as the kernel's does.
void FakeMachine::linkNumber(const std::string& number, const fs::path& device) {
    fs::create_directories(sysfs() + "/dev/block");
    std::error_code ignored;
    // The error is dropped, so a number that is already linked keeps its first device.
    fs::create_directory_symlink(device, sysfs() + "/dev/block/" + number, ignored);
}

void FakeMachine::addDisk(const std::string& name, const std::string& number, uint64_t sectors,
                          bool removable, const std::string& vendor, const std::string& model) {
    fs::path real =
        addBlock("devices/pci0000:00/0000:00:1f.2/host0/block/", name, number, sectors, removable);
    put(real / "device" / "vendor", vendor);
    put(real / "device" / "model", model);
}

void FakeMachine::removeDisk(const std::string& name) {
    fs::path link = fs::path(sysfs()) / "block" / name;
    // The real directory and the number are read while the link still stands; once it is gone,
    // neither can be found from the name.
    fs::path real = fs::canonical(link);
    std::string number = readSysfsAttribute(real / "dev");
    fs::remove(link);
    fs::remove_all(real);
    fs::remove(fs::path(sysfs()) / "dev" / "block" / number);
}

void FakeMachine::addOptical(const std::string& name, const std::string& number) {
    // 2097152 sectors of 512 bytes make 1 GiB.
    addDisk(name, number, 2097152, true, "Generic", "DVD writer");
    put(fs::path(sysfs()) / "block" / name / "device" / "type", "5");
}

void FakeMachine::addVirtualDisk(const std::string& name, const std::string& number) {
    // Gets no device directory, hence no vendor or model; 8192 sectors are 4 MiB.
    addBlock("devices/virtual/block/", name, number, 8192, false);
}

void FakeMachine::addPartition(const std::string& disk, const std::string& name,
                               const std::string& number) {
    fs::path dir = fs::path(sysfs()) / "block" / disk / name;
    put(dir / "dev", number);
    // The partition number is the run of digits at the end: sda1 gives 1 and nvme0n1p2 gives 2.
    put(dir / "partition", name.substr(name.find_last_not_of("0123456789") + 1));
    fs::create_directories(dir / "holders");
    // canonical follows the disk's link, so the number points into devices.
    linkNumber(number, fs::canonical(dir));
}

void FakeMachine::addHolder(const std::string& device, const std::string& holder) {
    // The file's name carries the information; its content is just a newline.
    put(fs::path(devicePath(device)) / "holders" / holder, "");
}

void FakeMachine::setMapperName(const std::string& dmDevice, const std::string& name) {
    put(fs::path(sysfs()) / "block" / dmDevice / "dm" / "name", name);
}

void FakeMachine::addMount(const std::string& number, const std::string& mountPoint,
                           const std::string& source, const std::string& type) {
    // The first call writes an entry like 21 1 8:1 / /mnt rw,relatime shared:1 - ext4 /dev/sda1
    // rw. The type comes before the source here, the reverse of the parameters.
    std::ofstream(m_dir.file("mountinfo"), std::ios::app)
        << ++m_mountId << " 1 " << number << " / " << mountPoint << " rw,relatime shared:1 - "
        << type << " " << source << " rw\n";
}

void FakeMachine::addSwap(const std::string& path, const std::string& type) {
    std::ofstream(m_dir.file("swaps"), std::ios::app)
        << path << "\t\t\t\t" << type << "\t\t1048572\t\t0\t\t-2\n";
}

DriveSource FakeMachine::source() const {
    return DriveSource{sysfs(), m_dir.file("mountinfo"), m_dir.file("swaps")};
}

}  // namespace vantrell::test
