#pragma once

#include <sys/types.h>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

namespace vantrell {

// The typed parts of a package file that the catalogue reads.
enum class PartType : uint16_t {
    PackagePart = 1,
    DescriptionPart = 2,
    DependencyPart = 3,
    ArchitecturePart = 16,
    ConflictPart = 17,
    IdentityPart = 18,
};

// Walks the typed parts of one package file. Parts that are not wanted are skipped by moving
// the read position (positioned reads, the file's size telling whether the bytes exist), so
// listing a package never reads its payload; a file that cannot seek (a pipe) is read and
// discarded instead. Reads go through a 4 KiB buffer, so the small parts at the head of a file
// cost one system call. Once a read falls short the reader is failed and yields no further
// part.
class PackageReader {
public:
    static constexpr uint32_t kMagic = 0xBAD0F11E;
    static constexpr uint32_t kAlternateMagic = 0xA1100FFB;
    static constexpr size_t kFileHeaderSize = 8;
    static constexpr size_t kPartHeaderSize = 6;

    enum class OpenResult {
        Opened,
        CannotOpen,   // the file does not exist or cannot be read
        NotAPackage,  // shorter than the file header, or neither magic value
        NotRegular,   // openRegularAt only: a FIFO, socket, device or directory, left unread
    };

    PackageReader() = default;
    ~PackageReader();
    PackageReader(const PackageReader&) = delete;
    PackageReader& operator=(const PackageReader&) = delete;

    // Opens the file read-only and reads the file header. Anything but Opened leaves the
    // reader failed.
    OpenResult open(const std::string& path);
    // The same for fileName in the directory open as directoryFd.
    OpenResult openAt(int directoryFd, const std::string& fileName);
    // The same, for regular files only: anything else is closed unread, so that a FIFO with a
    // writer attached cannot block the caller.
    OpenResult openRegularAt(int directoryFd, const std::string& fileName);
    // Takes ownership of an open descriptor (a pipe in tests) and reads the file header.
    OpenResult adopt(int descriptor);
    // The system's error of the last open that gave CannotOpen (EACCES for a file without read
    // access); 0 after one that opened.
    int openError() const { return m_openError; }

    // Skips the unread rest of the current part, then the parts whose type is not wanted, and
    // returns the type of the next wanted part; nothing at the end of the parts or once failed.
    std::optional<uint16_t> nextPart(std::initializer_list<PartType> wanted);

    uint32_t partLength() const { return m_partLength; }
    // The bytes of the current part not read yet.
    uint32_t partRemaining() const { return m_partRemaining; }

    // Reads up to n bytes of the current part and returns how many arrived. A read never
    // crosses the end of the part; when fewer than n bytes remain in the part or in the file,
    // the bytes that exist are delivered and the reader becomes failed.
    size_t read(void* buffer, size_t n);
    // Skips n bytes of the current part; failed when fewer remain in the part or the file.
    void skip(uint64_t n);

    bool failed() const { return m_failed; }
    // The file's length, when it is a regular file.
    std::optional<uint64_t> fileSize() const { return m_fileSize; }
    // Bytes that came through read system calls so far, buffered ones included: the cost of
    // listing the file.
    uint64_t bytesRead() const { return m_bytesRead; }

    static constexpr size_t kBufferSize = 4096;

private:
    OpenResult readFileHeader();
    bool refill();
    ssize_t readAtPosition(void* buffer, size_t n);
    size_t readRaw(void* buffer, size_t n);
    bool skipRaw(uint64_t n);

    int m_fd = -1;
    int m_openError = 0;
    bool m_failed = true;
    bool m_seekable = false;
    std::optional<uint64_t> m_fileSize;
    uint64_t m_position = 0;  // offset of the next byte the parts see
    // Left uninitialised: only the bytes a read delivered (below m_bufferEnd) are used.
    std::array<uint8_t, kBufferSize> m_buffer;
    size_t m_bufferPos = 0;
    size_t m_bufferEnd = 0;
    uint32_t m_partLength = 0;
    uint32_t m_partRemaining = 0;
    uint64_t m_bytesRead = 0;
};

}  // namespace vantrell
