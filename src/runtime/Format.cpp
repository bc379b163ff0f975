/*
 * Builds printf-style strings in two passes, one to measure and one to write.
 */
#include "runtime/Format.h"

#include <cstdio>

namespace vantrell {

std::string vstrprintf(const char* format, va_list args) {
    va_list copy;
    // Measuring uses up its va_list, so it works on a copy and args stays fresh for the second
    // pass.
    va_copy(copy, args);
    int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0) {
        return {};
    }
    std::string text(static_cast<size_t>(length), '\0');
    vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

std::string strprintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vstrprintf(format, args);
    va_end(args);
    return text;
}

}  // namespace vantrell
