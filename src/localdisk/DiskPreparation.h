#pragma once

#include <string>

#include "localdisk/DiskTools.h"
#include "localdisk/RawDevice.h"
#include "runtime/Sync.h"

namespace vantrell {

// Writes 512 zero bytes at offset 0; true when all 512 were written.
bool wipeFirstSector(DeviceHandle disk);

// Makes the whole device one FAT32 volume (mkfs.fat -F 32 -I, no partition table) and logs the
// program's output. True when the formatter ended within its time limit with exit status 0. A
// formatter still running at the limit, or when cancel is set, is killed. The formatter and its
// limit come from tools.
bool formatVolume(const std::string& device, const DiskTools& tools = {}, Event* cancel = nullptr);

}  // namespace vantrell
