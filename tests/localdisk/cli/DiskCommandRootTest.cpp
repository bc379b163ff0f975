#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "DiskCommandFixture.h"
#include "support/DiskFixture.h"
#include "support/FakeMachine.h"
#include "support/PackageFileWriter.h"
#include "support/TempDir.h"

namespace vantrell::test {
namespace {

// An image mounted through a loop device is refused before --size could grow it.
TEST_F(DiskCommandTest, ImageInUseIsRefusedBeforeItIsGrown) {
    VANTRELL_REQUIRE_ROOT();
    std::string image = m_dir.file("mounted.img");
    writeFile(image, "");
    ASSERT_EQ(::truncate(image.c_str(), 16 << 20), 0);
    ASSERT_EQ(runShell("mkfs.ext2 -q -F " + shellQuote(image) + " >/dev/null 2>&1").status, 0);
    LoopDevice loop(image);
    ASSERT_FALSE(loop.device().empty());
    std::string mountPoint = m_dir.file("mnt");
    ::mkdir(mountPoint.c_str(), 0755);
    ASSERT_TRUE(loop.mount(loop.device(), mountPoint));
    std::string before = digestAndSize(image);

    CommandResult result = cli("disk " + shellQuote(image) + " " + shellQuote(m_packages) +
                               " system-7.1.npk --size 67108864 --yes");

    EXPECT_EQ(result.status, 3) << result.output << m_stderr;
    EXPECT_NE(m_stderr.find("is attached to " + loop.device()), std::string::npos) << m_stderr;
    EXPECT_NE(m_stderr.find("nothing was written"), std::string::npos) << m_stderr;
    EXPECT_EQ(digestAndSize(image), before);
}

// As a user who may not read a package (mode 000), the disk command names the file and the
// reason instead of calling it no package of the directory, and the listing names the files it
// could not read on its error stream, beside the packages it lists.
TEST_F(DiskCommandTest, UnreadablePackageIsNamedWithTheReason) {
    VANTRELL_REQUIRE_ROOT();
    std::string locked = m_packages + "/locked-7.1.npk";
    PackageFileWriter().packagePart("locked", kVersion).writeTo(locked);
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    for (const std::string& path : {m_dir.path(), m_packages}) {
        ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    }
    auto asNobody = [&](const std::string& arguments) {
        CommandResult result = runShell(
            environment(nullptr) + " setpriv --reuid=65534 --regid=65534 --clear-groups " +
            VANTRELL_CLI " " + arguments + " </dev/null 2>" + shellQuote(m_dir.file("stderr")));
        m_stderr = readFile(m_dir.file("stderr"));
        return result;
    };
    const std::string reason = "locked-7.1.npk cannot be read: Permission denied\n";

    CommandResult disk = asNobody("disk " + shellQuote(m_dir.file("disk.img")) + " " +
                                  shellQuote(m_packages) + " locked-7.1.npk --size 67108864");
    EXPECT_EQ(disk.status, 3) << m_stderr;
    EXPECT_NE(m_stderr.find("vantrell-cli disk: " + reason), std::string::npos) << m_stderr;
    EXPECT_EQ(m_stderr.find("is not a package"), std::string::npos) << m_stderr;
    EXPECT_NE(::access(m_dir.file("disk.img").c_str(), F_OK), 0) << "the image was made";

    CommandResult listing = asNobody("packages " + shellQuote(m_packages));
    EXPECT_EQ(listing.status, 0) << m_stderr;
    EXPECT_NE(listing.output.find("dhcp"), std::string::npos) << listing.output;
    EXPECT_EQ(listing.output.find("locked"), std::string::npos) << listing.output;
    EXPECT_NE(m_stderr.find("vantrell-cli packages: " + reason), std::string::npos) << m_stderr;
}

// An image file is written only where its file system has room for what the job writes: the
// volume's tables and files, not the whole sparse image. A file system that lacks it refuses the
// job before anything is made or written; one that has it, though less than the image's size,
// takes the job.
TEST_F(DiskCommandTest, ImageOnAFileSystemWithoutRoomIsRefusedUntouched) {
    VANTRELL_REQUIRE_ROOT();
    std::string small = m_dir.file("small");
    ::mkdir(small.c_str(), 0755);
    struct Unmount {
        std::string path;
        ~Unmount() { runShell("umount " + shellQuote(path) + " 2>/dev/null"); }
    };
    auto mountTmpfs = [&](const char* size) {
        runShell("umount " + shellQuote(small) + " 2>/dev/null");
        return runShell("mount -t tmpfs -o size=" + std::string(size) + " vantrell-test " +
                        shellQuote(small))
                   .status == 0;
    };
    Unmount unmount{small};
    ASSERT_TRUE(mountTmpfs("2m"));
    std::string packages = " " + shellQuote(m_packages) + " dhcp-7.1.npk";

    std::string fresh = small + "/new.img";
    CommandResult made = cli("disk " + shellQuote(fresh) + packages + " --size 67108864");
    EXPECT_EQ(made.status, 3) << made.output << m_stderr;
    EXPECT_NE(m_stderr.find("Not enough space for " + fresh), std::string::npos) << m_stderr;
    EXPECT_NE(m_stderr.find("nothing was written"), std::string::npos) << m_stderr;
    EXPECT_EQ(made.output, "");
    EXPECT_NE(::access(fresh.c_str(), F_OK), 0);

    // A kept image, sparse past its first sector.
    std::string kept = small + "/kept.img";
    writePatternFile(kept, 512, 4);
    ASSERT_EQ(::truncate(kept.c_str(), 64 << 20), 0);
    std::string before = digestAndSize(kept);
    CommandResult found = cli("disk " + shellQuote(kept) + packages + " --yes");
    EXPECT_EQ(found.status, 3) << found.output << m_stderr;
    EXPECT_NE(m_stderr.find("Not enough space for " + kept), std::string::npos) << m_stderr;
    EXPECT_EQ(found.output, "");
    EXPECT_EQ(digestAndSize(kept), before);

    ASSERT_TRUE(mountTmpfs("8m"));
    CommandResult roomy = cli("disk " + shellQuote(fresh) + packages + " --size 67108864");
    EXPECT_EQ(roomy.status, 0) << roomy.output << m_stderr;
}

// A real block device (a loop device over an image) that a made-up machine presents as the disk
// /dev/<name>, through a device node made for the test.
class DiskCommandDeviceTest : public DiskCommandTest {
protected:
    void SetUp() override {
        VANTRELL_REQUIRE_ROOT();
        DiskCommandTest::SetUp();
        m_image = m_dir.file("stick.img");
        writePatternFile(m_image, 512, 9);
        m_firstSector = readFile(m_image);
        ASSERT_EQ(::truncate(m_image.c_str(), 64 << 20), 0);
        m_attached = std::make_unique<LoopDevice>(m_image);
        m_loop = m_attached->device();
        ASSERT_FALSE(m_loop.empty());
        struct stat info {};
        ASSERT_EQ(::stat(m_loop.c_str(), &info), 0);
        m_number = std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev));
        m_name = "vtest" + std::to_string(::getpid());
        m_node = "/dev/" + m_name;
        ASSERT_EQ(::mknod(m_node.c_str(), S_IFBLK | 0600, info.st_rdev), 0);
        m_machine.addDisk(m_name, m_number, 131072, true, "Test", "Stick");
    }
    void TearDown() override {
        if (!m_node.empty()) {
            ::unlink(m_node.c_str());
        }
    }

