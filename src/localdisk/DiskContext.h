#pragma once

#include <memory>

#include "bootimages/BootImageStore.h"
#include "localdisk/DiskTools.h"
#include "localdisk/DriveTable.h"
#include "localdisk/LocalJobHooks.h"

namespace vantrell {

// What the local install jobs work with, made by their owner (the window's services, a command,
// a test) and shared with every job it starts: the drive table that maps drive addresses to
// devices, the boot image store the system files come from, the programs the jobs run, and what
// the owner follows of the jobs. The default is this machine's, following nothing.
struct DiskContext {
    std::shared_ptr<DriveTable> drives = std::make_shared<DriveTable>();
    std::shared_ptr<BootImageStore> images = std::make_shared<BootImageStore>();
    DiskTools tools;
    LocalJobHooks hooks;
};

}  // namespace vantrell
