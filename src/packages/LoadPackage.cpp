#include "packages/LoadPackage.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include "packages/JoinedLogLine.h"
#include "packages/PackageReader.h"
#include "runtime/Log.h"

namespace vantrell {
namespace {

constexpr size_t kNameRecordSize = 32;
constexpr size_t kConstraintRecordSize = 32;
constexpr size_t kNameFieldSize = 16;

uint32_t littleEndian32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           uint32_t{bytes[3]} << 24;
}

// A name field: up to 16 bytes, NUL-padded; a name of exactly 16 characters has no NUL.
std::string nameField(const uint8_t* bytes) {
    const auto* end = static_cast<const uint8_t*>(std::memchr(bytes, 0, kNameFieldSize));
    size_t length = end ? static_cast<size_t>(end - bytes) : kNameFieldSize;
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

// Text ends at the first NUL, or at the end of the part.
void cutAtNul(std::string& text) {
    size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        text.resize(nul);
    }
}

struct NameRecord {
    std::string name;
    Version version = 0;
};

bool readNameRecord(PackageReader& reader, NameRecord& record) {
    std::array<uint8_t, kNameRecordSize> bytes{};
    if (reader.read(bytes.data(), bytes.size()) != bytes.size()) {
        return false;
    }
    record.name = nameField(bytes.data());
    record.version = littleEndian32(bytes.data() + 16);
    return true;
}

bool readConstraint(PackageReader& reader, PackageConstraint& constraint) {
    std::array<uint8_t, kConstraintRecordSize> bytes{};
    if (reader.read(bytes.data(), bytes.size()) != bytes.size()) {
        return false;
    }
    constraint.name = nameField(bytes.data());
    constraint.lowest = littleEndian32(bytes.data() + 16);
    Version highest = littleEndian32(bytes.data() + 24);
    constraint.highest = highest == 0 ? kAnyVersion : highest;
    return true;
}

bool readCount(PackageReader& reader, uint16_t& count) {
    uint8_t bytes[2];
    if (reader.read(bytes, sizeof bytes) != sizeof bytes) {
        return false;
    }
    count = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    return true;
}

// Reads at most limit bytes of the current part; the rest of a longer part is left for the
// reader to skip. Memory follows what the file holds, not what its header claims.
std::string readPartText(PackageReader& reader, size_t limit) {
    size_t want = std::min<size_t>(reader.partLength(), limit);
    std::string data(want, '\0');
    size_t got = reader.read(data.data(), want);
    data.resize(got);
    return data;
}

enum class PartOutcome { Continue, Reject };

struct LoadState {
    LoadedPackage result;
    bool identitySeen = false;
};

PartOutcome readIdentity(PackageReader& reader, LoadState& state) {
    NameRecord record;
    if (!readNameRecord(reader, record)) {
        return PartOutcome::Reject;
    }
    state.result.package.name = record.name;
    state.result.package.version = record.version;
    state.identitySeen = true;
    logJoinedLine({record.name, ": ", formatListVersion(record.version)});
    return PartOutcome::Continue;
}

PartOutcome readPackagePart(PackageReader& reader, LoadState& state) {
    NameRecord record;
    if (!readNameRecord(reader, record)) {
        return PartOutcome::Reject;
    }
    Package& package = state.result.package;
    package.providedNames.push_back(record.name);
    package.conflicts.push_back({record.name, 0, kAnyVersion});
    if (!state.identitySeen) {
        package.name = record.name;
        package.version = record.version;
    }
    logJoinedLine({"\t", record.name, ": ", formatListVersion(package.version)});
    return PartOutcome::Continue;
}

PartOutcome readDescription(PackageReader& reader, LoadState& state) {
    std::string& description = state.result.description;
    if (!description.empty()) {
        return PartOutcome::Continue;
    }
    uint32_t length = reader.partLength();
    std::string data = readPartText(reader, kMaxDescriptionLength);
    if (reader.failed()) {
        return PartOutcome::Reject;
    }
    // The cut-off rest must still be in the file, or the part is cut short.
    reader.skip(length - data.size());
    if (reader.failed()) {
        return PartOutcome::Reject;
    }
    cutAtNul(data);
    description = std::move(data);
    for (char& c : description) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return PartOutcome::Continue;
}

PartOutcome readDependencies(PackageReader& reader, LoadState& state) {
    if (state.identitySeen) {
        return PartOutcome::Continue;
    }
    uint16_t count = 0;
    if (!readCount(reader, count)) {
        // The reader is failed now, so reading ends and the package keeps what it has.
        logLine("bad deps");
        return PartOutcome::Continue;
    }
    for (uint16_t i = 0; i < count; ++i) {
        PackageConstraint constraint;
        if (!readConstraint(reader, constraint)) {
            logLine("bad deps2");
            return PartOutcome::Reject;
        }
        state.result.package.dependencies.push_back(std::move(constraint));
    }
    return PartOutcome::Continue;
}

PartOutcome readConflicts(PackageReader& reader, LoadState& state) {
    uint16_t count = 0;
    if (!readCount(reader, count)) {
        return PartOutcome::Reject;
    }
    for (uint16_t i = 0; i < count; ++i) {
        PackageConstraint constraint;
        if (!readConstraint(reader, constraint)) {
            return PartOutcome::Reject;
        }
        state.result.package.conflicts.push_back(std::move(constraint));
    }
    return PartOutcome::Continue;
}

PartOutcome checkArchitecture(PackageReader& reader, Architecture filter) {
    uint32_t length = reader.partLength();
    // No name is longer than a few bytes, so a text that has no NUL within the first 64 KiB
    // cannot match; reading more would only cost memory. A part cut short by the end of the
    // file is judged on the bytes that arrived, and reading then ends.
    std::string text = readPartText(reader, kMaxDescriptionLength);
    cutAtNul(text);
    if (length <= 1 || filter == kNoArchitectureFilter) {
        return PartOutcome::Continue;
    }
    const char* wanted = architectureName(filter);
    if (wanted == nullptr || text != wanted) {
        return PartOutcome::Reject;
    }
    return PartOutcome::Continue;
}

// Reads the headers of the file that reader was opened on, with the outcome of the open.
std::optional<LoadedPackage> readOpenedPackage(PackageReader& reader,
                                               PackageReader::OpenResult opened,
                                               const std::string& fileName, Architecture filter,
                                               std::string* unreadable) {
    switch (opened) {
        case PackageReader::OpenResult::CannotOpen: {
            if (reader.openError() == ENOENT) {
                return std::nullopt;  // gone since the directory was listed
            }
            std::string reason = std::strerror(reader.openError());
            logJoinedLine({fileName, " cannot be read: ", reason});
            if (unreadable != nullptr) {
                *unreadable = reason;
            }
            return std::nullopt;
        }
        case PackageReader::OpenResult::NotAPackage:
            // Junk listed as an empty package would help nobody.
            logJoinedLine({"not a package file: ", fileName});
            return std::nullopt;
        case PackageReader::OpenResult::NotRegular:
            logJoinedLine({"skip ", fileName, ": not a regular file"});
            return std::nullopt;
        case PackageReader::OpenResult::Opened:
            break;
    }

    LoadState state;
    state.result.package.fileName = fileName;
    logJoinedLine({"add pack ", fileName});

    while (auto type = reader.nextPart({PartType::IdentityPart, PartType::PackagePart,
                                        PartType::ArchitecturePart, PartType::DescriptionPart,
                                        PartType::DependencyPart, PartType::ConflictPart})) {
        PartOutcome outcome = PartOutcome::Continue;
        switch (static_cast<PartType>(*type)) {
            case PartType::IdentityPart:
                outcome = readIdentity(reader, state);
                break;
            case PartType::PackagePart:
                outcome = readPackagePart(reader, state);
                break;
            case PartType::DescriptionPart:
                outcome = readDescription(reader, state);
                break;
            case PartType::DependencyPart:
                outcome = readDependencies(reader, state);
                break;
            case PartType::ArchitecturePart:
                outcome = checkArchitecture(reader, filter);
                break;
            case PartType::ConflictPart:
                outcome = readConflicts(reader, state);
                break;
        }
        if (outcome == PartOutcome::Reject) {
            return std::nullopt;
        }
    }

    // Sizes beyond 32 bits are clamped rather than wrapped, so a progress total never shrinks.
    uint64_t size = reader.fileSize().value_or(0);
    state.result.package.fileSize =
        static_cast<uint32_t>(std::min<uint64_t>(size, std::numeric_limits<uint32_t>::max()));
    std::string& description = state.result.description;
    if (description.find_first_not_of(' ') == std::string::npos) {
        description = fileName;
    }
    return std::move(state.result);
}

}  // namespace

std::optional<LoadedPackage> loadPackage(const std::string& directory, const std::string& fileName,
                                         Architecture filter, std::string* unreadable) {
    PackageReader reader;
    PackageReader::OpenResult opened = reader.openRegularAt(AT_FDCWD, directory + "/" + fileName);
    return readOpenedPackage(reader, opened, fileName, filter, unreadable);
}

std::optional<LoadedPackage> loadPackageAt(int directoryFd, const std::string& fileName,
                                           Architecture filter, std::string* unreadable) {
    PackageReader reader;
    PackageReader::OpenResult opened = reader.openRegularAt(directoryFd, fileName);
    return readOpenedPackage(reader, opened, fileName, filter, unreadable);
}

}  // namespace vantrell
