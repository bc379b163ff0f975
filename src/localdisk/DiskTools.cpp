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

}  // namespace vantrell
