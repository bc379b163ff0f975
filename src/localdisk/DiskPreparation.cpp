#include "localdisk/DiskPreparation.h"

#include <array>
#include <cstdint>
#include <vector>

#include "localdisk/ChildProcess.h"
#include "localdisk/DiskTools.h"
#include "localdisk/InstallCheck.h"
#include "runtime/Log.h"

namespace vantrell {

bool wipeFirstSector(DeviceHandle disk) {
    // writeDevice takes no offset, so the position is set first, wherever earlier use of the
    // handle left it.
    if (!seekDevice(disk, 0)) {
        return false;
    }
    std::array<uint8_t, 512> zeros{};
    return writeDevice(disk, zeros.data(), zeros.size()) == static_cast<int64_t>(zeros.size());
}

bool formatVolume(const std::string& device, const DiskTools& tools, Event* cancel) {
    std::string program = resolveProgram(tools.formatter);
    logLine("app: " + program);
    // -I: the volume covers the whole device, as a removable drive carries it. The layout is
    // the one the room check counted, not what this formatter's version would pick.
    std::vector<std::string> argv = {program, "-F", "32"};
    if (std::optional<uint64_t> capacity = fileSize(device)) {
        FatFormat format = fatFormatFor(*capacity);
        argv.insert(argv.end(), {"-s", std::to_string(format.sectorsPerCluster), "-R",
                                 std::to_string(format.reservedSectors), "-f",
                                 std::to_string(format.fatCount)});
    }
    argv.insert(argv.end(), {"-I", toolPath(device)});
    logLine("cmd: " + commandLine(argv));
    logLine("format before");
    std::string error;
    std::optional<ChildProcess> child =
        ChildProcess::start(argv, ChildProcess::Input::Null, &error);
    if (!child) {
        logLine("Cannot start format: " + error);
        return false;
    }
    ChildProcess::Outcome outcome = child->waitFor(tools.formatTimeLimitMs, cancel);
    if (!child->output().empty()) {
        logLine(child->output());
    }
    if (outcome != ChildProcess::Outcome::Exited) {
        logLine(outcome == ChildProcess::Outcome::TimedOut ? "format timeout" : "format cancelled");
        if (!child->kill()) {
            logLine("even TerminateProcess failed");
        }
        return false;
    }
    logLine("format done");
    if (child->exitStatus() != 0) {
        logLine("format failed: exit status " + std::to_string(child->exitStatus()));
        return false;
    }
    return true;
}

}  // namespace vantrell
