#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "localdisk/DiskContext.h"
#include "localdisk/DiskIdentity.h"
#include "localdisk/LocalJobRegistry.h"
#include "runtime/Sync.h"
#include "support/TempDir.h"
#include "targets/Target.h"

namespace vantrell::test {

// The exit status and standard output of a shell command.
struct CommandResult {
    int status = -1;
    std::string output;
};
CommandResult runShell(const std::string& command);

// Quotes a word for the shell.
std::string shellQuote(const std::string& word);

// A file of the given size filled with a pattern that depends on seed.
void writePatternFile(const std::string& path, size_t size, unsigned seed);

// The names in the root directory of a FAT image, as mtools lists them (with hidden ones when
// hidden is set).
std::set<std::string> volumeNames(const std::string& image, bool hidden = false);
// The bytes of a file on a FAT image; empty when it is not there.
std::string volumeFile(const std::string& image, const std::string& name);

// The SHA-256 and size of a file or a block device, as sha256sum and stat or blockdev see them,
// or that it does not exist: what a refused install must leave as it was.
std::string digestAndSize(const std::string& path);

// The process id that a program (sleeping-program.sh) writes into a file, once it is there;
// 0 when none came within limitMs. betweenPolls as for waitUntil (a window test runs its
// events there).
pid_t waitForProcessId(const std::string& pidFile, uint32_t limitMs = 10000,
                       const std::function<void()>& betweenPolls = {});

// True once the process has ended (a zombie that no one reaps has ended too).
bool processGone(pid_t pid);

// An image file attached to a loop device for the object's life, detached however it ends.
class LoopDevice {
public:
    explicit LoopDevice(const std::string& image);
    ~LoopDevice();
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    // Empty when no loop device could be attached.
    const std::string& device() const { return m_device; }
    // Mounts the volume (the device or one of its partitions) read-only until the object goes:
    // the volume is held just as well, and the kernel never writes to it (a mounted file system
    // updates its superblock at will), so the bytes compare the job's writes alone.
    bool mount(const std::string& volume, const std::string& mountPoint);

private:
    std::string m_device;
    std::string m_mountPoint;
};

// Compares two byte strings and, when they differ, says only where: files here are megabytes.
::testing::AssertionResult sameBytes(const std::string& actual, const std::string& expected);

// A boot image store of a new directory with entries 120, 124 and 132 (but those left out).
struct StoreContents {
    std::string kernel = "kernel image bytes\n";
    std::string bootConfig = "DEFAULT linux\nLABEL linux\nKERNEL linux\n";
    std::string initrd = "initial file system bytes\n";
};
std::shared_ptr<BootImageStore> makeStore(const TempDir& dir, const StoreContents& contents = {},
                                          const std::vector<int>& leaveOut = {});

// Follows the jobs' reports through the report hook of the context given its hook(). The
// reports are shared with the hook, so a job that outlives the log still has them to post to.
class ReportLog {
public:
    std::function<void(const MacAddress& drive, const InstallProgress& report)> hook() const;
    std::vector<InstallProgress> reportsFor(const MacAddress& mac) const;

private:
    struct Reports {
        std::mutex mutex;
        std::vector<std::pair<MacAddress, InstallProgress>> list;
    };
    std::shared_ptr<Reports> m_reports = std::make_shared<Reports>();
};

// Starts a job for the target (with the drive's identity as chosen, when given) and polls it
// until it is Done or Failed (at most timeoutMs), then removes it, as the window does. Returns
// the last report.
InstallProgress runLocalJob(LocalJobRegistry& registry, const Target& target,
                            uint32_t timeoutMs = 60000,
                            const std::optional<DiskIdentity>& chosen = std::nullopt);

// What every install onto a disk image starts from: a 64 MiB image whose first sector carries a
// pattern (the job must keep it as "mbr"), a boot image store, and an empty package directory.
// The jobs run in a registry of the fixture's disk context.
class DiskImageTest : public ::testing::Test {
protected:
    // Call from SetUp; seed picks the first sector's pattern. Back to the standard tools.
    void prepareImage(unsigned seed);
    // The jobs started from now on take these (the registry is made anew).
    void useStore(std::shared_ptr<BootImageStore> store);
    void useTools(const DiskTools& tools);
    // A drive table that reads the machine from source.
    void useDriveSource(const DriveSource& source);
    // What the jobs call as they go (none after prepareImage).
    void useHooks(const LocalJobHooks& hooks);
    LocalJobRegistry& registry();
    // The image as a drive of the context's table.
    Target imageDrive();

    TempDir m_dir;
    StoreContents m_contents;
    std::string m_image;
    std::string m_firstSector;
    std::string m_packages;
    DiskContext m_disks;

private:
    std::unique_ptr<LocalJobRegistry> m_registry;
};

}  // namespace vantrell::test
