#include "runtime/Sha256Blocks.h"

#if defined(__x86_64__)

#include <cpuid.h>
#include <immintrin.h>

namespace vantrell::sha256 {

bool haveShaExtensions() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
    bool ssse3 = (ecx & (1u << 9)) != 0;
    bool sse41 = (ecx & (1u << 19)) != 0;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
    bool sha = (ebx & (1u << 29)) != 0;
    return ssse3 && sse41 && sha;
}

// The round instruction works on the state split in two: A, B, E, F in one register and C, D,
// G, H in the other, A and C in the top lanes. Each call does two rounds, taking the two words
// (constant plus message word) from the low lanes of its third operand, and returns the new
// A, B, E, F; the old A, B, E, F are then the new C, D, G, H, so the two registers trade roles
// after each call instead of being moved. The schedule instructions make four new message words
// from the sixteen before them.
__attribute__((target("sha,sse4.1,ssse3"))) void compressShaExtensions(uint32_t* state,
                                                                       const uint8_t* blocks,
                                                                       size_t count) {
    // Lane i of a loaded vector is message word i; the bytes of each word come big-endian.
    const __m128i wordBytes = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    const __m128i* words = reinterpret_cast<const __m128i*>(state);
    __m128i dcba = _mm_shuffle_epi32(_mm_loadu_si128(words), 0x1b);
    __m128i hgfe = _mm_shuffle_epi32(_mm_loadu_si128(words + 1), 0x1b);
    __m128i abef = _mm_unpackhi_epi64(hgfe, dcba);
    __m128i cdgh = _mm_unpacklo_epi64(hgfe, dcba);

    for (; count > 0; --count, blocks += 64) {
        const __m128i* input = reinterpret_cast<const __m128i*>(blocks);
        __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(input), wordBytes);
        __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(input + 1), wordBytes);
        __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(input + 2), wordBytes);
        __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(input + 3), wordBytes);
        const __m128i abefBefore = abef;
        const __m128i cdghBefore = cdgh;
#pragma GCC unroll 16
        for (int group = 0; group < 16; ++group) {
            __m128i constants =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRoundConstants + 4 * group));
            __m128i sums = _mm_add_epi32(w0, constants);
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, sums);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(sums, 0x0e));
            if (group < 12) {
                // Words 16 to 19 after w0: w0 + sigma0(word after it) + the words 7 back, then
                // plus sigma1 of the words 2 back.
                __m128i next = _mm_sha256msg1_epu32(w0, w1);
                next = _mm_add_epi32(next, _mm_alignr_epi8(w3, w2, 4));
                next = _mm_sha256msg2_epu32(next, w3);
                w0 = w1;
                w1 = w2;
                w2 = w3;
                w3 = next;
            } else {
                w0 = w1;
                w1 = w2;
                w2 = w3;
            }
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }

    __m128i* out = reinterpret_cast<__m128i*>(state);
    _mm_storeu_si128(out, _mm_shuffle_epi32(_mm_unpackhi_epi64(cdgh, abef), 0x1b));
    _mm_storeu_si128(out + 1, _mm_shuffle_epi32(_mm_unpacklo_epi64(cdgh, abef), 0x1b));
}

}  // namespace vantrell::sha256

#else

namespace vantrell::sha256 {

bool haveShaExtensions() {
    return false;
}

void compressShaExtensions(uint32_t* state, const uint8_t* blocks, size_t count) {
    compressPortable(state, blocks, count);
}

}  // namespace vantrell::sha256

#endif
