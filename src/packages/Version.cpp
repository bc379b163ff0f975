#include "packages/Version.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace vantrell {
namespace {

constexpr uint8_t kKindAlpha = 'a';
constexpr uint8_t kKindBeta = 'b';
constexpr uint8_t kKindReleaseCandidate = 'c';
constexpr uint8_t kKindFinal = 'f';
constexpr uint32_t kTestBuildBit = 0x80;

// Reads one number as strtol does (leading white space and a sign accepted); false when no
// digit was read.
bool readNumber(const char*& cursor, long& value) {
    char* end = nullptr;
    value = std::strtol(cursor, &end, 10);
    if (end == cursor) {
        return false;
    }
    cursor = end;
    return true;
}

bool consumeWord(const char*& cursor, const char* word) {
    size_t length = std::strlen(word);
    if (std::strncmp(cursor, word, length) != 0) {
        return false;
    }
    cursor += length;
    return true;
}

// Out-of-range numbers are packed unchanged and spill into the neighbouring fields, as they
// always have; the arithmetic is done modulo 2^32.
Version pack(long major, long minor, uint32_t kind, long build) {
    return (static_cast<uint32_t>(major) << 24) | (static_cast<uint32_t>(minor) << 16) |
           (kind << 8) | static_cast<uint32_t>(build);
}

const char* kindWord(uint8_t kind) {
    switch (kind) {
        case kKindAlpha:
            return "alpha";
        case kKindBeta:
            return "beta";
        case kKindReleaseCandidate:
            return "rc";
        default:
            return "";
    }
}

void appendNumber(std::string& text, unsigned number) {
    char digits[16];
    auto result = std::to_chars(digits, digits + sizeof digits, number);
    text.append(digits, result.ptr);
}

}  // namespace

Version parseVersion(std::string_view text) {
    // The text ends at its first NUL, as the stored and typed texts always have.
    std::string copy(text.substr(0, text.find('\0')));
    const char* cursor = copy.c_str();

    long major = 0;
    long minor = 0;
    long third = 0;
    if (!readNumber(cursor, major) || *cursor != '.') {
        return 0;
    }
    ++cursor;
    if (!readNumber(cursor, minor)) {
        return 0;
    }
    if (*cursor == '.') {
        ++cursor;
        if (!readNumber(cursor, third)) {
            return 0;
        }
    }
    if (*cursor == '\0') {
        return pack(major, minor, kKindFinal, third);
    }

    uint32_t kind = 0;
    if (consumeWord(cursor, "alpha")) {
        kind = kKindAlpha;
    } else if (consumeWord(cursor, "beta")) {
        kind = kKindBeta;
    } else if (consumeWord(cursor, "rc")) {
        kind = kKindReleaseCandidate;
    } else if (consumeWord(cursor, "final")) {
        kind = kKindFinal;
    } else if (consumeWord(cursor, "test")) {
        if (*cursor != '\0') {
            return 0;
        }
        return pack(major, minor, kKindFinal, third | kTestBuildBit);
    } else {
        return 0;
    }

    // A non-zero third number is the build already; a zero one counts as absent, so the build
    // may follow the word instead.
    if (third != 0 || *cursor == '\0') {
        return *cursor == '\0' ? pack(major, minor, kind, third) : 0;
    }
    long build = 0;
    if (!readNumber(cursor, build) || *cursor != '\0') {
        return 0;
    }
    return pack(major, minor, kind, build);
}

std::string formatListVersion(Version version) {
    // Built by hand rather than through printf: the catalogue formats two versions per
    // package file on every reload.
    unsigned major = version >> 24;
    unsigned minor = (version >> 16) & 0xFF;
    uint8_t kind = (version >> 8) & 0xFF;
    unsigned build = version & 0xFF;
    std::string text;
    appendNumber(text, major);
    text += '.';
    appendNumber(text, minor);
    if (kind != kKindFinal) {
        text += kindWord(kind);
    } else if (build != 0) {
        text += '.';
    }
    if (build != 0) {
        appendNumber(text, build);
    }
    return text;
}

std::string formatVersion(Version version) {
    if (version == 0) {
        return std::string();
    }
    return formatListVersion(version);
}

}  // namespace vantrell
