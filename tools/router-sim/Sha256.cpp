#include "Sha256.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace routersim {
namespace {

[[noreturn]] void cryptoFailed(const char* call) {
    std::fprintf(stderr, "router-sim: SHA-256 %s failed\n", call);
    std::exit(1);
}

}  // namespace

void Sha256::Free::operator()(evp_md_ctx_st* context) const {
    EVP_MD_CTX_free(context);
}

Sha256::Sha256() : m_context(EVP_MD_CTX_new()) {
    if (!m_context || EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) != 1) {
        cryptoFailed("EVP_DigestInit_ex");
    }
}

void Sha256::update(const uint8_t* data, size_t length) {
    if (length > 0 && EVP_DigestUpdate(m_context.get(), data, length) != 1) {
        cryptoFailed("EVP_DigestUpdate");
    }
}

std::string Sha256::finishHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_context.get(), digest, &length) != 1) {
        cryptoFailed("EVP_DigestFinal_ex");
    }
    char hex[2 * EVP_MAX_MD_SIZE + 1];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    }
    return std::string(hex, 2 * length);
}

}  // namespace routersim
