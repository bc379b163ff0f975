// vantrell-cli images: what the boot image store holds.

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bootimages/BootImageStore.h"
#include "cli/Command.h"

namespace vantrell::cli {
namespace {

constexpr const char* kName = "images";

// Puts out one entry per known id, absent ones included, so a reader can tell an absent image from
// an unknown id.
void printJson(BootImageStore& store) {
    nlohmann::ordered_json images = nlohmann::ordered_json::array();
    for (const KnownImage& image : knownImages()) {
        std::optional<uint64_t> size = store.entrySize(image.id);
        // An empty optional gives present false and size null, while a size of 0 still counts as
        // present. The explicit json conversion gives both branches of the conditional a common
        // type. The nested braces become an object because every inner pair starts with a string.
        images.push_back({{"id", image.id},
                          {"use", image.use},
                          {"present", size.has_value()},
                          {"size", size ? nlohmann::ordered_json(*size) : nullptr}});
    }
    nlohmann::ordered_json out = {{"store", store.directory()}, {"images", images}};
    // The store's path need not be UTF-8; invalid bytes are replaced rather than ending the
    // output.
    std::string text = out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::printf("%s\n", text.c_str());
}

int runImages(const std::vector<std::string>& args) {
    bool json = false;
    for (const std::string& arg : args) {
        if (arg == "--json") {
            json = true;
        } else {
            return usageError(kName, "unknown argument '" + arg + "'");
        }
    }
    // Built only after the arguments have passed, so a usage error does not touch the store.
    BootImageStore store;
    if (json) {
        printJson(store);
        return kExitOk;
    }
    std::printf("store: %s\n", store.directory().c_str());
    for (const KnownImage& image : knownImages()) {
        std::optional<uint64_t> size = store.entrySize(image.id);
        // "present ", a ten-digit size and " bytes" make exactly 24 characters, the width of the
        // column below; a longer size pushes the use to the right.
        std::string state =
            size ? "present " + std::to_string(*size) + " bytes" : std::string("absent");
        std::printf("%3u  %-24s %s\n", static_cast<unsigned>(image.id), state.c_str(), image.use);
    }
    // Absent images are part of the answer, not a failure, so the status stays 0 even when none is
    // present.
    return kExitOk;
}

const CommandRegistration registration({
    kName,
    "list the boot image store: each id, its use, present (with size) or absent",
    "Usage: vantrell-cli images [--json]\n"
    "\n"
    "Lists every id of the boot image store with what it is for, and whether its file is\n"
    "present (with its size) or absent. The store is the directory named by\n"
    "VANTRELL_BOOT_IMAGES, else ../share/vantrell/boot-images beside the program; an entry is\n"
    "a file named by its id in decimal holding the payload as is.\n"
    "\n"
    "Options:\n"
    "  --json   print one JSON object: the store's directory and an array of {id, use,\n"
    "           present, size (bytes, null when absent)}\n",
    runImages,
});

}  // namespace
}  // namespace vantrell::cli
