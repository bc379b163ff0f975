/*
 * Collects a package file as a list of segments, each some literal bytes and a count of zeros to
 * follow, and turns the list into a string or a file. The constructor puts the header first, and
 * the chained calls append behind it in call order. Types and declared lengths are not checked, so
 * malformed files can be built too.
 */
#include "support/PackageFileWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

namespace vantrell::test {

PackageFileWriter::PackageFileWriter(uint32_t magic) {
    // The declared length is not read by anyone; real files carry one, so do these.
    m_segments.push_back({le32(magic) + le32(0), 0});
}

std::string PackageFileWriter::le16(uint16_t value) {
    return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

std::string PackageFileWriter::le32(uint32_t value) {
    std::string bytes;
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
    return bytes;
}

// Exactly 16 bytes: a longer name is cut and a shorter one padded with zeros, so a name of 16 or
// more has no terminator.
static std::string nameField(const std::string& name) {
    std::string field = name.substr(0, 16);
    field.resize(16, '\0');
    return field;
}

std::string PackageFileWriter::nameRecord(const std::string& name, uint32_t version) {
    return nameField(name) + le32(version) + std::string(12, '\x5A');
}

std::string PackageFileWriter::constraintRecord(const Constraint& record) {
    return nameField(record.name) + le32(record.lowest) + le32(0x11111111) + le32(record.highest) +
           le32(0x22222222);
}

// A six-byte header, then the data: type 2 with "abc" gives 02 00 03 00 00 00 61 62 63.
PackageFileWriter& PackageFileWriter::part(uint16_t type, const std::string& data) {
    m_segments.push_back({le16(type) + le32(static_cast<uint32_t>(data.size())) + data, 0});
    return *this;
}

PackageFileWriter& PackageFileWriter::partHeader(uint16_t type, uint32_t length) {
    m_segments.push_back({le16(type) + le32(length), 0});
    return *this;
}

// Only the length is stored, so a huge part costs no memory until bytes() expands it.
PackageFileWriter& PackageFileWriter::holePart(uint16_t type, uint32_t length) {
    m_segments.push_back({le16(type) + le32(length), length});
    return *this;
}

PackageFileWriter& PackageFileWriter::raw(const std::string& bytes) {
    m_segments.push_back({bytes, 0});
    return *this;
}

PackageFileWriter& PackageFileWriter::identity(const std::string& name, uint32_t version) {
    return part(18, nameRecord(name, version));
}

PackageFileWriter& PackageFileWriter::packagePart(const std::string& name, uint32_t version) {
    return part(1, nameRecord(name, version));
}

PackageFileWriter& PackageFileWriter::description(const std::string& text) {
    return part(2, text);
}

PackageFileWriter& PackageFileWriter::architecture(const std::string& text) {
    return part(16, text);
}

// A 16-bit count, then 32 bytes a record: two records make 2 + 64 = 66 bytes.
std::string PackageFileWriter::constraintPart(const std::vector<Constraint>& records) const {
    std::string data = le16(static_cast<uint16_t>(records.size()));
    for (const Constraint& record : records) {
        data += constraintRecord(record);
    }
    return data;
}

PackageFileWriter& PackageFileWriter::dependencies(const std::vector<Constraint>& records) {
    return part(3, constraintPart(records));
}

PackageFileWriter& PackageFileWriter::conflicts(const std::vector<Constraint>& records) {
    return part(17, constraintPart(records));
}

std::string PackageFileWriter::bytes() const {
    std::string all;
    for (const Segment& segment : m_segments) {
        all += segment.data;
        all.append(segment.hole, '\0');
    }
    return all;
}

void PackageFileWriter::writeTo(const std::string& path) const {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw std::runtime_error("cannot create " + path);
    }
    uint64_t size = 0;
    bool ok = true;
    for (const Segment& segment : m_segments) {
        // Each segment goes to its own offset, so holes are stepped over rather than filled. After
        // one failure the remaining writes are skipped.
        ok = ok && ::pwrite(fd, segment.data.data(), segment.data.size(),
                            static_cast<off_t>(size)) == static_cast<ssize_t>(segment.data.size());
        size += segment.data.size() + segment.hole;
    }
    // Needed when the last segment ends in a hole, since pwrite extends the file only to the last
    // byte written: an 8-byte header, a 6-byte part header and a hole of 1000 must end at 1014,
    // not 14.
    ok = ok && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    ::close(fd);
    if (!ok) {
        throw std::runtime_error("cannot write " + path);
    }
}

}  // namespace vantrell::test
