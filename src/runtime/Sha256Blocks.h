#pragma once

#include <cstddef>
#include <cstdint>

// The block functions behind Sha256, one per way of computing the rounds. Each takes the eight
// state words (a to h) and whole 64-byte blocks; only Sha256 and its tests call them.
namespace vantrell::sha256 {

// The first 32 bits of the fractional parts of the cube roots of the first 64 primes.
extern const uint32_t kRoundConstants[64];

// Plain C++, for every processor.
void compressPortable(uint32_t* state, const uint8_t* blocks, size_t count);

// Whether this processor has the x86-64 SHA extensions (and the SSSE3 and SSE4.1 the block
// function uses beside them); false on other architectures.
bool haveShaExtensions();

// The x86-64 SHA extensions; call only where haveShaExtensions() is true.
void compressShaExtensions(uint32_t* state, const uint8_t* blocks, size_t count);

}  // namespace vantrell::sha256
