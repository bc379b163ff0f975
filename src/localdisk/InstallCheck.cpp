#include "localdisk/InstallCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "bootimages/BootImageStore.h"
#include "localdisk/DriveListing.h"
#include "localdisk/DriveTable.h"
#include "localdisk/FatVolume.h"
#include "localdisk/RawDevice.h"
#include "localdisk/SystemFiles.h"
#include "runtime/Format.h"
#include "runtime/Log.h"

namespace vantrell {
namespace {

constexpr uint64_t kSector = 512;
constexpr uint64_t kMiB = 1 << 20;

// The boot loader installer's own files, with room to spare (it writes about 58 and 117 KiB).
const std::vector<VolumeFile> kLoaderFiles = {{"ldlinux.sys", 64 << 10},
                                              {"ldlinux.c32", 128 << 10}};

uint64_t roundUp(uint64_t value, uint64_t unit) {
    return (value + unit - 1) / unit * unit;
}

// The cluster size for a FAT32 volume of the device's size, as mkfs.fat 4 picks it.
uint64_t clusterBytes(uint64_t capacity) {
    uint64_t mib = (capacity + kMiB - 1) / kMiB;
    if (mib <= 260) {
        return 512;
    }
    if (mib <= 8192) {
        return 4096;
    }
    if (mib <= 16384) {
        return 8192;
    }
    if (mib <= 32768) {
        return 16384;
    }
    return 32768;
}

// Root directory bytes of a file: its short entry and the long-name entries of 13 characters.
uint64_t directoryBytes(const VolumeFile& file) {
    return 32 * (1 + (file.name.size() + 12) / 13);
}

bool readableFile(const std::string& path) {
    // Without O_NONBLOCK, opening a named pipe waits for a writer that may never come.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    return regular;
}

// Where the files lie on the FAT32 volume that mkfs.fat makes of a device of capacity bytes.
struct VolumeLayout {
    uint64_t cluster = 0;
    uint64_t reserved = 0;  // bytes before the first FAT
    uint64_t fat = 0;       // bytes of one FAT
    uint64_t dataClusters = 0;
    uint64_t usedClusters = 0;  // the files', the loader's and the root directory's
};

std::optional<VolumeLayout> layoutOf(uint64_t capacity, const std::vector<VolumeFile>& files) {
    if (capacity < kFat32MinimumBytes) {
        return std::nullopt;
    }
    // mkfs.fat leaves what lies past the largest volume it can address unused.
    capacity = std::min(capacity, kFat32MaximumBytes);
    FatFormat format = fatFormatFor(capacity);
    VolumeLayout layout;
    layout.cluster = format.sectorsPerCluster * kSector;
    layout.reserved = format.reservedSectors * kSector;
    layout.fat = roundUp((capacity / layout.cluster + 2) * 4, kSector);
    uint64_t fats = format.fatCount * layout.fat;
    if (capacity <= layout.reserved + fats) {
        return std::nullopt;
    }
    layout.dataClusters = (capacity - layout.reserved - fats) / layout.cluster;
    uint64_t directory = 32;  // the end mark
    auto count = [&](const VolumeFile& file) {
        layout.usedClusters += roundUp(file.size, layout.cluster) / layout.cluster;
        directory += directoryBytes(file);
    };
    std::for_each(files.begin(), files.end(), count);
    std::for_each(kLoaderFiles.begin(), kLoaderFiles.end(), count);
    layout.usedClusters += roundUp(directory, layout.cluster) / layout.cluster;
    return layout;
}

}  // namespace

FatFormat fatFormatFor(uint64_t capacity) {
    FatFormat format;
    uint64_t cluster = clusterBytes(std::min(capacity, kFat32MaximumBytes));
    format.sectorsPerCluster = static_cast<uint32_t>(cluster / kSector);
    format.reservedSectors = cluster >= 32768 ? 64 : 32;
    format.fatCount = 2;
    return format;
}

bool holdsFiles(uint64_t capacity, const std::vector<VolumeFile>& files) {
    std::optional<VolumeLayout> layout = layoutOf(capacity, files);
    return layout && layout->usedClusters <= layout->dataClusters;
}

uint64_t bytesWrittenFor(uint64_t capacity, const std::vector<VolumeFile>& files) {
    std::optional<VolumeLayout> layout = layoutOf(capacity, files);
    if (!layout) {
        return 0;
    }
    return layout->reserved + fatFormatFor(capacity).fatCount * layout->fat +
           layout->usedClusters * layout->cluster;
}

uint64_t bytesNeededFor(const std::vector<VolumeFile>& files) {
    if (holdsFiles(kFat32MinimumBytes, files)) {
        return kFat32MinimumBytes;
    }
    uint64_t high = kFat32MinimumBytes;
    while (!holdsFiles(high, files)) {
        if (high >= kFat32MaximumBytes) {
            return high;  // no FAT32 volume holds them
        }
        high = std::min(high * 2, kFat32MaximumBytes);
    }
    // The smallest holding size in whole sectors between a size that does not hold and one that
    // does. Where a larger cluster size wastes more, the search still ends on a size that holds.
    uint64_t low = kFat32MinimumBytes / kSector;
    high /= kSector;
    while (high - low > 1) {
        uint64_t middle = low + (high - low) / 2;
        if (holdsFiles(middle * kSector, files)) {
            high = middle;
        } else {
            low = middle;
        }
    }
    return high * kSector;
}

std::optional<uint64_t> deviceCapacity(const std::string& path) {
    return fileSize(path);
}

bool holdsData(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return true;
    }
    off_t end = ::lseek(fd, 0, SEEK_END);
    std::vector<char> buffer(1 << 20);
    bool data = end < 0;
    for (off_t at = 0; !data && at < end;) {
        // Only the extents that hold data are read; a file system without extents reports the
        // whole file as data.
        off_t start = ::lseek(fd, at, SEEK_DATA);
        if (start < 0) {
            data = errno != ENXIO;  // ENXIO: nothing but holes from here
            break;
        }
        off_t stop = ::lseek(fd, start, SEEK_HOLE);
        if (stop < 0) {
            stop = end;
        }
        for (off_t pos = start; !data && pos < stop;) {
            size_t want = static_cast<size_t>(std::min<off_t>(stop - pos, buffer.size()));
            ssize_t got = ::pread(fd, buffer.data(), want, pos);
            if (got <= 0) {
                data = got < 0 && errno != EINTR;
                if (got == 0) {
                    stop = pos;  // the file shrank
                }
                continue;
            }
            data = std::any_of(buffer.begin(), buffer.begin() + got, [](char c) { return c != 0; });
            pos += got;
        }
        at = stop;
    }
    ::close(fd);
    return data;
}

