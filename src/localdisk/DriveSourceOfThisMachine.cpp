#include "localdisk/BlockTopology.h"

// Alone in its file, so that a test build of a program can link a definition of its own instead.

namespace vantrell {

DriveSource DriveSource::forThisProcess() {
    return DriveSource{};
}

}  // namespace vantrell
