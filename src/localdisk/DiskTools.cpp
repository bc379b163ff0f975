/*
 * Turns "a:img" into "./a:img", leaves "/dev/sdb" alone, and switches off an mtools check.
 */
#include "localdisk/DiskTools.h"

namespace vantrell {

std::string toolPath(const std::string& path) {
    return !path.empty() && path[0] == '/' ? path : "./" + path;
}

std::vector<std::string> mtoolsEnvironment() {
    return {"MTOOLS_SKIP_CHECK=1"};
}

}  // namespace vantrell
