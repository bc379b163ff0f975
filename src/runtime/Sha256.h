#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrell {

// SHA-256, fed in pieces of any size, so a file is hashed as it is read.
//
//   Sha256 hash;
//   hash.add(data, size);     // as often as needed
//   std::string hex = hash.hex();  // 64 lower-case hexadecimal digits
class Sha256 {
public:
    // How the blocks are computed. Every engine gives the same digest; Fastest picks the SHA
    // extensions where the processor has them and plain C++ elsewhere. Tests and benchmarks
    // name one to compare them.
    enum class Engine { Fastest, Portable, ShaExtensions };
    Sha256() : Sha256(Engine::Fastest) {}
    explicit Sha256(Engine engine);
    // Whether this processor can run the engine; an engine it cannot run is replaced by
    // Portable.
    static bool available(Engine engine);
    // The engine this hash runs: Portable or ShaExtensions.
    Engine engine() const { return m_engine; }

    void add(const void* data, size_t size);
    void add(std::string_view bytes) { add(bytes.data(), bytes.size()); }
    // The digest of everything added; the hash takes no more input afterwards.
    std::array<uint8_t, 32> digest();
    std::string hex();

private:
    using Compress = void (*)(uint32_t* state, const uint8_t* blocks, size_t count);

    Engine m_engine;
    Compress m_compress;
    std::array<uint32_t, 8> m_h;
    std::array<uint8_t, 64> m_pending{};
    size_t m_pendingSize = 0;
    uint64_t m_totalBytes = 0;
};

// The SHA-256 of a whole file in hexadecimal, and its size; nothing when it cannot be read.
struct FileDigest {
    uint64_t size = 0;
    std::string sha256;
};
bool digestFile(const std::string& path, FileDigest& result);

}  // namespace vantrell
