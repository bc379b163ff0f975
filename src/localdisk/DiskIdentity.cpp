#include "localdisk/DiskIdentity.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cstdlib>

#include "localdisk/BlockTopology.h"

namespace vantrell {
namespace {

constexpr uint64_t kSector = 512;

std::string blockDirectory(dev_t device) {
    return "/sys/dev/block/" + deviceNumberText(device);
}

// The whole text must be a number: "2048" gives 2048, while "12x", an empty file or one that
// cannot be read gives nothing.
std::optional<uint64_t> numberAttribute(const std::string& path) {
    std::string text = readSysfsAttribute(path);
    if (text.empty()) {
        return std::nullopt;
    }
    char* end = nullptr;
    unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (*end != '\0') {
        return std::nullopt;
    }
    return value;
}

std::string numberText(const std::optional<uint64_t>& value) {
    return value ? std::to_string(*value) : "unknown";
}

}  // namespace

DiskIdentity DiskIdentity::ofFile(const struct stat& info) {
    DiskIdentity identity;
    identity.m_device = info.st_dev;
    identity.m_inode = info.st_ino;
    return identity;
}

DiskIdentity DiskIdentity::ofBlockDevice(dev_t device) {
    DiskIdentity identity;
    identity.m_blockDevice = true;
    identity.m_device = device;
    std::string directory = blockDirectory(device);
    // A loop device has its "loop" directory only while it is attached.
    if (std::optional<uint64_t> autoclear = numberAttribute(directory + "/loop/autoclear")) {
        identity.m_detachAsked = *autoclear != 0;
    }
    return identity;
}

std::optional<DiskIdentity> DiskIdentity::at(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    if (!S_ISBLK(info.st_mode)) {
        return ofFile(info);
    }
    DiskIdentity identity = ofBlockDevice(info.st_rdev);
    std::string directory = blockDirectory(info.st_rdev);
    identity.m_sequence = numberAttribute(directory + "/diskseq");
    // sysfs counts in units of 512 bytes whatever the disk's own sector size: 2048 becomes 1048576
    // bytes.
    if (std::optional<uint64_t> sectors = numberAttribute(directory + "/size")) {
        identity.m_size = *sectors * kSector;
    }
    return identity;
}

std::optional<DiskIdentity> DiskIdentity::of(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return std::nullopt;
    }
    if (!S_ISBLK(info.st_mode)) {
        return ofFile(info);
    }
    // The requests answer for the disk the descriptor was opened on, whatever the number names
    // now; a loop device's number always names the same device.
    DiskIdentity identity = ofBlockDevice(info.st_rdev);
    uint64_t value = 0;
    // A request that fails leaves its field empty, and changeTo() then skips that check.
    if (::ioctl(fd, BLKGETDISKSEQ, &value) == 0) {
        identity.m_sequence = value;
    }
    if (::ioctl(fd, BLKGETSIZE64, &value) == 0) {
        identity.m_size = value;
    }
    return identity;
}

std::string DiskIdentity::changeTo(const DiskIdentity& now) const {
    if (m_blockDevice != now.m_blockDevice) {
        return now.m_blockDevice ? "it is a block device now" : "it is no block device now";
    }
    if (!m_blockDevice) {
        if (m_device != now.m_device || m_inode != now.m_inode) {
            return "it is another file (inode " + std::to_string(now.m_inode) + ", not " +
                   std::to_string(m_inode) + ")";
        }
        return "";
    }
    if (m_device != now.m_device) {
        return "it is device " + deviceNumberText(now.m_device) + ", not " +
               deviceNumberText(m_device);
    }
    // Compared only when both sides know it, so a missing value is never taken for a change. The
    // number differs when another disk has taken over the same device number.
    if (m_sequence && now.m_sequence && *m_sequence != *now.m_sequence) {
        return "its disk sequence number is " + numberText(now.m_sequence) + ", not " +
               numberText(m_sequence);
    }
    if (m_size && now.m_size && *m_size != *now.m_size) {
        return "its size is " + numberText(now.m_size) + " bytes, not " + numberText(m_size);
    }
    // Only a step from false to true counts; an empty optional equals neither, so a device without
    // the loop attribute passes.
    if (m_detachAsked == false && now.m_detachAsked == true) {
        return "the loop device is to be detached";
    }
    return "";
}

std::string DiskIdentity::key() const {
    if (!m_blockDevice) {
        return "file-" + std::to_string(m_device) + "-" + std::to_string(m_inode);
    }
    std::string number = deviceNumberText(m_device);
    number.replace(number.find(':'), 1, "-");
    return "disk-" + number + (m_sequence ? "-" + std::to_string(*m_sequence) : "");
}

}  // namespace vantrell
