/*
 * Checks the raw device calls against ordinary files: one test follows a handle through seek,
 * write, read and close on an image file, the other makes each call fail and looks for its log
 * text. The failure test passes plain descriptors where handles are expected, so it can pick a
 * descriptor that the kernel refuses for that one operation.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "localdisk/RawDevice.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace vantrell::test {
namespace {

TEST(RawDeviceTest, ReadWriteAndSeekWorkOnAnImageFile) {
    TempDir dir;
    writeFile(dir.file("disk.img"), std::string(2048, 'a'));
    DeviceHandle handle = openDevice(dir.file("disk.img"));
    ASSERT_NE(handle, kNoDevice);
    EXPECT_FALSE(isBlockDevice(handle));
    ASSERT_TRUE(seekDevice(handle, 1024));
    EXPECT_EQ(writeDevice(handle, "bbbb", 4), 4);
    // Starts two bytes before the write, so the eight bytes read cover 1022 to 1029: two old, the
    // four written at 1024, two old.
    ASSERT_TRUE(seekDevice(handle, 1022));
    char buffer[8] = {};
    EXPECT_EQ(readDevice(handle, buffer, sizeof buffer), 8);
    EXPECT_EQ(std::string(buffer, 8), "aabbbbaa");
    // 2040 + 8 = 2048, so the first read takes exactly the last bytes and the next starts at the
    // end.
    ASSERT_TRUE(seekDevice(handle, 2040));
    EXPECT_EQ(readDevice(handle, buffer, sizeof buffer), 8);
    EXPECT_EQ(readDevice(handle, buffer, sizeof buffer), 0);  // the end: short, not a failure
    EXPECT_TRUE(closeDevice(handle));
    EXPECT_EQ(fileSize(dir.file("disk.img")), 2048u);
}

TEST(RawDeviceTest, FailuresLogTheirTextsAndReturnFailure) {
    TempDir dir;
    LogCapture log;
    EXPECT_EQ(openDevice(dir.file("absent")), kNoDevice);
    EXPECT_EQ(fileSize(dir.file("absent")), std::nullopt);
    EXPECT_TRUE(log.contains("Cannot open file"));
    EXPECT_EQ(fileSize(dir.path()), std::nullopt);  // a directory has no size to copy
    EXPECT_TRUE(log.contains("Cannot get file size"));

    writeFile(dir.file("disk.img"), "x");
    DeviceHandle handle = openDevice(dir.file("disk.img"));
    ASSERT_NE(handle, kNoDevice);
    char byte = 0;
    // A directory opens read-only, but read() on it fails.
    int directory = ::open(dir.path().c_str(), O_RDONLY);
    EXPECT_EQ(readDevice(directory, &byte, 1), -1);
    EXPECT_TRUE(log.contains("Read from device failed"));
    int readOnly = ::open(dir.file("disk.img").c_str(), O_RDONLY);
    EXPECT_EQ(writeDevice(readOnly, "x", 1), -1);
    EXPECT_TRUE(log.contains("Write from device failed"));
    // Pipes have no file offset, so even a seek to 0 fails.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    EXPECT_FALSE(seekDevice(pipeEnds[0], 0));
    EXPECT_TRUE(log.contains("Seeking device failed"));
    // A terminal request, which a regular file rejects.
    EXPECT_EQ(controlDevice(handle, TIOCGWINSZ, nullptr, 0, &byte, 1), -1);
    EXPECT_TRUE(log.contains("I/O Operation failed"));
    EXPECT_TRUE(closeDevice(handle));
    // Nothing may open a descriptor between the two closes: it could reuse the number, and the
    // second close would succeed.
    EXPECT_FALSE(closeDevice(handle));
    EXPECT_TRUE(log.contains("Closing handle failed"));
    for (int fd : {directory, readOnly, pipeEnds[0], pipeEnds[1]}) {
        ::close(fd);
    }
}

}  // namespace
}  // namespace vantrell::test
