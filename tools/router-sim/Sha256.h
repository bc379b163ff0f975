#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace routersim {

// An incremental SHA-256, so a received file is hashed as its datagrams arrive.
class Sha256 {
public:
    Sha256();
    void update(const uint8_t* data, size_t length);
    // The digest in lower-case hexadecimal; the object is spent afterwards.
    std::string finishHex();

private:
    void block(const uint8_t* chunk);

    uint32_t m_state[8];
    uint8_t m_buffer[64];
    size_t m_buffered = 0;
    uint64_t m_length = 0;
};

}  // namespace routersim
