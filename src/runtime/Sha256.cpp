#include "runtime/Sha256.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "runtime/Sha256Blocks.h"

namespace vantrell {
namespace {

// Asked once: the processor does not change under the program.
bool shaExtensionsPresent() {
    static const bool present = sha256::haveShaExtensions();
    return present;
}

}  // namespace

bool Sha256::available(Engine engine) {
    return engine != Engine::ShaExtensions || shaExtensionsPresent();
}

Sha256::Sha256(Engine engine)
    : m_engine(engine == Engine::Portable || !shaExtensionsPresent() ? Engine::Portable
                                                                     : Engine::ShaExtensions),
      m_compress(m_engine == Engine::ShaExtensions ? sha256::compressShaExtensions
                                                   : sha256::compressPortable),
      // The first 32 bits of the fractional parts of the square roots of the first 8 primes.
      m_h{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void Sha256::add(const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    m_totalBytes += size;
    if (size == 0) {
        return;
    }
    if (m_pendingSize > 0) {
        size_t take = std::min(size, m_pending.size() - m_pendingSize);
        std::memcpy(m_pending.data() + m_pendingSize, bytes, take);
        m_pendingSize += take;
        bytes += take;
        size -= take;
        if (m_pendingSize < m_pending.size()) {
            return;
        }
        m_compress(m_h.data(), m_pending.data(), 1);
        m_pendingSize = 0;
    }
    // Whole blocks straight from the caller's memory, all in one call, so the state stays in
    // registers from one block to the next.
    size_t blocks = size / 64;
    if (blocks > 0) {
        m_compress(m_h.data(), bytes, blocks);
        bytes += 64 * blocks;
        size -= 64 * blocks;
    }
    std::memcpy(m_pending.data(), bytes, size);
    m_pendingSize = size;
}

std::array<uint8_t, 32> Sha256::digest() {
    // A one bit, zeros up to 8 bytes short of a block boundary, then the length in bits.
    uint64_t bits = m_totalBytes * 8;
    uint8_t padding[72] = {0x80};
    size_t zeros = (m_pendingSize < 56 ? 56 : 120) - m_pendingSize;
    for (size_t i = 0; i < 8; ++i) {
        padding[zeros + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    }
    add(padding, zeros + 8);
    std::array<uint8_t, 32> out{};
    for (size_t i = 0; i < 8; ++i) {
        for (size_t j = 0; j < 4; ++j) {
            out[4 * i + j] = static_cast<uint8_t>(m_h[i] >> (24 - 8 * j));
        }
    }
    return out;
}

std::string Sha256::hex() {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : digest()) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

bool digestFile(const std::string& path, FileDigest& result) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    Sha256 hash;
    std::vector<uint8_t> buffer(1 << 16);
    uint64_t size = 0;
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            ::close(fd);
            return false;
        }
        if (got == 0) {
            break;
        }
        hash.add(buffer.data(), static_cast<size_t>(got));
        size += static_cast<uint64_t>(got);
    }
    ::close(fd);
    result.size = size;
    result.sha256 = hash.hex();
    return true;
}

}  // namespace vantrell
