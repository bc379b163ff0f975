#include "localdisk/LocalScript.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "runtime/Format.h"
#include "runtime/Log.h"

namespace vantrell {
namespace {
constexpr size_t kPieceSize = 4096;
}

std::optional<std::string> localScriptBytes(const Target& job) {
    std::string bytes;
    if (job.useScript) {
        int script = ::open(job.scriptPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (script < 0) {
            logLine("Cannot open script");
            return std::nullopt;
        }
        std::vector<char> piece(kPieceSize);
        for (;;) {
            ssize_t got = ::read(script, piece.data(), piece.size());
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;  // the end, or a read that fails, ends the copy
            }
            bytes.append(piece.data(), static_cast<size_t>(got));
        }
        ::close(script);
    }
    if (job.baudRate != 0) {
        bytes +=
            strprintf("\n/port set [/port find] baud-rate=%d\n", static_cast<int>(job.baudRate));
    }
    return bytes;
}

bool writeLocalScript(const FatVolume& volume, const Target& job) {
    // The script is read before the file is made, so a script that cannot be read leaves no
    // file behind.
    std::optional<std::string> bytes = localScriptBytes(job);
    return bytes && writeBufferFile(volume, "autorun.scr", bytes->data(), bytes->size());
}

}  // namespace vantrell
