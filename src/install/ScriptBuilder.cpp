#include "install/ScriptBuilder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "runtime/Format.h"
#include "runtime/Ipv4Text.h"

namespace vantrell {
namespace {

constexpr const char* kAddressFormat =
    "\n:local eth [/interface ethernet get [/interface ethernet find mac-address=\"%s\"] name]\n"
    "/interface enable $eth\n"
    "/ip address add address=%s/%d interface=$eth\n";
constexpr const char* kGatewayFormat = "/ip route add gateway=%s\n";
constexpr const char* kBaudFormat = "/port set [/port find] baud-rate=%d\n";

constexpr size_t kCopyBlockSize = 4096;

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Copies the operator's script into fd; the failure reason, or empty.
std::string copyScript(const std::string& scriptPath, int fd) {
    // Without O_NONBLOCK a named pipe would hold the install in its open until a writer came.
    // Only a file can be read again for each router: a pipe, a socket or a device is refused.
    int in = ::open(scriptPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) {
        return "Could not open script file";
    }
    struct stat info {};
    if (::fstat(in, &info) != 0 || (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))) {
        ::close(in);
        return "Could not open script file";
    }
    ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);
    std::vector<char> block(kCopyBlockSize);
    std::string failure;
    for (;;) {
        ssize_t got = ::read(in, block.data(), block.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            failure = "Could not read script";
            break;
        }
        if (got == 0) {
            break;
        }
        if (!writeAll(fd, block.data(), static_cast<size_t>(got))) {
            failure = "Could not write file";
            break;
        }
    }
    ::close(in);
    return failure;
}

}  // namespace

std::string generatedScriptText(const Target& job) {
    std::string text;
    if (job.ipAddress != 0 && job.prefixLength != 0) {
        text = strprintf(kAddressFormat, job.mac.toString().c_str(),
                         dottedQuad(job.ipAddress).c_str(), static_cast<int>(job.prefixLength));
        if (job.gateway != 0) {
            text += strprintf(kGatewayFormat, dottedQuad(job.gateway).c_str());
        }
    }
    if (job.baudRate != 0) {
        text += strprintf(kBaudFormat, static_cast<int>(job.baudRate));
    }
    return text;
}

ScriptBuild buildScript(const Target& job) {
    if (job.applyDefaultConfig) {
        return {};
    }
    std::string text = generatedScriptText(job);

    int fd = memfd_create("autorun.scr", MFD_CLOEXEC);
    if (fd < 0) {
        return {"", -1, "Could not open temporary file"};
    }
    fchmod(fd, 0600);

    auto failed = [&](const char* reason) {
        ::close(fd);
        return ScriptBuild{"", -1, reason};
    };

    // Keeping the old configuration sends an empty script: nothing may change it.
    if (!job.keepConfig) {
        if (job.useScript) {
            std::string failure = copyScript(job.scriptPath, fd);
            if (!failure.empty()) {
                return failed(failure.c_str());
            }
        }
        if (!writeAll(fd, text.data(), text.size())) {
            return failed("Could not write script");
        }
    }
    // Opening the path gives the sender a reader of its own, from the first byte.
    return {"/proc/self/fd/" + std::to_string(fd), fd, ""};
}

}  // namespace vantrell
