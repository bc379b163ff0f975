#include "localdisk/DiskTools.h"

#include "runtime/Sync.h"

namespace vantrell {
namespace {

Mutex& toolsLock() {
    static Mutex lock;
    return lock;
}

DiskTools& current() {
    static DiskTools tools;
    return tools;
}

}  // namespace

DiskTools diskTools() {
    ScopedLock lock(toolsLock());
    return current();
}

void setDiskTools(const DiskTools& tools) {
    ScopedLock lock(toolsLock());
    current() = tools;
}

std::string toolPath(const std::string& path) {
    return !path.empty() && path[0] == '/' ? path : "./" + path;
}

std::vector<std::string> mtoolsEnvironment() {
    return {"MTOOLS_SKIP_CHECK=1"};
}

}  // namespace vantrell
