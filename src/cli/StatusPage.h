#pragma once

#include <cstddef>
#include <span>

namespace vantrell::cli {

// A file the program carries, served as it stands.
struct EmbeddedFile {
    const char* path;         // the URL path
    const char* contentType;  // without parameters; text types are served as UTF-8
    const unsigned char* data;
    size_t size;
};

// The status page: its HTML, style sheet and script, built into the program from
// data/status-page, so it needs nothing from outside and no file beside the program.
std::span<const EmbeddedFile> statusPageFiles();

}  // namespace vantrell::cli
