#include <bit>
#include <cstring>

#include "runtime/Sha256Blocks.h"

namespace vantrell::sha256 {

const uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

namespace {

inline uint32_t bigEndianWord(const uint8_t* bytes) {
    uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::little) {
        word = __builtin_bswap32(word);
    }
    return word;
}

// One round. The caller passes the eight working variables in the order the round sees them,
// so instead of moving seven values each round the names move: only d and h take new values.
inline void compressionRound(uint32_t a, uint32_t b, uint32_t c, uint32_t& d, uint32_t e,
                             uint32_t f, uint32_t g, uint32_t& h, uint32_t constantPlusWord) {
    uint32_t sum1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
    uint32_t choose = g ^ (e & (f ^ g));
    uint32_t t1 = h + sum1 + choose + constantPlusWord;
    uint32_t sum0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
    uint32_t majority = (a & b) | (c & (a | b));
    d += t1;
    h = t1 + sum0 + majority;
}

}  // namespace

void compressPortable(uint32_t* state, const uint8_t* blocks, size_t count) {
    for (; count > 0; --count, blocks += 64) {
        // The message schedule lives in a window of its last sixteen words: word i replaces
        // word i - 16, and the words 15, 7 and 2 before it are still in the window.
        uint32_t w[16];
        for (size_t j = 0; j < 16; ++j) {
            w[j] = bigEndianWord(blocks + 4 * j);
        }
        auto constantPlusWord = [&w](size_t i) {
            size_t j = i & 15;
            if (i >= 16) {
                uint32_t before15 = w[(j + 1) & 15];
                uint32_t before2 = w[(j + 14) & 15];
                uint32_t sigma0 =
                    std::rotr(before15, 7) ^ std::rotr(before15, 18) ^ (before15 >> 3);
                uint32_t sigma1 = std::rotr(before2, 17) ^ std::rotr(before2, 19) ^ (before2 >> 10);
                w[j] += sigma0 + w[(j + 9) & 15] + sigma1;
            }
            return kRoundConstants[i] + w[j];
        };
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        // Unrolled whole, so every index is a constant and the window stays in registers.
#pragma GCC unroll 8
        for (size_t i = 0; i < 64; i += 8) {
            compressionRound(a, b, c, d, e, f, g, h, constantPlusWord(i));
            compressionRound(h, a, b, c, d, e, f, g, constantPlusWord(i + 1));
            compressionRound(g, h, a, b, c, d, e, f, constantPlusWord(i + 2));
            compressionRound(f, g, h, a, b, c, d, e, constantPlusWord(i + 3));
            compressionRound(e, f, g, h, a, b, c, d, constantPlusWord(i + 4));
            compressionRound(d, e, f, g, h, a, b, c, constantPlusWord(i + 5));
            compressionRound(c, d, e, f, g, h, a, b, constantPlusWord(i + 6));
            compressionRound(b, c, d, e, f, g, h, a, constantPlusWord(i + 7));
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

}  // namespace vantrell::sha256
