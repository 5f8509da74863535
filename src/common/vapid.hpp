#pragma once
// VAPID (RFC 8292): the application server's signed claim that goes with
// each push message, as an ES256 JSON Web Token.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/p256.hpp"
#include "common/result.hpp"

namespace vorlane {

// "vapid t=<JWT>, k=<public key>": `audience` is the push service's origin,
// `subject` a mailto: or https: contact, `expiresAt` in Unix seconds.
Result<std::string> vapidAuthorization(const P256Key& key, std::string_view audience, std::string_view subject,
                                       std::int64_t expiresAt);

}  // namespace vorlane
