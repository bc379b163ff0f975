#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "localdisk/DiskTools.h"
#include "localdisk/DriveListing.h"
#include "localdisk/DriveTable.h"
#include "localdisk/LocalJobHooks.h"
#include "localdisk/LocalJobRegistry.h"
#include "localdisk/RawDevice.h"
#include "support/DiskFixture.h"
#include "support/FakeMachine.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace vantrell::test {
namespace {

// A DOS partition table with one FAT32 partition from sector 2048 to the end of 64 MiB.
void writeOnePartitionTable(const std::string& image) {
    std::string sector(512, '\0');
    auto put32 = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            sector[at + i] = static_cast<char>(value >> (8 * i));
        }
    };
    sector[0x1BE + 4] = 0x0C;
    put32(0x1BE + 8, 2048);
    put32(0x1BE + 12, (64 << 11) - 2048);
    sector[510] = 0x55;
    sector[511] = static_cast<char>(0xAA);
    int fd = ::open(image.c_str(), O_WRONLY);
    ASSERT_EQ(::pwrite(fd, sector.data(), sector.size(), 0), 512);
    ::close(fd);
}

class LoopDeviceTest : public DiskImageTest {
protected:
    void SetUp() override {
        VANTRELL_REQUIRE_ROOT();
        prepareImage(11);
        useDriveSource(DriveSource{});
    }
};

TEST_F(LoopDeviceTest, InstallOntoALoopDeviceLeavesTheSameVolume) {
    LoopDevice loop(m_image);
    ASSERT_FALSE(loop.device().empty()) << "no loop device could be attached";
    writePatternFile(m_packages + "/system.npk", 3000000, 5);
    std::optional<Target> target = m_disks.drives->addDevice(loop.device());
    ASSERT_TRUE(target.has_value());
    target->packageDir = m_packages;
    target->packages = {"system.npk"};
    target->progressTotal = 3000000;
    target->baudRate = 9600;
    LogCapture log;

    InstallProgress last = runLocalJob(registry(), *target);

    EXPECT_EQ(last.status, TargetStatus::Done) << last.statusText;
    EXPECT_TRUE(log.containsPrefix("device number: 7:"));
    EXPECT_TRUE(log.contains("partition number: 0"));
    EXPECT_EQ(volumeNames(loop.device()),
              (std::set<std::string>{"linux", "initrd.rgz", "syslinux.cfg", "mbr", "system.npk",
                                     "autorun.scr"}));
    EXPECT_TRUE(
        sameBytes(volumeFile(loop.device(), "system.npk"), readFile(m_packages + "/system.npk")));
    EXPECT_EQ(volumeFile(loop.device(), "mbr"), m_firstSector);
    EXPECT_EQ(volumeFile(loop.device(), "autorun.scr"),
              "\n/port set [/port find] baud-rate=9600\n");
    EXPECT_EQ(runShell("fsck.fat -n " + shellQuote(loop.device()) + " >/dev/null 2>&1").status, 0);
}