    std::string arguments(const std::string& extra = "") {
        return "disk " + m_node + " " + shellQuote(m_packages) + " system-7.1.npk " + extra;
    }

    FakeMachine m_machine;
    std::unique_ptr<LoopDevice> m_attached;
    std::string m_image;
    std::string m_firstSector;
    std::string m_loop;
    std::string m_number;
    std::string m_name;
    std::string m_node;
};

TEST_F(DiskCommandDeviceTest, AsksBeforeWritingADeviceAndWritesOnlyOnYes) {
    CommandResult declined = cli(arguments(), "no\n", &m_machine);
    EXPECT_EQ(declined.status, 3);
    // Asked on the standard output, apart from the log, with the size as 'drives' shows it.
    EXPECT_NE(declined.output.find("This erases everything on " + m_node +
                                   " (Test Stick, 64.0 MiB, removable)"),
              std::string::npos)
        << declined.output;
    EXPECT_NE(m_stderr.find("nothing was written"), std::string::npos);
    EXPECT_EQ(readFile(m_image).substr(0, 512), m_firstSector);

    CommandResult noAnswer = cli(arguments(), "", &m_machine);
    EXPECT_EQ(noAnswer.status, 3);
    EXPECT_EQ(readFile(m_image).substr(0, 512), m_firstSector);

    CommandResult accepted = cli(arguments(), "yes\n", &m_machine);
    EXPECT_EQ(accepted.status, 0) << accepted.output << m_stderr;
    EXPECT_EQ(volumeFile(m_loop, "mbr"), m_firstSector);
    EXPECT_TRUE(
        sameBytes(volumeFile(m_loop, "system-7.1.npk"), readFile(m_packages + "/system-7.1.npk")));
}

