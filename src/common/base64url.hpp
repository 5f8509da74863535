#pragma once
// Base64url (RFC 4648 §5) as Web Push keys, secrets and tokens travel:
// the URL-safe alphabet, padding optional on input and never written.
#include <optional>
#include <string>
#include <string_view>

namespace vorlane {

std::string encodeBase64Url(std::string_view bytes);
// Nothing for a character outside the alphabet, a misplaced '=' or a length
// no encoding has.
std::optional<std::string> decodeBase64Url(std::string_view text);

}  // namespace vorlane