// What would stop the job after its first write stops it before: the device keeps its digest
// and its size.
TEST_F(LoopDeviceTest, InstallThatCannotFinishLeavesTheDeviceAsItWas) {
    struct Case {
        const char* name;
        off_t deviceSize;
        std::function<void(Target&)> arrange;
        std::string text;
    };
    std::string script = m_dir.file("no-such.rsc");
    std::vector<Case> cases = {
        {"kernel absent from the store", 64 << 20,
         [&](Target&) { useStore(makeStore(m_dir, m_contents, {120})); },
         "Cannot copy system files: linux (boot image 120) is missing"},
        {"package missing", 64 << 20, [&](Target& t) { t.packages = {"gone.npk"}; },
         "Cannot get package size: gone.npk"},
        {"script missing", 64 << 20,
         [&](Target& t) {
             t.useScript = 1;
             t.scriptPath = script;
         },
         "Cannot copy config: " + script + " cannot be read"},
        {"device below the FAT32 minimum", 16 << 20, [](Target&) {},
         "Not enough room: 34095104 bytes needed, 16777216 available"},
        {"packages larger than the device", 64 << 20,
         [&](Target& t) {
             writeFile(m_packages + "/big.npk", "");
             ASSERT_EQ(::truncate((m_packages + "/big.npk").c_str(), 70 << 20), 0);
             t.packages = {"big.npk"};
         },
         "Not enough room: 74785792 bytes needed, 67108864 available"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        ASSERT_EQ(::truncate(m_image.c_str(), c.deviceSize), 0);
        LoopDevice loop(m_image);
        ASSERT_FALSE(loop.device().empty());
        std::optional<Target> target = m_disks.drives->addDevice(loop.device());
        ASSERT_TRUE(target.has_value());
        target->packageDir = m_packages;
        c.arrange(*target);
        std::string before = digestAndSize(loop.device());
        LogCapture log;

        InstallProgress last = runLocalJob(registry(), *target);

        EXPECT_EQ(last.status, TargetStatus::Failed);
        EXPECT_EQ(last.statusText, c.text);
        EXPECT_FALSE(log.contains("format before"));
        EXPECT_EQ(digestAndSize(loop.device()), before);
    }
}

// Wiping the first sector would destroy a mounted volume: the job refuses such a disk before it
// writes anything, whether the filesystem covers the disk or lies in a partition of it.
TEST_F(LoopDeviceTest, DiskWithAMountedFilesystemIsRefusedUntouched) {
    for (bool inPartition : {false, true}) {
        SCOPED_TRACE(inPartition ? "mounted partition" : "mounted whole disk");
        // An image of its own for each case: the volume of the case before may still be
        // written back to its file after it was unmounted.
        m_image = m_dir.file(inPartition ? "partitioned.img" : "whole.img");
        writeFile(m_image, "");
        ASSERT_EQ(::truncate(m_image.c_str(), 64 << 20), 0);
        if (inPartition) {
            writeOnePartitionTable(m_image);
        }
        LoopDevice loop(m_image);
        ASSERT_FALSE(loop.device().empty());
        std::string volume = loop.device();
        if (inPartition) {
            runShell("partx -a " + shellQuote(loop.device()) + " 2>/dev/null");
            volume += "p1";
            if (::access(volume.c_str(), F_OK) != 0) {
                VANTRELL_CANNOT_RUN("the kernel made no partition node for " << loop.device());
            }
        }
        ASSERT_EQ(runShell("mkfs.ext2 -q -F " + shellQuote(volume) + " >/dev/null 2>&1").status, 0);
        std::string mountPoint = m_dir.file(inPartition ? "mnt-part" : "mnt-disk");
        ::mkdir(mountPoint.c_str(), 0755);
        ASSERT_TRUE(loop.mount(volume, mountPoint));
        // The kernel writes the mounted volume's superblock back in its own time: that write is
        // done before the image is read, so only the job could change it afterwards.
        runShell("sync -f " + shellQuote(mountPoint) + " && blockdev --flushbufs " +
                 shellQuote(volume) + " 2>/dev/null");
        std::string before = readFile(m_image).substr(0, 1 << 20);
        EXPECT_NE(deviceInUse(loop.device(), DriveSource{}), "");
        std::optional<Target> target = m_disks.drives->addDevice(loop.device());
        ASSERT_TRUE(target.has_value());
        LogCapture log;

        InstallProgress last = runLocalJob(registry(), *target);

        EXPECT_EQ(last.status, TargetStatus::Failed);
        EXPECT_EQ(last.statusText, "Drive is in use");
        EXPECT_TRUE(log.contains("failed: Drive is in use"));
        EXPECT_FALSE(log.contains("format before"));
        EXPECT_EQ(readFile(m_image).substr(0, 1 << 20), before);
    }
}

// Tables that describe another machine (the drive layer reads them from the environment) call
// the mounted disk free; the kernel's refusal of an exclusive open still stops the job.
TEST_F(LoopDeviceTest, DiskTheKernelHoldsIsRefusedWhateverTheTablesSay) {
    LoopDevice loop(m_image);
    ASSERT_FALSE(loop.device().empty());
    ASSERT_EQ(runShell("mkfs.ext2 -q -F " + shellQuote(loop.device()) + " >/dev/null 2>&1").status,
              0);
    ::mkdir(m_dir.file("mnt").c_str(), 0755);
    ASSERT_TRUE(loop.mount(loop.device(), m_dir.file("mnt")));
    struct stat info {};
    ASSERT_EQ(::stat(loop.device().c_str(), &info), 0);
    FakeMachine machine;
    machine.addVirtualDisk(loop.device().substr(5), std::to_string(major(info.st_rdev)) + ":" +
                                                        std::to_string(minor(info.st_rdev)));
    useDriveSource(machine.source());
    std::string before = readFile(m_image).substr(0, 1 << 20);

    EXPECT_EQ(deviceInUse(loop.device(), machine.source()).rfind("is held by the kernel", 0), 0u);
    std::optional<Target> target = m_disks.drives->addDevice(loop.device());
    ASSERT_TRUE(target.has_value());
    InstallProgress last = runLocalJob(registry(), *target);

    EXPECT_EQ(last.status, TargetStatus::Failed);
    EXPECT_EQ(last.statusText, "Drive is in use");
    EXPECT_TRUE(sameBytes(readFile(m_image).substr(0, 1 << 20), before));
}

// An image file mounted through a loop device is as much in use as the device.
TEST_F(LoopDeviceTest, ImageMountedThroughALoopDeviceIsRefused) {
    ASSERT_EQ(runShell("mkfs.ext2 -q -F " + shellQuote(m_image) + " >/dev/null 2>&1").status, 0);
    LoopDevice loop(m_image);
    ASSERT_FALSE(loop.device().empty());
    EXPECT_EQ(deviceInUse(m_image, DriveSource{}), "");  // attached, but nothing uses it
    ::mkdir(m_dir.file("mnt").c_str(), 0755);
    ASSERT_TRUE(loop.mount(loop.device(), m_dir.file("mnt")));
    std::string before = readFile(m_image).substr(0, 1 << 20);
    std::optional<Target> target = m_disks.drives->addDevice(m_image);
    ASSERT_TRUE(target.has_value());
    LogCapture log;

    InstallProgress last = runLocalJob(registry(), *target);

    EXPECT_EQ(last.statusText, "Drive is in use");
    EXPECT_TRUE(log.contains(m_image + ": is attached to " + loop.device() +
                             ", which is mounted or in use as swap"))
        << [&] {
               std::string text;
               for (const std::string& line : log.lines()) {
                   text += line + "\n";
               }
               return text;
           }();
    EXPECT_EQ(readFile(m_image).substr(0, 1 << 20), before);
    // The same file under another name is the same file.
    std::string link = m_dir.file("other-name.img");
    ASSERT_EQ(::link(m_image.c_str(), link.c_str()), 0);
    EXPECT_EQ(deviceInUse(link, DriveSource{}).rfind("is attached to " + loop.device(), 0), 0u)
        << deviceInUse(link, DriveSource{});
}

// The drive's name given to another disk during a job, between two steps: the loop device
// detached and another image attached at its number, or a name (as /dev/disk/by-id names a disk)
// turned to another device. The job writes nothing more, the other disk keeps its digest and its
// size, and the job says the drive was removed. While the job holds the device the kernel keeps
// it attached until the job lets go: the detach shows as asked for, and the other image cannot
// take the number yet. A detach alone leaves a node without a disk behind it.
TEST_F(LoopDeviceTest, DriveWhoseNameGoesToAnotherDiskIsNotWrittenFurther) {
    using Step = LocalInstallStep;
    enum class Change { Detach, DetachAndAttachOther, NameToOther };
    struct Case {
        Change change;
        Step step;
    };
    std::vector<Case> cases;
    for (Step step : {Step::Checks, Step::Format, Step::SystemFiles, Step::BootLoader,
                      Step::Packages, Step::Script, Step::Flush, Step::Verify}) {
        cases.push_back({Change::NameToOther, step});
    }
    for (Step step : {Step::Checks, Step::Format, Step::Packages}) {
        cases.push_back({Change::DetachAndAttachOther, step});
    }
    for (Step step : {Step::Checks, Step::Packages, Step::Verify}) {
        cases.push_back({Change::Detach, step});
    }
    const char* changeNames[] = {"detach", "detach and attach another image", "name to another"};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(changeNames[static_cast<int>(c.change)]) + " at step " +
                     std::to_string(static_cast<int>(c.step)));
        SetUp();
        std::string other = m_dir.file("other.img");
        writePatternFile(other, 64 << 20, 9);
        std::string otherBefore = digestAndSize(other);
        auto loop = std::make_unique<LoopDevice>(m_image);
        ASSERT_FALSE(loop->device().empty());
        std::string device = loop->device();
        std::unique_ptr<LoopDevice> otherLoop;
        std::string path = device;
        if (c.change == Change::NameToOther) {
            otherLoop = std::make_unique<LoopDevice>(other);
            ASSERT_FALSE(otherLoop->device().empty());
            path = m_dir.file("by-id-stick");
            ::unlink(path.c_str());
            ASSERT_EQ(::symlink(device.c_str(), path.c_str()), 0);
        }
        writePatternFile(m_packages + "/system.npk", 300000, 5);
        std::optional<Target> target = m_disks.drives->addDevice(path);
        ASSERT_TRUE(target.has_value());
        target->packageDir = m_packages;
        target->packages = {"system.npk"};
        std::string otherDevice;
        LocalJobHooks hooks;
        hooks.step = [&](const MacAddress&, Step step) {
            if (step != c.step) {
                return;
            }
            if (c.change == Change::NameToOther) {
                runShell("ln -sfn " + shellQuote(otherLoop->device()) + " " + shellQuote(path));
                return;
            }
            runShell("losetup -d " + shellQuote(device) + " 2>/dev/null");
            if (c.change == Change::DetachAndAttachOther &&
                runShell("losetup " + shellQuote(device) + " " + shellQuote(other) + " 2>/dev/null")
                        .status == 0) {
                otherDevice = device;
            }
        };
        useHooks(hooks);
        LogCapture log;

        InstallProgress last = runLocalJob(registry(), *target);

        EXPECT_EQ(last.status, TargetStatus::Failed);
        EXPECT_EQ(last.statusText, "Drive was removed");
        EXPECT_TRUE(log.contains("failed: Drive was removed"));
        EXPECT_TRUE(log.containsPrefix(path + " is no longer the drive the job began with: "));
        if (c.step == Step::Checks) {
            EXPECT_FALSE(log.contains("format before"));
        }
        if (!otherDevice.empty()) {
            EXPECT_EQ(c.step, Step::Checks) << "the other image took the number of a held device";
            runShell("losetup -d " + shellQuote(otherDevice) + " 2>/dev/null");
        }
        otherLoop.reset();
        loop.reset();
        EXPECT_EQ(digestAndSize(other), otherBefore) << "the other disk was written";
    }
}

TEST_F(LoopDeviceTest, PartitionOfALoopDeviceIsNotAWholeDisk) {
    writeOnePartitionTable(m_image);
    LoopDevice loop(m_image);
    ASSERT_FALSE(loop.device().empty());
    runShell("partx -a " + shellQuote(loop.device()) + " 2>/dev/null");
    std::string partition = loop.device() + "p1";
    struct stat info {};
    if (::stat(partition.c_str(), &info) != 0) {
        VANTRELL_CANNOT_RUN("the kernel made no partition node for " << loop.device());
    }
    EXPECT_EQ(deviceInUse(partition, DriveSource{}), "is a partition, not a whole disk");
    EXPECT_EQ(deviceInUse(loop.device(), DriveSource{}), "");
    // The device number of a partition names the disk that holds it.
    struct stat disk {};
    ASSERT_EQ(::stat(loop.device().c_str(), &disk), 0);
    DeviceHandle handle = openDevice(partition);
    ASSERT_NE(handle, kNoDevice);
    LogCapture log;
    EXPECT_EQ(deviceNumber(handle), disk.st_rdev);
    EXPECT_TRUE(log.contains("partition number: 1"));
    closeDevice(handle);
}

}  // namespace
}  // namespace vantrell::test
