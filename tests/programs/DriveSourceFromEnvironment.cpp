#include <cstdlib>

#include "localdisk/BlockTopology.h"

// The test builds of the programs read the drive tables that $VANTRELL_SYSFS,
// $VANTRELL_MOUNTINFO and $VANTRELL_SWAPS name, so a test describes a machine of its own. Linked
// ahead of the localdisk library, this replaces the shipped definition, which reads only the
// machine's own.

namespace vantrell {

DriveSource DriveSource::forThisProcess() {
    DriveSource source;
    auto take = [](const char* name, std::string& field) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') {
            field = value;
        }
    };
    take("VANTRELL_SYSFS", source.sysfsRoot);
    take("VANTRELL_MOUNTINFO", source.mountInfoPath);
    take("VANTRELL_SWAPS", source.swapsPath);
    return source;
}

}  // namespace vantrell
