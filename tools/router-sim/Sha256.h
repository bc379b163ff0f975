#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct evp_md_ctx_st;

namespace routersim {

// An incremental SHA-256 by libcrypto, so a received file is hashed as its datagrams arrive. A
// failure inside libcrypto (it runs out of memory) ends the simulator.
class Sha256 {
public:
    Sha256();
    void update(const uint8_t* data, size_t length);
    // The digest in lower-case hexadecimal; the object is spent afterwards.
    std::string finishHex();

private:
    struct Free {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> m_context;
};

}  // namespace routersim
