#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "localdisk/DiskContext.h"
#include "targets/Target.h"

namespace vantrell {

// The smallest device that mkfs.fat makes a true FAT32 volume of (65525 clusters or more);
// below it the volume is FAT32 in name only and loaders read it as FAT16.
inline constexpr uint64_t kFat32MinimumBytes = 34095104;

// The largest volume mkfs.fat makes: 2^32 - 1 sectors of 512 bytes.
inline constexpr uint64_t kFat32MaximumBytes = (UINT64_C(1) << 41) - 512;

// The largest file a FAT volume holds.
inline constexpr uint64_t kFat32MaximumFileBytes = 0xFFFFFFFF;

// One file of the volume root.
struct VolumeFile {
    std::string name;
    uint64_t size = 0;
};

// What the format step tells mkfs.fat for a device of capacity bytes, so that the volume it
// makes is the one holdsFiles counts, whatever the formatter's own choice would be.
struct FatFormat {
    uint32_t sectorsPerCluster = 0;  // of 512 bytes
    uint32_t reservedSectors = 0;
    uint32_t fatCount = 2;
};
FatFormat fatFormatFor(uint64_t capacity);

// True when the FAT32 volume that the format step makes of a device of capacity bytes holds the
// files, with the boot loader's own files beside them: whole clusters per file, both FATs, the
// reserved sectors and the root directory's entries counted, and never below kFat32MinimumBytes.
bool holdsFiles(uint64_t capacity, const std::vector<VolumeFile>& files);

// The smallest device size that holds the files, as holdsFiles counts.
uint64_t bytesNeededFor(const std::vector<VolumeFile>& files);

// The bytes the format and the copies write onto a device of capacity bytes that holds the
// files: the reserved sectors, both FATs and the clusters the files take. A sparse disk image
// file grows by no more than this.
uint64_t bytesWrittenFor(uint64_t capacity, const std::vector<VolumeFile>& files);

// The room a disk image file may still take on its file system: its free bytes and the bytes the
// file holds already.
struct ImageRoom {
    std::string path;
    uint64_t bytes = 0;
};

// The size of a device or disk image file; nothing when it cannot be examined.
std::optional<uint64_t> deviceCapacity(const std::string& path);

// Why a local install of job onto a device of capacity bytes cannot finish; empty when it can.
// Checked without writing anything: the kernel, the initial file system and the boot loader
// configuration are in the boot image store and readable, every package and the script are
// readable, and the volume can hold them all. The text names what is missing or the room needed.
// For a disk image file, imageRoom also checks that its file system can take what the job writes.
std::string checkLocalInstall(const Target& job, uint64_t capacity, const BootImageStore& images,
                              std::optional<ImageRoom> imageRoom = std::nullopt);

// True when a disk image file holds data: a byte that is not zero, in the parts of the file
// that are not holes. An empty, sparse or zero-filled file holds none; a file that cannot be read
// counts as holding data.
bool holdsData(const std::string& path);

// The same for a device, with its own size, after it is found not in use ("Drive is in use",
// with the reason in the log; "Cannot open device" when its size cannot be read). Wiping the
// first sector of a disk whose volumes are in use would destroy them.
std::string checkLocalDevice(const std::string& device, const Target& job,
                             const DiskContext& context);

// The same for the drive of the context's drive table that job.mac names ("Cannot open device"
// for an address the table never gave out).
std::string checkLocalJob(const Target& job, const DiskContext& context);

}  // namespace vantrell
