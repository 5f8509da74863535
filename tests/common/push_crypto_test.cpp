// Web Push's building blocks: the RFC 8291 example message byte for byte,
// opening and tampering, the VAPID token, base64url's strict reading.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "common/base64url.hpp"
#include "common/p256.hpp"
#include "common/push_crypto.hpp"
#include "common/vapid.hpp"

using namespace vorlane;

namespace {

std::string b64(std::string_view text) {
    // A bad literal is recorded as a failure, yet the helper still returns an empty string:
    // EXPECT_TRUE does not stop the test, and value_or avoids reading a missing value.
    auto v = decodeBase64Url(text);
    EXPECT_TRUE(v) << text;
    return v.value_or("");
}

}  // namespace

TEST(PushCrypto, EncryptsTheRfc8291ExampleByteForByte) {
    // RFC 8291, Appendix A.
    const std::string plaintext = "When I grow up, I want to be a watermelon";
    // The sender's pair. It is fixed here, as is the salt passed below, because a random key or
    // salt would give a different body on each run and nothing to compare byte for byte.
    auto as =
        p256FromPrivate(b64("yfWPiYE-n46HLnH0KqZOF1fJJU3MYrct3AELtAQ-oRw"),
                        b64("BP4z9KsN6nGRTbVYI_c7VJSPQTBtkgcy27mlmlMoZIIgDll6e3vCYLocInmYWAmS6TlzAC8wEqKK6PBru3jl7A8"));
    ASSERT_TRUE(as) << as.error().message;
    const std::string uaPublic =
        b64("BCVxsr7N_eNgVRqvHtD0zTZsEc6-VV-JvLexhqUzORcxaOzi6-AYWXvTBHm4bjyPjs7Vd8pZGH6SRpkNtoIAiw4");
    const std::string auth = b64("BTBZMqHH6r4Tts7J_aSIgg");
    auto body = encryptPushMessageWith(plaintext, uaPublic, auth, as.value(), b64("DGv6ra1nlYgDCS1FRnbzlw"));
    ASSERT_TRUE(body) << body.error().message;
    // The salt and the sender's public key can be read at the front of the expected text, which is
    // why opening the message below takes only the body, the receiver's key and the auth secret.
    EXPECT_EQ(
        encodeBase64Url(body.value()),
        "DGv6ra1nlYgDCS1FRnbzlwAAEABBBP4z9KsN6nGRTbVYI_c7VJSPQTBtkgcy27mlmlMoZIIgDll6e3vCYLocInmYWAmS6TlzAC8wEqKK6PBr"
        "u3jl7A_yl95bQpu6cVPTpK4Mqgkf1CXztLVBSt2Ks3oZwbuwXPXLWyouBWLVWGNWQexSgSxsj_Qulcy4a-fN");

    auto ua = p256FromPrivate(b64("q1dXpw3UpT5VOmu_cf_v6ih07Aems3njxI-JWgLcM94"), uaPublic);
    ASSERT_TRUE(ua) << ua.error().message;
    auto opened = decryptPushMessage(body.value(), ua.value(), auth);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(opened.value(), plaintext);
}

