#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace vantrell {

// SHA-256 by libcrypto, fed in pieces of any size, so a file is hashed as it is read. libcrypto
// picks the fastest way this processor has.
//
//   Sha256 hash;
//   hash.add(data, size);     // as often as needed
//   std::string hex = hash.hex();  // 64 lower-case hexadecimal digits
//
// A failure inside libcrypto (it runs out of memory) is fatal.
class Sha256 {
public:
    Sha256();

    void add(const void* data, size_t size);
    void add(std::string_view bytes) { add(bytes.data(), bytes.size()); }
    // The digest of everything added; the hash takes no more input afterwards.
    std::array<uint8_t, 32> digest();
    std::string hex();

private:
    struct Free {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> m_context;
};

// The SHA-256 of a whole file in hexadecimal, and its size; nothing when it cannot be read.
struct FileDigest {
    uint64_t size = 0;
    std::string sha256;
};
bool digestFile(const std::string& path, FileDigest& result);

// Gives back what libcrypto keeps for the calling thread. Every thread of ours calls it as it
// ends: libcrypto would otherwise free it only after the thread's last code has run, and a
// program that exits in that moment leaves it behind.
void releaseThreadHashState();

}  // namespace vantrell
