/*
 * Computes SHA-256 through one libcrypto context per Sha256 object: the constructor starts it, add
 * feeds it, and digest ends it, as does hex, which calls digest; so call just one of the two,
 * once. digestFile takes a file down the same path in 64 KiB pieces. A failed libcrypto call ends
 * the program, but a file that cannot be opened or read only yields false.
 */
#include "runtime/Sha256.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "runtime/Fatal.h"

namespace vantrell {
namespace {

// Ends the program with libcrypto's reason for the failed call.
[[noreturn]] void cryptoFailed(const char* call) {
    // This text stays when libcrypto's error queue is empty and ERR_get_error returns 0.
    char reason[256] = "no reason given";
    if (unsigned long code = ERR_get_error()) {
        ERR_error_string_n(code, reason, sizeof reason);
    }
    fatalError(std::string("SHA-256 ") + call + " (" + reason + ")", ENOMEM);
}

}  // namespace

void Sha256::Free::operator()(evp_md_ctx_st* context) const {
    EVP_MD_CTX_free(context);
}

Sha256::Sha256() : m_context(EVP_MD_CTX_new()) {
    if (!m_context) {
        cryptoFailed("EVP_MD_CTX_new");
    }
    if (EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) != 1) {
        cryptoFailed("EVP_DigestInit_ex");
    }
}

void Sha256::add(const void* data, size_t size) {
    // An empty piece, whose pointer may be null, adds nothing to the hash and skips libcrypto.
    if (size > 0 && EVP_DigestUpdate(m_context.get(), data, size) != 1) {
        cryptoFailed("EVP_DigestUpdate");
    }
}

std::array<uint8_t, 32> Sha256::digest() {
    std::array<uint8_t, 32> out{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_context.get(), out.data(), &length) != 1 || length != out.size()) {
        cryptoFailed("EVP_DigestFinal_ex");
    }
    return out;
}

std::string Sha256::hex() {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : digest()) {
        // High half first: the byte 0xa5 becomes "a5".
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
        // A signal came before any byte was read, so nothing is lost by reading again.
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
    // Filled in only after the whole file was read; on false the caller's result is unchanged.
    result.size = size;
    result.sha256 = hash.hex();
    return true;
}

void releaseThreadHashState() {
    OPENSSL_thread_stop();
}

}  // namespace vantrell
