#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "bootimages/BootImageStore.h"
#include "localdisk/ChildProcess.h"
#include "localdisk/DiskTools.h"
#include "runtime/Sync.h"

namespace vantrell {

// The root directory of an unmounted FAT volume, a device or a disk image, written with mtools:
// no mount and, for an image file, no root needed. Names are plain file names: one holding a
// slash or a backslash, or "." or "..", is refused.
class FatVolume {
public:
    // Asked before each start of the copier; false fails the operation with the copier never
    // started (the install job checks that the device is still the drive it began with).
    using Guard = std::function<bool()>;

    // The copier comes from tools; cancel, when set, ends a running copy.
    explicit FatVolume(std::string device, const DiskTools& tools = {}, Event* cancel = nullptr,
                       Guard guard = {});

    const std::string& device() const { return m_device; }

    // A new file being written; the file must not exist yet.
    class NewFile {
    public:
        bool write(const void* data, size_t size);
        // True when every byte reached the volume.
        bool finish();

    private:
        friend class FatVolume;
        NewFile(ChildProcess child, Event* cancel) : m_child(std::move(child)), m_cancel(cancel) {}
        ChildProcess m_child;
        Event* m_cancel;
        bool m_failed = false;
    };

    // Starts a new file; nothing, after "Cannot create file", when it cannot be started. That
    // the name exists shows when the file is finished: finish() is false and the old file stays.
    std::optional<NewFile> createFile(const std::string& name) const;

    // How far a copy has read its source, in bytes, told every fifth of a second or so.
    using Progress = std::function<void(uint64_t bytesRead)>;

    // Copies a host file into the volume, replacing a file of that name; with progress, tells
    // how far the copier has read the source as it goes.
    bool copyFile(const std::string& source, const std::string& name,
                  const Progress& progress = {}) const;

    // What a read-back hands over of the bytes as they pass.
    using Pieces = std::function<void(const char* data, size_t size)>;

    // The SHA-256 of a file of the volume, read back as it streams, each piece handed to pieces
    // when given; nothing when it cannot be read (or the read is cancelled).
    std::optional<std::string> digestOf(const std::string& name, const Pieces& pieces = {}) const;

    static bool validName(const std::string& name);

private:
    bool guardAllows() const { return !m_guard || m_guard(); }

    std::string m_device;
    std::string m_copier;
    Event* m_cancel;
    Guard m_guard;
};

// Writes a store entry's payload into a new file; false when the entry is absent, the file
// exists ("Cannot create file"; it stays unchanged) or the write falls short.
bool writeImageFile(const FatVolume& volume, const std::string& name, BootImageStore& images,
                    ImageId id);

// Writes a buffer into a new file, with the same results.
bool writeBufferFile(const FatVolume& volume, const std::string& name, const void* bytes,
                     size_t count);

}  // namespace vantrell
