/*
 * Hashes bytes with OpenSSL's one-shot digest call and writes base64 through one shared encoder,
 * where the alphabet and the padding flag make the difference between the two forms.
 */
#include "common/digest.hpp"

#include <openssl/evp.h>

namespace vorlane {

Sha256 sha256(std::string_view bytes) {
    Sha256 out{};
    unsigned int n = 0;
    // Cannot fail for SHA-256 with an in-memory input; a zero digest would
    // only make tags collide, never crash.
    EVP_Digest(bytes.data(), bytes.size(), out.data(), &n, EVP_sha256(), nullptr);
    return out;
}

std::string sha384Integrity(std::string_view bytes) {
    // A SHA-384 digest is 48 bytes, a multiple of three, so its base64 is 64 characters without
    // padding.
    unsigned char out[48] = {};
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), out, &n, EVP_sha384(), nullptr);
    return "sha384-" + base64(out, sizeof out);
}

namespace {

std::string encode(const unsigned char* data, std::size_t n, const char* alphabet, bool pad) {
    std::string out;
    // Rounded up to whole groups: 32 bytes reserve 44 characters, of which the unpadded form fills
    // 43.
    out.reserve((n + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One byte left over gives two characters and two give three, with zeros for the missing low
    // bits: 0x4D alone becomes TQ==.
    if (i < n) {
        unsigned v = data[i] << 16;
        if (i + 1 < n) v |= data[i + 1] << 8;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        if (i + 1 < n) out += alphabet[(v >> 6) & 63];
        if (pad) out.append(i + 1 < n ? "=" : "==");
    }
    return out;
}

}  // namespace

std::string base64(const unsigned char* data, std::size_t n) {
    return encode(data, n, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
}

std::string base64Url(const unsigned char* data, std::size_t n) {
    return encode(data, n, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);
}

}  // namespace vorlane
