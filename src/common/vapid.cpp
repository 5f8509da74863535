#include "common/vapid.hpp"

#include "common/base64url.hpp"
#include "common/json_writer.hpp"

namespace vorlane {

Result<std::string> vapidAuthorization(const P256Key& key, std::string_view audience, std::string_view subject,
                                       std::int64_t expiresAt) {
    std::string claims;
    JsonWriter w(claims);
    w.beginObject();
    w.key("aud");
    w.string(audience);
    w.key("exp");
    w.integer(expiresAt);
    w.key("sub");
    w.string(subject);
    w.endObject();
    std::string signingInput = encodeBase64Url(R"({"typ":"JWT","alg":"ES256"})") + "." + encodeBase64Url(claims);
    auto sig = signEs256(key, signingInput);
    if (!sig) return wrapError("vapid", sig.error());
    return "vapid t=" + signingInput + "." + encodeBase64Url(sig.value()) +
           ", k=" + encodeBase64Url(p256PublicBytes(key));
}

}  // namespace vorlane
