#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "localdisk/DriveListing.h"
#include "support/FakeMachine.h"
#include "support/TempDir.h"

namespace vantrell::test {
namespace {

// The made-up machine calls the disk free, but this kernel cannot open it (no driver owns the
// number, as an open the sandbox or the permissions forbid): never taken for a free disk.
TEST(DriveListingTest, ADiskTheKernelCannotOpenIsNotFree) {
    VANTRELL_REQUIRE_ROOT();
    TempDir dir;
    std::string node = dir.file("disk");
    const dev_t number = makedev(240, 0);  // a major kept for local use, normally unregistered
    ASSERT_EQ(::mknod(node.c_str(), S_IFBLK | 0600, number), 0);
    int fd = ::open(node.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 || (errno != ENXIO && errno != ENODEV)) {
        if (fd >= 0) {
            ::close(fd);
        }
        VANTRELL_CANNOT_RUN("block major 240 is in use on this machine");
    }
    FakeMachine machine;
    machine.addDisk("sdq", "240:0", 2048, true, "Test", "Stick");

    EXPECT_EQ(deviceInUse(node, machine.source()).rfind("cannot be opened (", 0), 0u)
        << deviceInUse(node, machine.source());
}

}  // namespace
}  // namespace vantrell::test
