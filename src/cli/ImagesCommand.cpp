// vantrell-cli images: what the boot image store holds.

#include <cstdio>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "netboot/BootImageStore.h"

namespace vantrell::cli {
namespace {

constexpr const char* kName = "images";

int runImages(const std::vector<std::string>& args) {
    if (!args.empty()) {
        return usageError(kName, "unknown argument '" + args[0] + "'");
    }
    BootImageStore& store = BootImageStore::instance();
    std::printf("store: %s\n", store.directory().c_str());
    for (const KnownImage& image : knownImages()) {
        std::optional<uint64_t> size = store.entrySize(image.id);
        std::string state =
            size ? "present " + std::to_string(*size) + " bytes" : std::string("absent");
        std::printf("%3u  %-24s %s\n", static_cast<unsigned>(image.id), state.c_str(), image.use);
    }
    return kExitOk;
}

const CommandRegistration registration({
    kName,
    "list the boot image store: each id, its use, present (with size) or absent",
    "Usage: vantrell-cli images\n"
    "\n"
    "Lists every id of the boot image store with what it is for, and whether its file is\n"
    "present (with its size) or absent. The store is the directory named by\n"
    "VANTRELL_BOOT_IMAGES, else ../share/vantrell/boot-images beside the program; an entry is\n"
    "a file named by its id in decimal holding the payload as is.\n",
    runImages,
});

}  // namespace
}  // namespace vantrell::cli
