#pragma once

#include <functional>
#include <string>

#include "targets/Target.h"

namespace vantrell {

// The steps of a local install job's sequence in their order. Checks covers opening the device,
// the checks before the first write and the wipe of the first sector; Ended comes when the
// sequence has ended, whether it succeeded or not.
enum class LocalInstallStep {
    Checks,
    Format,
    SystemFiles,
    BootLoader,
    Packages,
    Script,
    Flush,
    Verify,
    Ended
};

// What the owner of the local install jobs may follow of them, each called on the job's thread;
// an empty one is not called. The shipped programs set none; tests and the benchmark do, through
// the disk context they give the jobs.
struct LocalJobHooks {
    // Every report as it is posted (tests follow a job's reports in order through it; the
    // window only ever sees the latest).
    std::function<void(const MacAddress& drive, const InstallProgress& report)> report;
    // After the last write and before the check that reads the volume back (tests change what
    // was written there).
    std::function<void(const std::string& device)> verify;
    // As each step begins (the benchmark times the steps apart).
    std::function<void(const MacAddress& drive, LocalInstallStep step)> step;
};

}  // namespace vantrell
