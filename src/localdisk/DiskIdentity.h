#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vantrell {

// What tells the disk an install job began with from another that later takes its name: a
// stick pulled and another plugged in as the same /dev/sdX, a loop device detached and attached
// to another file, another file put at an image's path. A block device is known by its device
// number, the kernel's disk sequence number (a new one for every disk and medium, kernel 5.15
// and later), its size and, for a loop device, whether it is to be detached; any other file by
// the file system and inode it lives on. The numbers come from the kernel itself (/sys and the
// device's requests), never from a described machine.
class DiskIdentity {
public:
    // The identity of what the path names now, without opening it; nothing when it cannot be
    // examined (it is gone).
    static std::optional<DiskIdentity> at(const std::string& path);
    // The identity of an open descriptor's disk, which a new disk at the same name never
    // replaces: a disk taken away shows a size of 0.
    static std::optional<DiskIdentity> of(int fd);

    // Why now is not the disk this identity was taken of; empty when nothing tells them apart.
    // A number that one side lacks (an older kernel, a detached loop device) is not compared.
    std::string changeTo(const DiskIdentity& now) const;

    // A file name part that names this disk and no other while it lasts: the device number and
    // disk sequence number of a block device, the file system and inode of a file. The size and
    // a loop device's flag, which change under the same disk, are not part of it.
    std::string key() const;

private:
    static DiskIdentity ofFile(const struct stat& info);
    static DiskIdentity ofBlockDevice(dev_t device);

    bool m_blockDevice = false;
    dev_t m_device = 0;  // st_rdev of a block device, st_dev of any other file
    ino_t m_inode = 0;   // not for a block device
    std::optional<uint64_t> m_sequence;
    std::optional<uint64_t> m_size;
    std::optional<bool> m_detachAsked;  // a loop device's autoclear flag
};

}  // namespace vantrell
