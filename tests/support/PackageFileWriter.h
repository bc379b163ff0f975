#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantrell::test {

// Builds package files for tests, fuzz seeds and benchmarks: the file header, then typed parts
// in the order they are added. Integers are little-endian, as in real files.
class PackageFileWriter {
public:
    static constexpr uint32_t kMagic = 0xBAD0F11E;
    static constexpr uint32_t kAlternateMagic = 0xA1100FFB;

    // One record of a dependency or conflict part; highest 0 is written as it is.
    struct Constraint {
        std::string name;
        uint32_t lowest = 0;
        uint32_t highest = 0;
    };

    explicit PackageFileWriter(uint32_t magic = kMagic);

    PackageFileWriter& identity(const std::string& name, uint32_t version);
    PackageFileWriter& packagePart(const std::string& name, uint32_t version);
    PackageFileWriter& description(const std::string& text);
    PackageFileWriter& architecture(const std::string& text);
    PackageFileWriter& dependencies(const std::vector<Constraint>& records);
    PackageFileWriter& conflicts(const std::vector<Constraint>& records);
    // A part of any type holding data.
    PackageFileWriter& part(uint16_t type, const std::string& data);
    // A part header declaring length bytes, followed by no data: the file is cut short there
    // unless more is added.
    PackageFileWriter& partHeader(uint16_t type, uint32_t length);
    // A part of length zero bytes: writeTo leaves them as a hole (a sparse file), bytes()
    // writes them out.
    PackageFileWriter& holePart(uint16_t type, uint32_t length);
    // Bytes appended as they are.
    PackageFileWriter& raw(const std::string& bytes);

    // The whole file, holes as zeros.
    std::string bytes() const;
    // Writes the file, leaving holes unwritten.
    void writeTo(const std::string& path) const;

    // A 32-byte name record or constraint record.
    static std::string nameRecord(const std::string& name, uint32_t version);
    static std::string constraintRecord(const Constraint& record);
    static std::string le16(uint16_t value);
    static std::string le32(uint32_t value);

private:
    struct Segment {
        std::string data;
        uint64_t hole = 0;  // zero bytes after data, left unwritten by writeTo
    };
    std::string constraintPart(const std::vector<Constraint>& records) const;

    std::vector<Segment> m_segments;
};

}  // namespace vantrell::test
