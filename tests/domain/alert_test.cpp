// The alert rule over a run of generations, the message it sends, and the
// reading of a creation request.
#include "domain/alert.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "common/base64url.hpp"
#include "domain/alert_request.hpp"
#include "support/stations.hpp"

using namespace vorlane;

// stepAlert takes the phase, the price and the limit, and returns whether to fire and the phase
// for the next generation. With the limit 165, the last case fires at 164, stays quiet through the
// gaps and the second 164, is armed again by 170, and fires at the final 164, since a 0 leaves the
// phase as it was.
TEST(AlertRule, FiresOnceOnEachCrossingAndNotForAMissingPrice) {
    struct Case {
        const char* name;
        std::vector<double> prices;  // one per generation; 0: no price
        std::vector<bool> fires;
    } cases[] = {
        {"under from the first generation", {160, 159, 160}, {true, false, false}},
        {"at the limit counts", {170, 165, 165}, {false, true, false}},
        {"above, under, above, under", {170, 164.9, 170, 164.9}, {false, true, false, true}},
        {"stays above", {170, 166, 165.1}, {false, false, false}},
        {"a gap keeps the phase", {164, 0, 164, 0, 170, 0, 164}, {true, false, false, false, false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AlertPhase phase = AlertPhase::fresh;
        for (std::size_t i = 0; i < c.prices.size(); ++i) {
            AlertStep step = stepAlert(phase, c.prices[i], 165);
            EXPECT_EQ(step.fire, c.fires[i]) << "generation " << i;
            // Without carrying the phase over, 160, 159, 160 would fire three times instead of
            // once.
            phase = step.next;
        }
    }
}

TEST(AlertRule, MessageNamesTheStationAndLinksItsPage) {
    // The name and address hold characters that each format treats differently: quotes need JSON
    // escapes, while spaces, angle brackets and the ampersand are percent-encoded in the url field
    // alone.
    Station s = testStation("12 rue <Sainte-Anne> & fils", "Laval", 164.9, 0, 171.36);
    s.Name = "Chez \"Paul\"";
    // Both sides are parsed, so key order and the choice of escapes do not matter.
    EXPECT_EQ(
        boost::json::parse(alertPayload(s, Fuel::regular, 164.9)),
        boost::json::parse(R"({"title":"Régulier à 164.9 ¢/L","body":"Chez \"Paul\", 12 rue <Sainte-Anne> & fils",)"
                           R"("url":"/station?address=12%20rue%20%3CSainte-Anne%3E%20%26%20fils",)"
                           R"("address":"12 rue <Sainte-Anne> & fils","fuel":"regular","price":164.9})"));
    // The title rounds 171.36 to one decimal, while the price field keeps the exact value. An
    // absent key would read as null here and fail the comparison.
    auto diesel = boost::json::parse(alertPayload(s, Fuel::diesel, 171.36)).as_object();
    EXPECT_EQ(diesel["title"], "Diesel à 171.4 ¢/L");
    EXPECT_EQ(diesel["price"], 171.36);
}

namespace {

// The alert text is pasted in as it stands, so a case can pass values such as 1e999. Empty keys
// give a valid pair; other text replaces the whole keys object.
std::string body(const std::string& alert, const std::string& keys = "") {
    // An uncompressed P-256 point is 65 bytes: the marker 0x04 and two coordinates of 32 bytes.
    const std::string p256dh = encodeBase64Url("\x04" + std::string(64, 'k'));
    const std::string auth = encodeBase64Url(std::string(16, 'a'));
    return R"({"subscription":{"endpoint":"https://push.example.net/w","expirationTime":null,"keys":)" +
           (keys.empty() ? R"({"p256dh":")" + p256dh + R"(","auth":")" + auth + R"("})" : keys) + R"(},"alert":)" +
           alert + "}";
}

}  // namespace

TEST(AlertRequest, ReadsAWellFormedBody) {
    auto r = parseAlertRequest(body(R"({"address":"1 rue A","fuel":"diesel","below":164.5})"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->endpoint, "https://push.example.net/w");
    // The request holds decoded bytes: these 65 arrive as 87 base64url characters.
    EXPECT_EQ(r->p256dh.size(), 65u);
    EXPECT_EQ(r->auth, std::string(16, 'a'));
    EXPECT_EQ(r->address, "1 rue A");
    EXPECT_EQ(r->fuel, Fuel::diesel);
    EXPECT_EQ(r->below, 164.5);
    // Both ends of the range are allowed; the next test refuses 49.9 and 400.1.
    EXPECT_TRUE(parseAlertRequest(body(R"({"address":"1 rue A","fuel":"regular","below":50})")));
    EXPECT_TRUE(parseAlertRequest(body(R"({"address":"1 rue A","fuel":"regular","below":400})")));
}

TEST(AlertRequest, RefusesEachBadFieldWithASentence) {
    // Built again here so that a case can damage one key and keep the other valid.
    const std::string p256dh = encodeBase64Url("\x04" + std::string(64, 'k'));
    const std::string auth = encodeBase64Url(std::string(16, 'a'));
    // The second field is a part of the message that the body must bring. 1e999 has to fail as out
    // of range, not as a non-number. The 4097 spaces are one byte over the limit and must be
    // refused for their size, although they are not JSON either. The nested brackets take 4000
    // bytes, inside that limit, so parsing has to refuse them.
    struct Case {
        std::string body;
        const char* says;
    } cases[] = {
        {"", "not JSON"},
        {"[1]", "JSON object"},
        {R"({"alert":{}})", "subscription is missing"},
        {body(R"({"address":"1 rue A","fuel":"regular","below":49.9})"), "between 50 and 400"},
        {body(R"({"address":"1 rue A","fuel":"regular","below":400.1})"), "between 50 and 400"},
        {body(R"({"address":"1 rue A","fuel":"regular","below":"160"})"), "must be a number"},
        {body(R"({"address":"1 rue A","fuel":"regular","below":1e999})"), "between 50 and 400"},
        {body(R"({"address":"1 rue A","fuel":"premium","below":160})"), "regular, super or diesel"},
        {body(R"({"address":"","fuel":"regular","below":160})"), "alert.address"},
        {body(R"({"address":")" + std::string(513, 'a') + R"(","fuel":"regular","below":160})"), "alert.address"},
        {body(R"({"address":"1 rue A","fuel":"regular","below":160})",
              R"({"p256dh":")" + encodeBase64Url("\x04" + std::string(63, 'k')) + R"(","auth":")" + auth + R"("})"),
         "p256dh must be 65 bytes"},
        {body(R"({"address":"1 rue A","fuel":"regular","below":160})",
              R"({"p256dh":")" + encodeBase64Url("\x02" + std::string(64, 'k')) + R"(","auth":")" + auth + R"("})"),
         "uncompressed point"},
        {body(R"({"address":"1 rue A","fuel":"regular","below":160})",
              R"({"p256dh":")" + p256dh + R"(","auth":")" + encodeBase64Url(std::string(15, 'a')) + R"("})"),
         "auth must be 16 bytes"},
        {body(R"({"address":"1 rue A","fuel":"regular","below":160})", R"({"p256dh":")" + p256dh + R"("})"),
         "auth is missing"},
        {std::string(4097, ' '), "over 4096"},
        {std::string(2000, '[') + std::string(2000, ']'), "not JSON"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 200));
        auto r = parseAlertRequest(c.body);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message.find(c.says), std::string::npos) << r.error().message;
    }
}
