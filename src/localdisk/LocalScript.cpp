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

bool writeLocalScript(const FatVolume& volume, const Target& job) {
    std::optional<FatVolume::NewFile> file = volume.createFile("autorun.scr");
    if (!file) {
        return false;
    }
    bool ok = true;
    if (job.useScript) {
        int script = ::open(job.scriptPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (script < 0) {
            logLine("Cannot open script");
            file->finish();
            return false;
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
            if (!file->write(piece.data(), static_cast<size_t>(got))) {
                ok = false;
                break;
            }
        }
        ::close(script);
    }
    if (ok && job.baudRate != 0) {
        std::string line =
            strprintf("\n/port set [/port find] baud-rate=%d\n", static_cast<int>(job.baudRate));
        ok = file->write(line.data(), line.size());
    }
    return file->finish() && ok;
}

std::optional<std::string> localScriptBytes(const Target& job) {
    std::string bytes;
    if (job.useScript) {
        int script = ::open(job.scriptPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (script < 0) {
            return std::nullopt;
        }
        std::vector<char> piece(kPieceSize);
        for (;;) {
            ssize_t got = ::read(script, piece.data(), piece.size());
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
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

}  // namespace vantrell
