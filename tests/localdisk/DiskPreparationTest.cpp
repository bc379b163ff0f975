/*
 * Runs the steps that prepare a drive on an image file: wiping the first sector, formatting,
 * putting files on the FAT volume and installing the boot loader. The fixture's image starts
 * without a file system, so a test that needs a volume calls formatVolume() first and then opens a
 * FatVolume on the same path. Results are mostly read back from the image itself, and a LogCapture
 * made before a step collects the lines that step logs.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include "support/DiskFixture.h"

#include "localdisk/BootLoaderInstaller.h"
#include "localdisk/ChildProcess.h"
#include "localdisk/DiskPreparation.h"
#include "localdisk/DiskTools.h"
#include "localdisk/FatVolume.h"
#include "localdisk/RawDevice.h"
#include "runtime/Sha256.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace vantrell::test {
namespace {

// Takes the place of a formatter or boot installer that is still running when the test looks at
// it. The tests learn its process ID from the file named in SLEEPING_PROGRAM_PID.
const std::string kSleeper = VANTRELL_SOURCE_DIR "/tests/localdisk/sleeping-program.sh";

class DiskPreparationTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_image = m_dir.file("disk.img");
        ASSERT_EQ(runShell("truncate -s 64M " + shellQuote(m_image)).status, 0);
    }
    // The environment belongs to the whole test process. Clearing the variable here works even
    // when an assertion ended the test early, so programs started by later tests do not inherit
    // it.
    void TearDown() override { ::unsetenv("SLEEPING_PROGRAM_PID"); }

    TempDir m_dir;
    std::string m_image;
};

TEST_F(DiskPreparationTest, WipeZeroesExactlyTheFirstSector) {
    // A pattern instead of the image's zeros, so that a wipe running past the first sector would
    // show.
    writePatternFile(m_image, 4096, 3);
    std::string before = readFile(m_image);
    DeviceHandle disk = openDevice(m_image);
    ASSERT_NE(disk, kNoDevice);
    // The wipe has to go back to the start itself: from this position it would zero bytes 1000 to
    // 1511 and leave the first sector as it was.
    ASSERT_TRUE(seekDevice(disk, 1000));
    EXPECT_TRUE(wipeFirstSector(disk));
    EXPECT_TRUE(closeDevice(disk));
    std::string after = readFile(m_image);
    EXPECT_EQ(after.substr(0, 512), std::string(512, '\0'));
    EXPECT_EQ(after.substr(512), before.substr(512));
}

TEST_F(DiskPreparationTest, FormatMakesAVolumeThatTheCheckerAcceptsAndLogsTheCommand) {
    LogCapture log;
    ASSERT_TRUE(formatVolume(m_image));
    EXPECT_EQ(runShell("fsck.fat -n " + shellQuote(m_image) + " >/dev/null 2>&1").status, 0);
    std::vector<std::string> lines = log.lines();
    ASSERT_GE(lines.size(), 4u);
    // The formatter is logged with its absolute path. Dropping the five characters of "app: "
    // leaves the path with which the command line must begin.
    EXPECT_EQ(lines[0].rfind("app: /", 0), 0u) << lines[0];
    // The layout the room check counts for 64 MiB: clusters of one sector, 32 reserved, 2 FATs.
    EXPECT_EQ(lines[1], "cmd: " + lines[0].substr(5) + " -F 32 -s 1 -R 32 -f 2 -I " + m_image);
    EXPECT_EQ(lines[2], "format before");
    EXPECT_EQ(lines.back(), "format done");
    // Offset 82 holds the file system type in a FAT32 boot sector, eight characters padded with
    // spaces.
    EXPECT_EQ(readFile(m_image).substr(82, 8), "FAT32   ");
}

TEST_F(DiskPreparationTest, FormatterPastItsTimeLimitIsKilled) {
    DiskTools tools;
    tools.formatter = kSleeper;
    tools.formatTimeLimitMs = 200;
    std::string pidFile = m_dir.file("pid");
    ::setenv("SLEEPING_PROGRAM_PID", pidFile.c_str(), 1);
    LogCapture log;

    EXPECT_FALSE(formatVolume(m_image, tools));

    EXPECT_TRUE(log.contains("format timeout"));
    EXPECT_FALSE(log.contains("format done"));
    pid_t formatter = waitForProcessId(pidFile, 0);
    // Needed before the kill() below: a process ID of 0 or less would address a group of processes
    // instead of the formatter.
    ASSERT_GT(formatter, 0);
    // Signal 0 only asks whether the process exists. A killed child that nobody has waited for
    // still exists, so the formatter must be reaped as well.
    EXPECT_NE(::kill(formatter, 0), 0) << "the formatter still runs";
}

TEST_F(DiskPreparationTest, FormatterThatCannotStartFails) {
    DiskTools tools;
    tools.formatter = m_dir.file("no-such-formatter");
    LogCapture log;
    EXPECT_FALSE(formatVolume(m_image, tools));
    EXPECT_TRUE(log.containsPrefix("Cannot start format"));
}

TEST_F(DiskPreparationTest, NewFileOntoAnExistingNameFailsAndLeavesTheOldFile) {
    ASSERT_TRUE(formatVolume(m_image));
    FatVolume volume(m_image);
    ASSERT_TRUE(writeBufferFile(volume, "linux", "old kernel", 10));
    LogCapture log;
    std::string big(1 << 20, 'n');  // more than a pipe holds: the copier stops reading early
    EXPECT_FALSE(writeBufferFile(volume, "linux", big.data(), big.size()));
    // FAT names ignore case, so this one collides with "linux" too.
    EXPECT_FALSE(writeBufferFile(volume, "LINUX", "x", 1));
    EXPECT_TRUE(log.contains("Cannot create file"));
    EXPECT_EQ(volumeFile(m_image, "linux"), "old kernel");
}

TEST_F(DiskPreparationTest, ImageFileWritesAStoreEntryAndAnAbsentEntryFails) {
    ASSERT_TRUE(formatVolume(m_image));
    StoreContents contents;
    contents.kernel = std::string(3 << 20, 'k');
    // The list names the entries to leave out: 132 is absent, while 120, the kernel, is there.
    std::shared_ptr<BootImageStore> store = makeStore(m_dir, contents, {132});
    FatVolume volume(m_image);
    LogCapture log;
    EXPECT_TRUE(writeImageFile(volume, "linux", *store, 120));
    EXPECT_FALSE(writeImageFile(volume, "initrd.rgz", *store, 132));
    EXPECT_TRUE(log.contains("ResourceID=132"));
    EXPECT_TRUE(sameBytes(volumeFile(m_image, "linux"), contents.kernel));
    // The failed write must not leave an empty initrd.rgz behind.
    EXPECT_EQ(volumeNames(m_image), (std::set<std::string>{"linux"}));
}

TEST_F(DiskPreparationTest, NamesThatLeaveTheRootDirectoryAreRefused) {
    ASSERT_TRUE(formatVolume(m_image));
    FatVolume volume(m_image);
    // The backslash separates directories on FAT just as the slash does, so a name with either is
    // refused.
    for (const char* name : {"", ".", "..", "a/b", "..\\x"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(writeBufferFile(volume, name, "x", 1));
        EXPECT_FALSE(volume.copyFile(m_image, name));
    }
    EXPECT_TRUE(volumeNames(m_image).empty());
}

TEST_F(DiskPreparationTest, CopyReplacesAFileOfTheSameName) {
    ASSERT_TRUE(formatVolume(m_image));
    FatVolume volume(m_image);
    writeFile(m_dir.file("a.npk"), "first");
    ASSERT_TRUE(volume.copyFile(m_dir.file("a.npk"), "a.npk"));
    writeFile(m_dir.file("a.npk"), "second version");
    // Unlike writeBufferFile(), which refuses a name that exists, copyFile() replaces the file.
    ASSERT_TRUE(volume.copyFile(m_dir.file("a.npk"), "a.npk"));
    EXPECT_EQ(volumeFile(m_image, "a.npk"), "second version");
    EXPECT_FALSE(volume.copyFile(m_dir.file("absent.npk"), "absent.npk"));
}

TEST_F(DiskPreparationTest, DigestOfAFileLargerThanThePipeCoversItWhole) {
    ASSERT_TRUE(formatVolume(m_image));
    FatVolume volume(m_image);
    // 3145735 bytes: the odd 7 make the last read a partial one, which the digest must include.
    std::string bytes(3 * (1 << 20) + 7, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The product alone repeats every 256 bytes. Adding i >> 16, which runs from 0 to 48 here,
        // makes neighbouring blocks of 64 KiB differ, so swapped blocks would change the digest.
        bytes[i] = static_cast<char>(i * 131 + (i >> 16));
    }
    writeFile(m_dir.file("big.npk"), bytes);
    ASSERT_TRUE(volume.copyFile(m_dir.file("big.npk"), "big.npk"));
    Sha256 expected;
    expected.add(bytes);
    EXPECT_EQ(volume.digestOf("big.npk"), expected.hex());
    EXPECT_EQ(volume.digestOf("absent.npk"), std::nullopt);
}

TEST_F(DiskPreparationTest, WaitOutputHandsOverOutputWhileTheChildRuns) {
    std::optional<ChildProcess> child = ChildProcess::start(
        {"sh", "-c", "echo first; read line; echo second"}, ChildProcess::Input::Pipe);
    ASSERT_TRUE(child);
    // The child waits in read for its input and cannot have ended, so the result is false: there
    // is output, but the program still runs.
    EXPECT_FALSE(child->waitOutput(60000));
    EXPECT_EQ(child->output(), "first\n");
    // The third byte is the newline; without it the child's read would go on waiting.
    ASSERT_TRUE(child->writeInput("go\n", 3));
    // Output can arrive before the end does, so one call may not be enough. The loop stops once
    // the child has ended.
    while (!child->waitOutput(60000)) {
    }
    EXPECT_EQ(child->output(), "first\nsecond\n");
    EXPECT_EQ(child->exitStatus(), 0);
}

TEST_F(DiskPreparationTest, BootLoaderInstallerRunsOnceAtATime) {
    DiskTools tools;
    tools.bootInstaller = kSleeper;
    LogCapture log;
    BootLoaderInstaller installer(tools.bootInstaller);
    // run() returns while the program is still going, so isRunning() and cancel() have something
    // to act on.
    installer.run(m_image);
    EXPECT_TRUE(installer.isRunning());
    installer.run(m_image);
    EXPECT_TRUE(log.contains("already running"));
    std::vector<std::string> lines = log.lines();
    // A single start line in the log shows that the second run() launched nothing.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "run embedded prog"), 1);
    installer.cancel();
    EXPECT_FALSE(installer.isRunning());
}

TEST_F(DiskPreparationTest, BootLoaderInstallerThatCannotStartCountsAsFinished) {
    DiskTools tools;
    tools.bootInstaller = m_dir.file("no-such-installer");
    LogCapture log;
    BootLoaderInstaller installer(tools.bootInstaller);
    installer.run(m_image);
    EXPECT_FALSE(installer.isRunning());
    // An empty status tells a program that never started from one that ended with a code.
    EXPECT_FALSE(installer.exitStatus().has_value());
    EXPECT_TRUE(log.containsPrefix("execute: CreateProcess failed: "));
}

TEST_F(DiskPreparationTest, BootLoaderInstallerWritesTheLoaderFiles) {
    ASSERT_TRUE(formatVolume(m_image));
    BootLoaderInstaller installer;
    installer.run(m_image);
    // The result of the wait is not checked here: an installer still running after 6 seconds fails
    // the exit status comparison below.
    waitUntil([&] { return !installer.isRunning(); }, 6000);
    EXPECT_EQ(installer.exitStatus(), 0);
    // The second argument also lists the loader's own files, which the plain listing leaves out.
    EXPECT_EQ(volumeNames(m_image, true), (std::set<std::string>{"ldlinux.sys", "ldlinux.c32"}));
    // The loader's module as the installer carries it is the one it wrote.
    std::optional<std::string> carried = BootLoaderInstaller::carriedModule("syslinux");
    ASSERT_TRUE(carried.has_value());
    EXPECT_TRUE(sameBytes(volumeFile(m_image, "ldlinux.c32"), *carried));
    EXPECT_FALSE(BootLoaderInstaller::carriedModule(kSleeper).has_value());
}

// The directory walk opens a descriptor of its own and counts it. That one is in every count, so
// compare two results and do not rely on a single number.
size_t openDescriptors() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// Every program the job runs hands over pipes and a process descriptor; a job that leaked them
// would run out after a few hundred files.
TEST_F(DiskPreparationTest, ProgramsLeaveNoDescriptorsBehind) {
    ASSERT_TRUE(formatVolume(m_image));
    FatVolume volume(m_image);
    writeFile(m_dir.file("small.npk"), "package");
    // Counted once the volume and the package exist, so anything they hold open is not taken for a
    // leak.
    size_t before = openDescriptors();
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(writeBufferFile(volume, "file" + std::to_string(i), "x", 1));
        // The name exists by now, so this write fails: the error path has to close its descriptors
        // as well.
        EXPECT_FALSE(writeBufferFile(volume, "file" + std::to_string(i), "y", 1));
        EXPECT_TRUE(volume.copyFile(m_dir.file("small.npk"), "copy" + std::to_string(i)));
    }
    std::optional<ChildProcess> first = ChildProcess::start({"true"}, ChildProcess::Input::Pipe);
    std::optional<ChildProcess> second = ChildProcess::start({"true"}, ChildProcess::Input::Pipe);
    // The move below replaces a child whose pipes and process descriptor are still held, so the
    // assignment must release those before it takes over the second child's.
    ASSERT_TRUE(first && second);
    *first = std::move(*second);
    EXPECT_TRUE(first->waitEnded(5000));
    first.reset();
    // The moved-from object goes too, so that nothing either child held is left for the count.
    second.reset();
    EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
}  // namespace vantrell::test
