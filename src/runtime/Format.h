#pragma once

#include <cstdarg>
#include <string>

namespace vantrell {

// printf into a std::string; the system's texts are given as printf formats.
std::string strprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vstrprintf(const char* format, va_list args);

}  // namespace vantrell
