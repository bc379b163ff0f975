#pragma once

#include "bootimages/BootImageStore.h"

namespace vantrell {

// A file that a boot disk takes from the boot image store, under its name on the volume.
struct SystemFile {
    ImageId id;
    const char* name;
};

// The kernel, the initial file system and the boot loader configuration, in the order the job
// writes them.
inline constexpr SystemFile kSystemFiles[] = {
    {120, "linux"}, {132, "initrd.rgz"}, {124, "syslinux.cfg"}};

}  // namespace vantrell
