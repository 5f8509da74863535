#pragma once
// NIST P-256 keys over OpenSSL: the key pair of the service's VAPID
// identity, the one-use key of each push message, and a subscriber's public
// key. Keys travel as raw bytes: a 32-byte private scalar and a 65-byte
// uncompressed point (0x04 || x || y).
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"

struct evp_pkey_st;

namespace vorlane {

class P256Key {
public:
    P256Key() = default;
    P256Key(evp_pkey_st* k, bool hasPrivate);
    evp_pkey_st* get() const { return key_.get(); }
    bool hasPrivate() const { return hasPrivate_; }

private:
    struct Free {
        void operator()(evp_pkey_st* k) const;
    };
    std::shared_ptr<evp_pkey_st> key_;
    bool hasPrivate_ = false;
};

Result<P256Key> generateP256();
// Both halves, as stored; the point must be the scalar's.
Result<P256Key> p256FromPrivate(std::string_view scalar32, std::string_view point65);
// A peer's public key; a point off the curve is refused.
Result<P256Key> p256FromPublic(std::string_view point65);

std::string p256PrivateBytes(const P256Key& k);  // 32 bytes
std::string p256PublicBytes(const P256Key& k);   // 65 bytes

// The shared x coordinate (32 bytes).
Result<std::string> p256Ecdh(const P256Key& mine, const P256Key& peer);
// ECDSA over SHA-256, the signature as r || s (64 bytes), as JWS wants it.
Result<std::string> signEs256(const P256Key& k, std::string_view message);
bool verifyEs256(const P256Key& k, std::string_view message, std::string_view signature64);

// Bytes from the system's generator.
Result<std::string> randomBytes(std::size_t n);

}  // namespace vorlane
