#pragma once
// Web Push message encryption (RFC 8291) in the aes128gcm content coding
// (RFC 8188): one record, the sender's one-use public key as the key id.
#include <string>
#include <string_view>

#include "common/p256.hpp"
#include "common/result.hpp"

namespace vorlane {

// The longest plaintext one 4096-byte record carries: push services take
// bodies of 4096 bytes, header included.
constexpr std::size_t kMaxPushPlaintext = 4096 - 86 - 16 - 1;

// With a fresh one-use key and salt.
Result<std::string> encryptPushMessage(std::string_view plaintext, std::string_view uaPublic65,
                                       std::string_view authSecret16);
// The same with the key and salt given (the RFC's example).
Result<std::string> encryptPushMessageWith(std::string_view plaintext, std::string_view uaPublic65,
                                           std::string_view authSecret16, const P256Key& sender,
                                           std::string_view salt16);
// What a user agent does with a message: its private key and secret open it.
Result<std::string> decryptPushMessage(std::string_view body, const P256Key& uaKey, std::string_view authSecret16);

}  // namespace vorlane
