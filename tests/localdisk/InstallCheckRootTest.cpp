/*
 * Checks that a job's files are tried for reading before the installation starts, and that the
 * refusal names the file that fails. Root may read everything, so the check runs in a forked child
 * that has become an ordinary user and sends its answer back through a pipe. The table takes one
 * file at a time away from that user and compares the answer with the expected text, an empty one
 * when all can be read.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "localdisk/InstallCheck.h"
#include "support/DiskFixture.h"
#include "support/TempDir.h"

namespace vantrell::test {
namespace {

// The check's answer for the job as the user nobody would get it, who may read only what
// everyone may.
std::string checkAsNobody(const Target& job, uint64_t capacity, const BootImageStore& images) {
    int answer[2];
    if (::pipe(answer) != 0) {
        return "no pipe";
    }
    pid_t child = ::fork();
    // The user is changed in a child because the change gives root up for good, and the test needs
    // root again for the next case.
    if (child == 0) {
        ::close(answer[0]);
        const uid_t nobody = 65534;
        // Stays as the answer when one of the calls below fails, so a child that is still root
        // cannot pass for a successful check.
        std::string refusal = "cannot become nobody";
        // Groups go first and the user last: once the user is no longer root, the process may not
        // change its groups, and those of root could still open files.
        if (::setgroups(0, nullptr) == 0 && ::setresgid(nobody, nobody, nobody) == 0 &&
            ::setresuid(nobody, nobody, nobody) == 0) {
            refusal = checkLocalInstall(job, capacity, images);
        }
        // _exit() ends the child without the exit handlers and buffered output that it copied from
        // the test program.
        ssize_t written = ::write(answer[1], refusal.data(), refusal.size());
        ::_exit(written == static_cast<ssize_t>(refusal.size()) ? 0 : 1);
    }
    ::close(answer[1]);
    std::string refusal;
    char buffer[512];
    // The parent has closed its own writing end, so read() gives 0 once the child is gone;
    // otherwise this loop would wait for ever.
    for (ssize_t got; (got = ::read(answer[0], buffer, sizeof buffer)) > 0;) {
        refusal.append(buffer, static_cast<size_t>(got));
    }
    ::close(answer[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return refusal;
}

// A file the job would copy but cannot read is named in the refusal, before anything is
// written: the boot image store's entries, the packages and the script alike.
TEST(InstallCheckRootTest, FileThatCannotBeReadIsNamed) {
    VANTRELL_REQUIRE_ROOT();
    TempDir dir;
    // The other user has to get through this directory, or every case would fail on it and not on
    // the chosen file.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    std::string packages = dir.file("packages");
    ::mkdir(packages.c_str(), 0755);
    writeFile(packages + "/system.npk", "package bytes");
    writeFile(dir.file("first.rsc"), "/system identity set name=edge\n");
    Target job;
    job.packageDir = packages;
    job.packages = {"system.npk"};
    job.useScript = 1;
    job.scriptPath = dir.file("first.rsc");
    struct Case {
        const char* name;
        // A function and not a path, because each case makes a new store and the entry's path has
        // to come from that one.
        std::function<std::string()> unreadable;  // the path to take away from everyone
        std::string refusal;
    };
    std::shared_ptr<BootImageStore> store;
    std::vector<Case> cases = {
        {"everything readable", [] { return std::string(); }, ""},
        {"kernel", [&] { return store->entryPath(120); },
         "Cannot copy system files: linux (boot image 120) cannot be read"},
        {"boot configuration", [&] { return store->entryPath(124); },
         "Cannot copy system files: syslinux.cfg (boot image 124) cannot be read"},
        {"package", [&] { return packages + "/system.npk"; },
         "Cannot copy packages: system.npk cannot be read"},
        {"script", [&] { return job.scriptPath; },
         "Cannot copy config: " + job.scriptPath + " cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store and fresh modes undo the case before, so at most one path is unreadable.
        store = makeStore(dir);
        ::chmod(packages.c_str(), 0755);
        ::chmod((packages + "/system.npk").c_str(), 0644);
        ::chmod(job.scriptPath.c_str(), 0644);
        std::string path = c.unreadable();
        if (!path.empty()) {
            // Mode 0600 leaves the file to its owner, here root.
            ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
        }
        EXPECT_EQ(checkAsNobody(job, 64 << 20, *store), c.refusal);
    }
}

}  // namespace
}  // namespace vantrell::test
