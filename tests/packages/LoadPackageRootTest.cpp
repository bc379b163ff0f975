#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "packages/LoadPackage.h"
#include "support/PackageFileWriter.h"
#include "support/TempDir.h"

namespace vantrell {
namespace {

using test::PackageFileWriter;

// Files are opened without updating their access time where the system allows it; a user who
// does not own the files is refused that and must still get them listed.
TEST(LoadPackageTest, FilesOfAnotherOwnerAreStillRead) {
    VANTRELL_REQUIRE_ROOT();
    test::TempDir dir;
    PackageFileWriter().packagePart("dhcp", 0x06296600).writeTo(dir.file("p.npk"));
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir.file("p.npk").c_str(), 0644), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Nobody owns nothing here; without CAP_FOWNER the first open is refused.
        const uid_t nobody = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
            ::setresuid(nobody, nobody, nobody) != 0) {
            ::_exit(2);
        }
        bool ok = true;
        for (int i = 0; i < 2; ++i) {  // refused, then no longer asked
            auto loaded = loadPackage(dir.path(), "p.npk", 0);
            ok = ok && loaded && loaded->package.name == "dhcp";
        }
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace vantrell