// The disk written is the one the operator confirmed. A disk that takes the drive's name while
// the question waits, as a stick swapped at /dev/sdX, is refused after the answer: the node
// turned to another device, or the loop device detached and another image attached at its
// number. Neither disk is written and no job starts.
TEST_F(DiskCommandDeviceTest, DiskSwappedWhileTheQuestionWaitsIsNotWritten) {
    enum class Swap { NodeToAnotherDevice, ImageBehindTheLoopDevice };
    struct stat confirmed {};
    ASSERT_EQ(::stat(m_loop.c_str(), &confirmed), 0);
    for (Swap swap : {Swap::NodeToAnotherDevice, Swap::ImageBehindTheLoopDevice}) {
        SCOPED_TRACE(swap == Swap::NodeToAnotherDevice ? "the node turned to another device"
                                                       : "another image behind the loop device");
        std::string other = m_dir.file("other.img");
        writePatternFile(other, 64 << 20, 11);
        std::string otherBefore = digestAndSize(other);
        std::string before = digestAndSize(m_image);
        std::unique_ptr<LoopDevice> otherLoop;
        auto change = [&] {
            if (swap == Swap::NodeToAnotherDevice) {
                otherLoop = std::make_unique<LoopDevice>(other);
                struct stat info {};
                ASSERT_EQ(::stat(otherLoop->device().c_str(), &info), 0);
                ::unlink(m_node.c_str());
                ASSERT_EQ(::mknod(m_node.c_str(), S_IFBLK | 0600, info.st_rdev), 0);
                return;
            }
            runShell("losetup -d " + shellQuote(m_loop));
            // Should another test take the number first, the detach alone stands.
            runShell("losetup " + shellQuote(m_loop) + " " + shellQuote(other) + " 2>/dev/null");
        };

        int status = cliAnswering(arguments(), change, "yes\n", &m_machine);

        EXPECT_EQ(status, 3) << m_stderr;
        EXPECT_NE(m_stderr.find("vantrell-cli disk: " + m_node +
                                " is no longer the disk that was confirmed: "),
                  std::string::npos)
            << m_stderr;
        EXPECT_NE(m_stderr.find("; nothing was written.\n"), std::string::npos) << m_stderr;
        EXPECT_EQ(readFile(m_dir.file("stdout")).find("%] "), std::string::npos) << "a job started";
        otherLoop.reset();
        EXPECT_EQ(digestAndSize(other), otherBefore) << "the other disk was written";
        EXPECT_EQ(digestAndSize(m_image), before);
        // Back to the confirmed disk's node for the next case.
        ::unlink(m_node.c_str());
        ASSERT_EQ(::mknod(m_node.c_str(), S_IFBLK | 0600, confirmed.st_rdev), 0);
    }
}

