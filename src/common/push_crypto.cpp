/*
 * Encrypts and decrypts Web Push messages in the aes128gcm encoding, one record each. Sender and
 * receiver reach the same ECDH secret from opposite key halves, and deriveKeys turns it, with the
 * auth secret, both public keys and the salt, into an AES key and a nonce. The body carries the
 * salt and the sender's public key in front of the sealed record, so the receiver needs only its
 * own key pair and the auth secret. Errors from the key functions are passed on to the caller.
 */
#include "common/push_crypto.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <memory>

namespace vorlane {

namespace {

constexpr std::size_t kSalt = 16;
constexpr std::size_t kAuth = 16;
constexpr std::size_t kPoint = 65;
constexpr std::size_t kTag = 16;
constexpr std::uint32_t kRecordSize = 4096;
// Salt, record size, key id length, key id: 16 + 4 + 1 + 65 = 86 bytes.
constexpr std::size_t kHeader = kSalt + 4 + 1 + kPoint;

std::string hmacSha256(std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &n))
        return {};
    return std::string(reinterpret_cast<char*>(out), n);
}

// HKDF-SHA-256 (RFC 5869) for outputs of one block at most.
std::string hkdf(std::string_view salt, std::string_view ikm, std::string info, std::size_t length) {
    std::string prk = hmacSha256(salt, ikm);
    // The counter byte of the first and only HMAC block. That block has 32 bytes, so length must
    // not exceed 32; resize would merely append zeros.
    info.push_back('\x01');
    std::string okm = hmacSha256(prk, info);
    okm.resize(length);
    return okm;
}

struct Keys {
    std::string cek;
    std::string nonce;
};

Keys deriveKeys(std::string_view ecdhSecret, std::string_view auth, std::string_view uaPublic,
                std::string_view asPublic, std::string_view salt) {
    // The explicit lengths here and below matter: the info strings include a zero byte, at which a
    // plain C string would stop. The subscriber's key goes before the sender's on both sides;
    // swapped, the two would derive different keys.
    std::string keyInfo("WebPush: info", 13);
    keyInfo.push_back('\0');
    keyInfo.append(uaPublic).append(asPublic);
    std::string ikm = hkdf(auth, ecdhSecret, keyInfo, 32);
    return {hkdf(salt, ikm, std::string("Content-Encoding: aes128gcm\0", 28), 16),
            hkdf(salt, ikm, std::string("Content-Encoding: nonce\0", 24), 12)};
}

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// The nonce's 12 bytes are GCM's default IV length, so none is set. tag is read only when
// decrypting and must then hold 16 bytes.
Result<std::string> gcm(bool encrypt, const Keys& k, std::string_view in, std::string_view tag = {}) {
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
    const auto* key = reinterpret_cast<const unsigned char*>(k.cek.data());
    const auto* iv = reinterpret_cast<const unsigned char*>(k.nonce.data());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, key, iv, encrypt ? 1 : 0) != 1)
        return Error{"cipher set-up failed"};
    std::string out(in.size() + kTag, '\0');
    int n = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_CipherUpdate(ctx.get(), o, &n, reinterpret_cast<const unsigned char*>(in.data()),
                         static_cast<int>(in.size())) != 1)
        return Error{"cipher failed"};
    int total = n;
    // The expected tag has to be set before the final call, which does the comparison. On a
    // mismatch the decrypted bytes are dropped with out.
    if (!encrypt && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, const_cast<char*>(tag.data())) != 1)
        return Error{"cipher failed"};
    if (EVP_CipherFinal_ex(ctx.get(), o + total, &n) != 1) return Error{"message does not authenticate"};
    total += n;
    if (encrypt) {
        if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, o + total) != 1) return Error{"cipher failed"};
        total += kTag;
    }
    out.resize(total);
    return out;
}

}  // namespace

Result<std::string> encryptPushMessage(std::string_view plaintext, std::string_view uaPublic65,
                                       std::string_view authSecret16) {
    // A new key pair and salt for each message, so that no AES key and nonce pair serves twice.
    auto sender = generateP256();
    if (!sender) return sender.error();
    auto salt = randomBytes(kSalt);
    if (!salt) return salt.error();
    return encryptPushMessageWith(plaintext, uaPublic65, authSecret16, sender.value(), salt.value());
}

// Same sender, salt, subscriber and auth secret give the same AES key and nonce, so a caller must
// not repeat that combination for different messages. sender must hold its private half.
Result<std::string> encryptPushMessageWith(std::string_view plaintext, std::string_view uaPublic65,
                                           std::string_view authSecret16, const P256Key& sender,
                                           std::string_view salt16) {
    if (plaintext.size() > kMaxPushPlaintext) return Error{"message too long"};
    if (authSecret16.size() != kAuth || salt16.size() != kSalt) return Error{"bad secret or salt size"};
    auto ua = p256FromPublic(uaPublic65);
    if (!ua) return wrapError("subscriber key", ua.error());
    auto secret = p256Ecdh(sender, ua.value());
    if (!secret) return secret.error();
    const std::string asPublic = p256PublicBytes(sender);
    Keys k = deriveKeys(secret.value(), authSecret16, uaPublic65, asPublic, salt16);
    std::string padded(plaintext);
    padded.push_back('\x02');  // the last (and only) record's delimiter
    auto sealed = gcm(true, k, padded);
    if (!sealed) return sealed.error();
    std::string out;
    out.reserve(kHeader + sealed->size());
    out.append(salt16);
    // Big-endian: 4096 is written as 00 00 10 00.
    for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<char>((kRecordSize >> shift) & 0xFF));
    out.push_back(static_cast<char>(kPoint));
    out.append(asPublic).append(sealed.value());
    return out;
}

Result<std::string> decryptPushMessage(std::string_view body, const P256Key& uaKey, std::string_view authSecret16) {
    // The shortest message is 86 + 16 + 1 = 103 bytes, an empty text with its delimiter. The size
    // is tested first, so the length byte at index 20 exists when read.
    if (body.size() < kHeader + kTag + 1 || static_cast<unsigned char>(body[kSalt + 4]) != kPoint)
        return Error{"not an aes128gcm message with a P-256 key id"};
    std::uint32_t rs = 0;
    for (std::size_t i = 0; i < 4; ++i) rs = (rs << 8) | static_cast<unsigned char>(body[kSalt + i]);
    const std::string_view record = body.substr(kHeader);
    if (record.size() > rs) return Error{"more than one record"};
    auto as = p256FromPublic(body.substr(kSalt + 5, kPoint));
    if (!as) return wrapError("sender key", as.error());
    auto secret = p256Ecdh(uaKey, as.value());
    if (!secret) return secret.error();
    Keys k = deriveKeys(secret.value(), authSecret16, p256PublicBytes(uaKey), body.substr(kSalt + 5, kPoint),
                        body.substr(0, kSalt));
    // The last 16 bytes of the record are the tag, the rest is ciphertext.
    auto opened = gcm(false, k, record.substr(0, record.size() - kTag), record.substr(record.size() - kTag));
    if (!opened) return opened.error();
    std::string& plain = opened.value();
    while (!plain.empty() && plain.back() == '\0') plain.pop_back();
    // Zero padding may follow the delimiter and was stripped above. Zeros that belong to the text
    // stand before the 0x02, where the stripping stops, and so survive.
    if (plain.empty() || plain.back() != '\x02') return Error{"no last-record delimiter"};
    plain.pop_back();
    return plain;
}

}  // namespace vorlane
