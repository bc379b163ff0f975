#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vantrell {

// A raw device or disk image opened for reading and writing; -1 when none.
using DeviceHandle = int;
inline constexpr DeviceHandle kNoDevice = -1;

// Opens an existing device (or image file) for reading and writing; kNoDevice on failure. The
// caller reports the failure in its own words.
DeviceHandle openDevice(const std::string& path);

// The bytes read, or -1 after logging "Read from device failed".
int64_t readDevice(DeviceHandle handle, void* buffer, size_t count);

// The bytes written, or -1 after logging "Write from device failed".
int64_t writeDevice(DeviceHandle handle, const void* buffer, size_t count);

// Moves to a byte offset from the start; a failure logs "Seeking device failed".
bool seekDevice(DeviceHandle handle, uint32_t offset);

// Sends a device control request. The request reads its input from and answers into one buffer,
// so the input is copied into output first when both are given. Returns the byte count of the
// answer (outputSize, or 0 without output), or -1 after logging "I/O Operation failed".
int64_t controlDevice(DeviceHandle handle, unsigned long code, const void* input, size_t inputSize,
                      void* output, size_t outputSize);

// Closes; a failure logs "Closing handle failed".
bool closeDevice(DeviceHandle handle);

// The size of a file (or of a block device) without opening it for reading or writing. Fails
// with the log line "Cannot open file" or "Cannot get file size".
std::optional<uint64_t> fileSize(const std::string& path);

// The whole disk that holds the opened block device, as major and minor number: the disk itself
// for a whole-disk handle, the parent disk for a partition. Logs "device number: " and
// "partition number: "; fatal "IOCTL_GET_DEVICE_NUMBER failed" when the handle is no block
// device known to the kernel. sysfsRoot is where /sys is (tests describe their own machine).
dev_t deviceNumber(DeviceHandle volumeHandle, const std::string& sysfsRoot = "/sys");

// True when the handle is a block device (false for a disk image file).
bool isBlockDevice(DeviceHandle handle);

}  // namespace vantrell