std::string checkLocalInstall(const Target& job, uint64_t capacity, const BootImageStore& store,
                              std::optional<ImageRoom> imageRoom) {
    std::vector<VolumeFile> files;
    for (const SystemFile& system : kSystemFiles) {
        std::string what = strprintf("%s (boot image %d)", system.name, system.id);
        std::optional<uint64_t> size = store.entrySize(system.id);
        if (!size) {
            logFormat("ResourceID=%d", static_cast<int>(system.id));
            return "Cannot copy system files: " + what + " is missing";
        }
        if (!readableFile(store.entryPath(system.id))) {
            return "Cannot copy system files: " + what + " cannot be read";
        }
        files.push_back({system.name, *size});
    }
    files.push_back({"mbr", kSector});
    for (const std::string& name : job.packages) {
        if (!FatVolume::validName(name)) {
            logLine("invalid package name: " + name);
            return "Cannot copy packages: " + name + " is no plain file name";
        }
        std::string path = job.packageDir + "/" + name;
        std::optional<uint64_t> size = fileSize(path);
        if (!size) {
            return "Cannot get package size: " + name;
        }
        if (!readableFile(path)) {
            return "Cannot copy packages: " + name + " cannot be read";
        }
        if (*size > kFat32MaximumFileBytes) {
            return strprintf(
                "Cannot copy packages: %s is larger than a FAT32 file can be (%llu "
                "bytes)",
                name.c_str(), static_cast<unsigned long long>(kFat32MaximumFileBytes));
        }
        files.push_back({name, *size});
    }
    // The baud line is at most this long; the script's own bytes come before it.
    uint64_t script = job.baudRate != 0 ? 64 : 0;
    if (job.useScript) {
        struct stat info {};
        if (!readableFile(job.scriptPath) || ::stat(job.scriptPath.c_str(), &info) != 0) {
            logLine("Cannot open script");
            return "Cannot copy config: " + job.scriptPath + " cannot be read";
        }
        script += static_cast<uint64_t>(info.st_size);
    }
    files.push_back({"autorun.scr", script});
    if (!holdsFiles(capacity, files)) {
        return strprintf("Not enough room: %llu bytes needed, %llu available",
                         static_cast<unsigned long long>(bytesNeededFor(files)),
                         static_cast<unsigned long long>(capacity));
    }
    if (imageRoom && bytesWrittenFor(capacity, files) > imageRoom->bytes) {
        return strprintf(
            "Not enough space for %s: %llu bytes to write, %llu free on its file "
            "system",
            imageRoom->path.c_str(),
            static_cast<unsigned long long>(bytesWrittenFor(capacity, files)),
            static_cast<unsigned long long>(imageRoom->bytes));
    }
    return "";
}

std::string checkLocalDevice(const std::string& device, const Target& job,
                             const DiskContext& context) {
    std::string busy = deviceInUse(device, context.drives->source());
    if (!busy.empty()) {
        logLine(device + ": " + busy);
        return "Drive is in use";
    }
    std::optional<uint64_t> capacity = deviceCapacity(device);
    if (!capacity) {
        return "Cannot open device";
    }
    return checkLocalInstall(job, *capacity, *context.images);
}

std::string checkLocalJob(const Target& job, const DiskContext& context) {
    std::optional<std::string> device = context.drives->devicePath(job.mac);
    if (!device) {
        return "Cannot open device";
    }
    return checkLocalDevice(*device, job, context);
}

}  // namespace vantrell