TEST(PushCrypto, FreshMessagesOpenOnlyWithTheRightKeyAndUntouched) {
    auto ua = generateP256();
    ASSERT_TRUE(ua);
    const std::string auth(16, 'a');
    auto body = encryptPushMessage("{\"title\":\"x\"}", p256PublicBytes(ua.value()), auth);
    ASSERT_TRUE(body) << body.error().message;
    auto again = encryptPushMessage("{\"title\":\"x\"}", p256PublicBytes(ua.value()), auth);
    ASSERT_TRUE(again);
    EXPECT_NE(body.value(), again.value());  // a new salt and key each time
    ASSERT_TRUE(decryptPushMessage(body.value(), ua.value(), auth));

    std::string flipped = body.value();
    // The last byte belongs to the authentication tag, so changing a single bit of it must make
    // the whole message fail to open.
    flipped.back() ^= 1;
    EXPECT_FALSE(decryptPushMessage(flipped, ua.value(), auth));
    EXPECT_FALSE(decryptPushMessage(body.value(), ua.value(), std::string(16, 'b')));
    auto other = generateP256();
    EXPECT_FALSE(decryptPushMessage(body.value(), other.value(), auth));

    // One byte over the limit is refused, before any question of what a push service would take.
    EXPECT_FALSE(encryptPushMessage(std::string(kMaxPushPlaintext + 1, 'x'), p256PublicBytes(ua.value()), auth));
    // The length of 65 and the leading 4 are those of an uncompressed P-256 point, so only a check
    // of the coordinates can turn this key down.
    EXPECT_FALSE(encryptPushMessage("x", std::string(65, '\x04'), auth));  // not a point on the curve
}

TEST(PushCrypto, VapidTokenIsSignedByTheKeyWithTheClaimsAsked) {
    auto key = generateP256();
    ASSERT_TRUE(key);
    auto header = vapidAuthorization(key.value(), "https://push.example.net", "mailto:ops@example.org", 1767225600);
    ASSERT_TRUE(header) << header.error().message;
    const std::string& h = header.value();
    ASSERT_TRUE(h.starts_with("vapid t="));
    const std::size_t comma = h.find(", k=");
    ASSERT_NE(comma, std::string::npos);
    EXPECT_EQ(h.substr(comma + 4), encodeBase64Url(p256PublicBytes(key.value())));
    // The token starts after the 8 characters of "vapid t=" and ends at the comma; the key above
    // starts after the 4 of ", k=".
    const std::string jwt = h.substr(8, comma - 8);
    // The first and last dots split the token into header, claims and signature.
    const std::size_t d1 = jwt.find('.'), d2 = jwt.rfind('.');
    EXPECT_EQ(b64(jwt.substr(0, d1)), R"({"typ":"JWT","alg":"ES256"})");
    // Comparing parsed objects leaves the order of the claims open, whereas the header above must
    // match as text.
    EXPECT_EQ(
        boost::json::parse(b64(jwt.substr(d1 + 1, d2 - d1 - 1))),
        boost::json::parse(R"({"aud":"https://push.example.net","exp":1767225600,"sub":"mailto:ops@example.org"})"));
    auto pub = p256FromPublic(p256PublicBytes(key.value()));
    ASSERT_TRUE(pub);
    // The signature covers header and claims with the dot between them, so everything before the
    // second dot. One added character must break it.
    EXPECT_TRUE(verifyEs256(pub.value(), jwt.substr(0, d2), b64(jwt.substr(d2 + 1))));
    EXPECT_FALSE(verifyEs256(pub.value(), jwt.substr(0, d2) + "x", b64(jwt.substr(d2 + 1))));
}

TEST(Base64Url, ReadsOnlyCanonicalText) {
    struct Case {
        const char* text;
        // An empty string is a valid result for empty text; nullopt means the text is refused.
        std::optional<std::string> bytes;
    } cases[] = {
        {"", std::string()},
        {"AQID", std::string("\x01\x02\x03")},
        {"-_8", std::string("\xfb\xff")},
        {"-_8=", std::string("\xfb\xff")},  // padding is allowed
        {"AQ", std::string("\x01")},
        {"AR", std::nullopt},   // leftover bits set
        {"A", std::nullopt},    // no length has that text
        {"AQ+", std::nullopt},  // the standard alphabet's characters
        {"AQ/", std::nullopt},
        {"A=Q", std::nullopt},
        {"AQ ", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // AQ carries 12 bits: 00000001 and four spare zeros. AR gives the same byte but ends in
        // 0001, so accepting it would let two texts stand for one value. A lone A has 6 bits, too
        // few for a byte.
        EXPECT_EQ(decodeBase64Url(c.text), c.bytes);
    }
}
