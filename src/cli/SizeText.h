#pragma once

#include <cstdint>
#include <string>

namespace vantrell::cli {

// A byte count as the commands show sizes, in one unit throughout: "256.0 MiB", "14.9 GiB",
// "512 B".
std::string sizeText(uint64_t bytes);

}  // namespace vantrell::cli
