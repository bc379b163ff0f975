/*
 * Drives PackageReader directly on files, a pipe and a FIFO. A reader is opened or given a
 * descriptor, nextPart moves to the next part of a wanted type, and read takes bytes from that
 * part; once failed is set, no more parts come. The same large package goes through a file and a
 * pipe, so bytesRead tells seeking from reading.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "packages/PackageReader.h"
#include "support/PackageFileWriter.h"
#include "support/TempDir.h"

namespace vantrell {
namespace {

using test::PackageFileWriter;

constexpr uint32_t kPayload = 8 * 1024 * 1024;

// A package whose wanted parts sit on both sides of a large payload.
PackageFileWriter packageAroundPayload() {
    // Type 5 is not asked for by readDescriptions, so nextPart has to get past the payload to find
    // the description.
    return PackageFileWriter()
        .packagePart("system", 0x06296600)
        .holePart(5, kPayload)
        .description("after the payload");
}

// Reads every wanted part whole and returns the descriptions' texts.
std::vector<std::string> readDescriptions(PackageReader& reader) {
    std::vector<std::string> texts;
    while (auto type = reader.nextPart({PartType::DescriptionPart, PartType::PackagePart})) {
        if (*type == static_cast<uint16_t>(PartType::DescriptionPart)) {
            std::string text(reader.partLength(), '\0');
            reader.read(text.data(), text.size());
            texts.push_back(text);
        }
    }
    return texts;
}

TEST(PackageReaderTest, SeeksPastUnwantedParts) {
    test::TempDir dir;
    packageAroundPayload().writeTo(dir.file("big.npk"));
    PackageReader reader;
    ASSERT_EQ(reader.open(dir.file("big.npk")), PackageReader::OpenResult::Opened);
    // The package part is not read by the caller: it is skipped too.
    EXPECT_EQ(readDescriptions(reader), std::vector<std::string>{"after the payload"});
    // The buffer takes the first 4 KiB of the file at most, then the reader seeks.
    EXPECT_LT(reader.bytesRead(), 2 * PackageReader::kBufferSize);
    // Reaching the end of the file sets failed too, so failed alone does not tell a normal end
    // from a cut file.
    EXPECT_TRUE(reader.failed());  // ended
    EXPECT_FALSE(reader.nextPart({PartType::DescriptionPart}));
}

TEST(PackageReaderTest, ReadsAndDiscardsWhereItCannotSeek) {
    std::string bytes = packageAroundPayload().bytes();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The package is larger than a pipe holds by default, so a second thread writes it; in one
    // thread the write would block with nobody reading. Closing the write end gives the reader its
    // end of file.
    std::thread writer([&] {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<size_t>(n);
        }
        ::close(fds[1]);
    });
    PackageReader reader;
    ASSERT_EQ(reader.adopt(fds[0]), PackageReader::OpenResult::Opened);
    EXPECT_EQ(readDescriptions(reader), std::vector<std::string>{"after the payload"});
    EXPECT_GE(reader.bytesRead(), kPayload);
    EXPECT_FALSE(reader.fileSize());
    writer.join();
}

TEST(PackageReaderTest, ReadNeverCrossesThePartEnd) {
    test::TempDir dir;
    PackageFileWriter().part(7, "abcd").part(8, "efgh").writeTo(dir.file("p.npk"));
    PackageReader reader;
    ASSERT_EQ(reader.open(dir.file("p.npk")), PackageReader::OpenResult::Opened);
    ASSERT_EQ(reader.nextPart({PartType::ConflictPart, static_cast<PartType>(7)}), 7);
    char buffer[8] = {};
    EXPECT_EQ(reader.read(buffer, 2), 2u);
    EXPECT_FALSE(reader.failed());
    EXPECT_EQ(reader.partRemaining(), 2u);
    // Only "cd" is left in the part, so 2 of the 8 bytes come back and nothing of "efgh". This
    // short read sets failed, which the full read before did not.
    EXPECT_EQ(reader.read(buffer, 8), 2u);
    EXPECT_EQ(std::string(buffer, 2), "cd");
    EXPECT_TRUE(reader.failed());
    // Failed stays failed: the next part is not offered.
    EXPECT_FALSE(reader.nextPart({static_cast<PartType>(8)}));
}

TEST(PackageReaderTest, OpenOutcomes) {
    test::TempDir dir;
    // Four bytes are half a header, so the file opens but is no package.
    test::writeFile(dir.file("short.npk"), "\x1E\xF1\xD0\xBA");
    PackageReader reader;
    EXPECT_EQ(reader.open(dir.file("missing.npk")), PackageReader::OpenResult::CannotOpen);
    EXPECT_EQ(reader.open(dir.file("short.npk")), PackageReader::OpenResult::NotAPackage);
    EXPECT_FALSE(reader.nextPart({PartType::PackagePart}));
    EXPECT_EQ(reader.open(dir.path()), PackageReader::OpenResult::NotAPackage);
}

// A plain blocking open of a FIFO for reading waits for a writer; if the reader did that, this
// test would hang instead of failing.
TEST(PackageReaderTest, FifoWithoutWriterDoesNotHang) {
    test::TempDir dir;
    std::string path = dir.file("fifo.npk");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    PackageReader reader;
    EXPECT_EQ(reader.open(path), PackageReader::OpenResult::NotAPackage);
}

}  // namespace
}  // namespace vantrell
