#pragma once

#include <array>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "runtime/Log.h"

namespace vantrell {

// Logs the pieces as one line. A reload logs a few lines per package file; joining them on
// the stack spares the allocation that concatenating std::strings would cost each time.
inline void logJoinedLine(std::initializer_list<std::string_view> pieces) {
    std::array<char, 256> buffer;
    size_t length = 0;
    for (std::string_view piece : pieces) {
        length += piece.size();
    }
    if (length > buffer.size()) {
        std::string line;
        line.reserve(length);
        for (std::string_view piece : pieces) {
            line += piece;
        }
        logLine(line);
        return;
    }
    char* end = buffer.data();
    for (std::string_view piece : pieces) {
        if (!piece.empty()) {
            std::memcpy(end, piece.data(), piece.size());
            end += piece.size();
        }
    }
    logLine(std::string_view(buffer.data(), length));
}

}  // namespace vantrell
