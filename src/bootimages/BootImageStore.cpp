#include "bootimages/BootImageStore.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "bootimages/FileSnapshot.h"
#include "runtime/Fatal.h"
#include "runtime/Log.h"

namespace vantrell {
namespace {

constexpr KnownImage kKnownImages[] = {
    {120, "kernel, written as \"linux\" on a local boot disk"},
    {124, "boot loader configuration \"syslinux.cfg\" of a local boot disk"},
    {125, "x86 netboot image for PXE clients that are not UEFI x86-64, offered as \"/image\""},
    {126, "PXELINUX configuration, for image-125 clients asking for \"pxelinux.cfg\" files"},
    {127, "netboot image for \"Etherboot\" clients"},
    {128, "netboot image for \"Quorvboot\" clients"},
    {129, "netboot image for \"Powerboot\" clients (PowerPC)"},
    {130, "netboot image for \"e500_boot\" and \"e500sboot\" clients (PowerPC e500)"},
    {131, "netboot image for \"Mips_boot\" clients (MIPS big-endian)"},
    {132, "initial file system \"initrd.rgz\" of a local boot disk"},
    {134, "host-side SYSLINUX installer program"},
    {135, "netboot image for \"440__boot\" clients (PowerPC 440)"},
    {136, "netboot image for \"tile_boot\" clients (TILE-Gx)"},
    {137, "netboot image for \"ARM__boot\" clients (ARM)"},
    {138, "netboot image for \"MMipsBoot\" clients (MIPS little-endian)"},
    {139, "netboot image for \"ARM64__boot\" clients (AArch64)"},
    {142, "SYSLINUX loader, for image-125 clients asking for \"ldlinux\" files"},
    {143, "x86 UEFI netboot image (a kernel in bzImage form), offered as \"/image\""},
};

struct VendorClass {
    const char* name;
    int id;
};

// Table order matters: the first name that matches wins.
constexpr VendorClass kVendorClasses[] = {
    {"PXEClient", 125}, {"Etherboot", 127}, {"Quorvboot", 128}, {"Mips_boot", 131},
    {"MMipsBoot", 138}, {"Powerboot", 129}, {"e500_boot", 130}, {"e500sboot", 130},
    {"440__boot", 135}, {"tile_boot", 136}, {"ARM__boot", 137}, {"ARM64__boot", 139},
};

constexpr size_t kClassBytes = 9;

bool isAsciiLetter(uint8_t byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

bool bytesMatch(uint8_t byte, char character) {
    auto wanted = static_cast<uint8_t>(character);
    return byte == wanted || (isAsciiLetter(byte) && (byte ^ 0x20) == wanted);
}

}  // namespace

std::string BootImageStore::defaultDirectory() {
    const char* configured = std::getenv("VANTRELL_BOOT_IMAGES");
    if (configured != nullptr && configured[0] != '\0') {
        return configured;
    }
    std::error_code error;
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return "../share/vantrell/boot-images";
    }
    return (executable.parent_path() / ".." / "share" / "vantrell" / "boot-images")
        .lexically_normal()
        .string();
}

std::span<const KnownImage> knownImages() {
    return kKnownImages;
}

// The copies read so far, keyed by path. Absent entries are not remembered: a user may drop
// them in. Views handed out share their bytes, so they outlive the store.
struct BootImageStore::Entries {
    SnapshotCache snapshots;
};

BootImageStore::BootImageStore(std::string directory)
    : m_directory(std::move(directory)), m_entries(std::make_unique<Entries>()) {}

BootImageStore::~BootImageStore() = default;

std::string BootImageStore::entryPath(ImageId id) const {
    return m_directory + "/" + std::to_string(id);
}

std::optional<ImageView> BootImageStore::lookup(ImageId id) {
    std::string path = entryPath(id);
    Snapshot snapshot = m_entries->snapshots.take(path);
    switch (snapshot.outcome) {
        case Snapshot::Outcome::Taken: {
            ImageView view;
            view.data = snapshot.bytes->data();
            view.size = static_cast<uint32_t>(snapshot.bytes->size());
            if (view.data == nullptr) {
                static const uint8_t empty = 0;
                view.data = &empty;
            }
            view.owner = snapshot.bytes;
            return view;
        }
        case Snapshot::Outcome::Absent:
            logFormat("ResourceID=%d", static_cast<int>(id));
            return std::nullopt;
        case Snapshot::Outcome::Changed:
            logLine("entry " + path + " changed while it was read (" +
                    std::to_string(snapshot.sizeRead) + " of " +
                    std::to_string(snapshot.sizeWanted) + " bytes): not served");
            return std::nullopt;
        case Snapshot::Outcome::Writing:
            logLine("entry " + path + " is open for writing (" +
                    std::to_string(snapshot.sizeWanted) + " bytes so far): not served");
            return std::nullopt;
        case Snapshot::Outcome::NotRegular:
            fatalError("LoadResource", EISDIR);
        case Snapshot::Outcome::TooLarge:
            fatalError("LoadResource", EFBIG);
        case Snapshot::Outcome::ReadFailed:
            fatalError("LockResource", snapshot.error);
        case Snapshot::Outcome::Failed:
            break;
    }
    fatalError("LoadResource", snapshot.error);
}

std::optional<uint64_t> BootImageStore::entrySize(ImageId id) const {
    struct stat status {};
    if (::stat(entryPath(id).c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    return static_cast<uint64_t>(status.st_size);
}

int classifyVendorClass(const uint8_t* bytes, size_t length) {
    if (bytes == nullptr || length < kClassBytes) {
        return -1;
    }
    for (const VendorClass& entry : kVendorClasses) {
        bool matched = true;
        for (size_t i = 0; i < kClassBytes && matched; ++i) {
            matched = bytesMatch(bytes[i], entry.name[i]);
        }
        if (matched) {
            return entry.id;
        }
    }
    return -1;
}

int applyClientArchitecture(int id, unsigned architecture) {
    // RFC 4578: 7 is EFI byte code, 9 is EFI x86-64; both boot the UEFI image.
    if (id == 125 && (architecture == 7 || architecture == 9)) {
        return 143;
    }
    return id;
}

}  // namespace vantrell
