#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace vantrell {

using ImageId = uint16_t;

// The payload of one store entry as it was when looked up. The view shares the bytes: they stay
// valid and unchanged while it (or a copy of it) lives, whatever happens to the entry's file.
struct ImageView {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    std::shared_ptr<const void> owner;
};

// The ids the system asks for, with what each one is for.
struct KnownImage {
    ImageId id;
    const char* use;
};
std::span<const KnownImage> knownImages();

// The boot image store: a directory of entry files named by id in decimal ("129"), each holding
// its payload as is. A lookup reads the entry whole, or hands out the copy it read before while
// the file is unchanged, so an entry rewritten or replaced is served from the next lookup on and
// never changes under a caller that holds a view. Its owner (the window's services, a command)
// shares it with the boot server and the local install jobs.
class BootImageStore {
public:
    // The store of a directory; by default $VANTRELL_BOOT_IMAGES, else
    // ../share/vantrell/boot-images beside the executable.
    explicit BootImageStore(std::string directory = defaultDirectory());
    ~BootImageStore();
    BootImageStore(const BootImageStore&) = delete;
    BootImageStore& operator=(const BootImageStore&) = delete;

    static std::string defaultDirectory();

    // The entry's payload; nothing (after the line "ResourceID=<id>") when it is absent, and
    // nothing, with a log line, when the file changed while it was read (it is being rewritten).
    // An entry that exists but cannot be opened or read is fatal ("LoadResource",
    // "LockResource").
    std::optional<ImageView> lookup(ImageId id);

    // The directory the store reads.
    const std::string& directory() const { return m_directory; }

    // The path of an entry's file, present or not.
    std::string entryPath(ImageId id) const;

    // The size of an entry's file without mapping it or logging; nothing when it is absent.
    std::optional<uint64_t> entrySize(ImageId id) const;

private:
    struct Entries;
    std::string m_directory;
    std::unique_ptr<Entries> m_entries;
};

// The image id for the data of a BOOTP option 60, or -1 for no image.
int classifyVendorClass(const uint8_t* bytes, size_t length);

// The final id for a client with the given option 93 architecture value.
int applyClientArchitecture(int id, unsigned architecture);

}  // namespace vantrell