// A job that could not finish is refused before the operator is asked about the device.
TEST_F(DiskCommandDeviceTest, RefusesBeforeAskingWhenTheJobCouldNotFinish) {
    m_store = makeStore(m_dir, {}, {132})->directory();
    std::string before = readFile(m_image);
    CommandResult result = cli(arguments(), "yes\n", &m_machine);
    EXPECT_EQ(result.status, 3);
    EXPECT_NE(m_stderr.find("Cannot copy system files: initrd.rgz (boot image 132) is missing; "
                            "nothing was written"),
              std::string::npos)
        << m_stderr;
    EXPECT_EQ(result.output.find("This erases everything"), std::string::npos) << "asked about it";
    EXPECT_TRUE(sameBytes(readFile(m_image), before));
}

TEST_F(DiskCommandDeviceTest, RefusesTheSystemDiskEvenWithYes) {
    m_machine.addMount(m_number, "/", m_node);
    CommandResult result = cli(arguments("--yes"), "yes\n", &m_machine);
    EXPECT_EQ(result.status, 3);
    EXPECT_NE(m_stderr.find("holds the running system"), std::string::npos) << m_stderr;
    EXPECT_EQ(readFile(m_image).substr(0, 512), m_firstSector);
}

// A disk mounted elsewhere than the system's places is named once in the refusal.
TEST_F(DiskCommandDeviceTest, RefusesAMountedDiskNamingIt) {
    m_machine.addMount(m_number, "/media/stick", m_node);
    CommandResult result = cli(arguments("--yes"), "", &m_machine);
    EXPECT_EQ(result.status, 3);
    EXPECT_NE(m_stderr.find("vantrell-cli disk: " + m_node +
                            " is mounted or in use as swap; nothing was written."),
              std::string::npos)
        << m_stderr;
    EXPECT_EQ(readFile(m_image).substr(0, 512), m_firstSector);
}

// The made-up machine's tables say the disk is free while the kernel has it mounted, as when
// the variables describe another machine than the one running: the kernel's word wins.
TEST_F(DiskCommandDeviceTest, RefusesADiskTheKernelHoldsWhateverTheTablesSay) {
    // A file system that holds a file, mounted read-only: the kernel holds the disk all the
    // same and writes nothing to it, so every byte compares the command's writes alone.
    std::string content = m_dir.file("content");
    ::mkdir(content.c_str(), 0755);
    writeFile(content + "/kept", "still here\n");
    ASSERT_EQ(runShell("mkfs.ext2 -q -F -d " + shellQuote(content) + " " + shellQuote(m_loop) +
                       " >/dev/null 2>&1")
                  .status,
              0);
    std::string mountPoint = m_dir.file("mnt");
    ::mkdir(mountPoint.c_str(), 0755);
    ASSERT_TRUE(m_attached->mount(m_loop, mountPoint));
    std::string before = digestAndSize(m_loop);

    CommandResult result = cli(arguments(), "yes\n", &m_machine);

    EXPECT_EQ(result.status, 3) << result.output;
    EXPECT_NE(m_stderr.find(m_node + " is held by the kernel"), std::string::npos) << m_stderr;
    EXPECT_NE(m_stderr.find("nothing was written"), std::string::npos) << m_stderr;
    EXPECT_EQ(result.output.find("This erases everything"), std::string::npos) << "asked about it";
    EXPECT_EQ(digestAndSize(m_loop), before);
    EXPECT_EQ(readFile(mountPoint + "/kept"), "still here\n");
}

TEST_F(DiskCommandDeviceTest, RefusesADeviceThatIsNotACandidate) {
    // The loop device itself is never a candidate drive.
    CommandResult result =
        cli("disk " + m_loop + " " + shellQuote(m_packages) + " system-7.1.npk --yes");
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(m_stderr.find("is not a drive to install onto"), std::string::npos) << m_stderr;
    CommandResult sized = cli(arguments("--yes --size 1000"), "", &m_machine);
    EXPECT_EQ(sized.status, 2);
    EXPECT_EQ(readFile(m_image).substr(0, 512), m_firstSector);
}

}  // namespace
}  // namespace vantrell::test
