/*
 * Wraps descriptor calls on raw disks and image files, and finds a device's size and the whole
 * disk behind it. Reads, writes and seeks share the descriptor's file position, so a seek decides
 * where the next transfer begins. Failed transfers, seeks and closes give a log line and a failure
 * value, whereas deviceNumber ends in fatalError when it cannot trace the disk through sysfs.
 */
#include "localdisk/RawDevice.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "localdisk/BlockTopology.h"
#include "runtime/Fatal.h"
#include "runtime/Log.h"

namespace vantrell {
namespace {

// Reads the "major:minor" form of a sysfs "dev" attribute: "8:16" gives major 8 and minor 16.
// Empty text, or text without both numbers, gives nothing.
std::optional<dev_t> parseDevNumber(const std::string& text) {
    unsigned major = 0;
    unsigned minor = 0;
    if (std::sscanf(text.c_str(), "%u:%u", &major, &minor) != 2) {
        return std::nullopt;
    }
    return makedev(major, minor);
}

}  // namespace

DeviceHandle openDevice(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    return fd < 0 ? kNoDevice : fd;
}

int64_t readDevice(DeviceHandle handle, void* buffer, size_t count) {
    size_t done = 0;
    // One read may return less than asked, so the loop goes on until count is reached. End of data
    // is not an error: asking for 4096 bytes with 1000 left returns 1000, so callers must compare
    // the result with count.
    while (done < count) {
        ssize_t got = ::read(handle, static_cast<char*>(buffer) + done, count - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            logLine("Read from device failed");
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

int64_t writeDevice(DeviceHandle handle, const void* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t put = ::write(handle, static_cast<const char*>(buffer) + done, count - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        // A write that accepts nothing counts as a failure, because repeating it might never
        // advance done and the loop would not end. Bytes from earlier rounds stay written even
        // though the result is -1.
        if (put <= 0) {
            logLine("Write from device failed");
            return -1;
        }
        done += static_cast<size_t>(put);
    }
    return static_cast<int64_t>(done);
}

bool seekDevice(DeviceHandle handle, uint32_t offset) {
    if (::lseek(handle, static_cast<off_t>(offset), SEEK_SET) < 0) {
        logLine("Seeking device failed");
        return false;
    }
    return true;
}

int64_t controlDevice(DeviceHandle handle, unsigned long code, const void* input, size_t inputSize,
                      void* output, size_t outputSize) {
    // Without an output buffer the request works directly on the caller's input, so the const is
    // only honoured by codes that do not write to their argument.
    void* argument = const_cast<void*>(input);
    if (output != nullptr) {
        // The input is about to be copied into output, so a longer input would run past its end.
        if (input != nullptr && inputSize > outputSize) {
            logLine("I/O Operation failed");
            return -1;
        }
        if (input != nullptr && input != output) {
            // memmove, unlike memcpy, allows the two buffers to overlap.
            std::memmove(output, input, inputSize);
        }
        argument = output;
    }
    if (::ioctl(handle, code, argument) < 0) {
        logLine("I/O Operation failed");
        return -1;
    }
    return output != nullptr ? static_cast<int64_t>(outputSize) : 0;
}

bool closeDevice(DeviceHandle handle) {
    if (::close(handle) < 0) {
        logLine("Closing handle failed");
        return false;
    }
    return true;
}

std::optional<uint64_t> fileSize(const std::string& path) {
    // O_PATH opens for neither reading nor writing: only the file's attributes are asked for.
    int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
        logLine("Cannot open file");
        return std::nullopt;
    }
    struct stat info {};
    // Stays empty for other file kinds, such as a directory, and when a size request fails, so
    // those cases all meet at the single log line below.
    std::optional<uint64_t> size;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        size = static_cast<uint64_t>(info.st_size);
    } else if (::fstat(fd, &info) == 0 && S_ISBLK(info.st_mode)) {
        // A block device's size needs a descriptor that can issue the request.
        int real = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        uint64_t bytes = 0;
        if (real >= 0 && ::ioctl(real, BLKGETSIZE64, &bytes) == 0) {
            size = bytes;
        }
        if (real >= 0) {
            ::close(real);
        }
    }
    ::close(fd);
    if (!size) {
        logLine("Cannot get file size");
    }
    return size;
}

bool isBlockDevice(DeviceHandle handle) {
    struct stat info {};
    return ::fstat(handle, &info) == 0 && S_ISBLK(info.st_mode);
}

dev_t deviceNumber(DeviceHandle volumeHandle, const std::string& sysfsRoot) {
    struct stat info {};
    if (::fstat(volumeHandle, &info) != 0 || !S_ISBLK(info.st_mode)) {
        fatalError("IOCTL_GET_DEVICE_NUMBER failed", S_ISBLK(info.st_mode) ? errno : ENOTBLK);
    }
    dev_t disk = info.st_rdev;
    unsigned partition = 0;
    std::string node = sysfsRoot + "/dev/block/" + deviceNumberText(disk);
    char resolved[PATH_MAX];
    // The entry under dev/block is a link. Its target is the device's own directory, and for a
    // partition that directory lies inside the disk's, which is what makes the parent lookup below
    // work.
    if (::realpath(node.c_str(), resolved) == nullptr) {
        fatalError("IOCTL_GET_DEVICE_NUMBER failed", errno);
    }
    std::string here(resolved);
    std::string partitionText = readSysfsAttribute(here + "/partition");
    // Empty text is taken as a whole disk, which keeps its own number and partition 0. For 8:17
    // with the text "1", the parent directory's "dev" gives 8:16 and the partition is 1.
    if (!partitionText.empty()) {
        partition = static_cast<unsigned>(std::strtoul(partitionText.c_str(), nullptr, 10));
        std::string parent = here.substr(0, here.rfind('/'));
        std::optional<dev_t> parentDev = parseDevNumber(readSysfsAttribute(parent + "/dev"));
        if (!parentDev) {
            fatalError("IOCTL_GET_DEVICE_NUMBER failed", ENODEV);
        }
        disk = *parentDev;
    }
    logLine("device number: " + deviceNumberText(disk));
    logLine("partition number: " + std::to_string(partition));
    return disk;
}

}  // namespace vantrell
