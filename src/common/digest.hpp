#pragma once
// SHA-256 of bytes, the SHA-384 integrity of a library file, and the base64 forms that entity tags and script hashes
// use.
#include <array>
#include <string>
#include <string_view>

namespace vorlane {

using Sha256 = std::array<unsigned char, 32>;

Sha256 sha256(std::string_view bytes);
// Subresource Integrity's form: "sha384-" + base64 of the SHA-384.
std::string sha384Integrity(std::string_view bytes);
// RFC 4648 base64 with padding ("sha256-…" sources) or the URL-safe
// alphabet without padding (entity tags).
std::string base64(const unsigned char* data, std::size_t n);
std::string base64Url(const unsigned char* data, std::size_t n);

}  // namespace vorlane
