#pragma once

// What both local disk benchmarks need: a wall clock reading and package-sized files of
// incompressible bytes, the same for the same seed.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace vantrell::bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline void writePattern(const std::string& path, size_t size, unsigned seed) {
    std::vector<uint32_t> block(1 << 18);
    uint32_t state = seed * 2654435761u + 1;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (size_t done = 0; done < size;) {
        for (uint32_t& word : block) {
            state = state * 1103515245u + 12345u;
            word = state;
        }
        size_t piece = std::min(size - done, block.size() * sizeof(uint32_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(piece));
        done += piece;
    }
}

}  // namespace vantrell::bench
