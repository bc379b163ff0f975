// libFuzzer target for the package reader: the first input byte picks the architecture
// filter, the rest is one package file. loadPackage reads it through /proc/self/fd from an
// in-memory file, so each run costs no disk I/O.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "packages/LoadPackage.h"
#include "packages/Version.h"

namespace {

int memoryFile() {
    static int fd = [] {
        // The reader's log lines go to standard output; libFuzzer reports on standard error.
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0 || dup2(null, STDOUT_FILENO) < 0) {
            __builtin_trap();
        }
        close(null);
        return memfd_create("package", MFD_CLOEXEC);
    }();
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    int fd = memoryFile();
    if (fd < 0 || ftruncate(fd, 0) != 0) {
        __builtin_trap();
    }
    size_t length = size - 1;
    if (length > 0 && pwrite(fd, data + 1, length, 0) != static_cast<ssize_t>(length)) {
        __builtin_trap();
    }
    vantrell::Architecture filter = data[0] % 12;
    auto loaded = vantrell::loadPackage("/proc/self/fd", std::to_string(fd), filter);
    if (loaded) {
        const vantrell::Package& p = loaded->package;
        // What the reader promises, whatever the input.
        if (p.name.size() > 16 || p.fileSize != length || loaded->description.empty() ||
            loaded->description.size() > vantrell::kMaxDescriptionLength ||
            p.conflicts.size() < p.providedNames.size()) {
            __builtin_trap();
        }
    }
    // The same bytes as a version text.
    std::string_view text(reinterpret_cast<const char*>(data), size);
    vantrell::Version version = vantrell::parseVersion(text);
    std::string printed = vantrell::formatVersion(version);
    if ((version == 0) != printed.empty() || printed.size() > 80) {
        __builtin_trap();
    }
    return 0;
}
