/*
 * Checks the nearby-station search by calling its handler directly with a query string and a small
 * fixed set of stations. The stations share one longitude and differ in latitude and price, so
 * distance and price order can be predicted separately. Each request goes through one helper that
 * builds fresh data, calls the handler and hands back status and body. The first test covers
 * ranking, limits and the exact JSON, the second the refusal of bad parameters and the reply when
 * no data is live.
 */
#include "web/near.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "support/stations.hpp"
#include "web/web_fixture.hpp"

using namespace vorlane;

namespace {

// The prices mostly fall as the distance grows, so a result sorted by distance alone could not
// pass for one sorted by price.
std::shared_ptr<const Generation> live() {
    auto r = std::make_shared<StationsResponse>();
    r->LastUpdated = "2026-04-04T18:00:00Z";
    // Along a meridian from the point (45.5, -73.6): 0, ~1.1, ~5.6, ~22 and ~111 km.
    auto at = [&](const char* address, double lat, double regular, double diesel) {
        // The 0 between the two prices is super, so no station here has a super price. A diesel of
        // 0 likewise keeps a station out of a diesel search.
        Station s = testStation(address, "Montréal", regular, 0, diesel);
        s.Lat = lat;
        r->Stations.push_back(s);
    };
    at("here", 45.5, 155.9, 0);
    at("1 km <north>", 45.51, 151.9, 170.9);
    at("5 km", 45.55, 151.9, 0);
    at("22 km", 45.7, 149.9, 0);
    at("111 km", 46.5, 139.9, 0);
    return makeGeneration(r);
}

// The body is copied into a string because the response is local and gone when the helper returns.
// Pass a status pointer only where the status matters.
std::string near(const std::string& query, unsigned* status = nullptr) {
    Response r = handleNear(makeRequest("/api/near", query), live());
    if (status) *status = r.status;
    return std::string(r.bodyView());
}

}  // namespace

TEST(Near, CheapestFirstWithTheirDistance) {
    unsigned status = 0;
    const std::string body = near("lat=45.5&lng=-73.6&fuel=regular", &status);
    // Stops here on a failure, since the parsing further down needs a JSON body.
    ASSERT_EQ(status, 200u) << body;
    // The fields of /api/stations plus the distance; by price, then distance.
    EXPECT_NE(
        body.find(R"({"lastUpdated":"2026-04-04T18:00:00Z","stations":[{"name":"Station 1 km \u003cnorth\u003e",)"
                  R"("brand":"Shell","address":"1 km \u003cnorth\u003e","region":"Montréal","postalCode":"H0H 0H0",)"
                  R"("lat":45.51,"lng":-73.6,"regular":151.9,"super":0,"diesel":170.9,"distanceKm":1.112},)"),
        std::string::npos)
        << body;
    auto v = boost::json::parse(body);
    std::vector<std::string> order;
    for (const auto& s : v.at("stations").as_array()) order.push_back(std::string(s.at("address").as_string()));
    // The two stations at 151.9 tie on price and the nearer one comes first. The 22 km station is
    // cheaper still, at 149.9, but is missing because no radius was given and the default does not
    // reach it.
    EXPECT_EQ(order, (std::vector<std::string>{"1 km <north>", "5 km", "here"}));
    EXPECT_EQ(v.at("stations").as_array()[0].at("distanceKm").as_double(), 1.112);
    // to_number accepts an integer or a floating value, so this holds whether the zero distance is
    // written as 0 or as 0.0; as_double would throw on an integer.
    EXPECT_EQ(v.at("stations").as_array()[2].at("distanceKm").to_number<double>(), 0);
    EXPECT_EQ(body.back(), '\n');

    // A radius of 25 brings in the 22 km station, which then leads on price. With n=2 the two
    // cheapest stay, not the two nearest. The 111 km station is the cheapest of all but lies
    // beyond even a radius of 100. The last two cases match nothing and still need a stations
    // array, only an empty one.
    struct Case {
        const char* query;
        std::vector<std::string> addresses;
    } cases[] = {
        {"lat=45.5&lng=-73.6&fuel=regular&radius=25", {"22 km", "1 km <north>", "5 km", "here"}},
        {"lat=45.5&lng=-73.6&fuel=regular&radius=100&n=2", {"22 km", "1 km <north>"}},
        {"lat=45.5&lng=-73.6&fuel=diesel&radius=100", {"1 km <north>"}},
        {"lat=45.5&lng=-73.6&fuel=super", {}},
        {"lat=10&lng=10&fuel=regular&n=50&radius=100", {}},
    };
    for (const Case& c : cases) {
        auto parsed = boost::json::parse(near(c.query));
        std::vector<std::string> got;
        for (const auto& s : parsed.at("stations").as_array()) got.push_back(std::string(s.at("address").as_string()));
        EXPECT_EQ(got, c.addresses) << c.query;
    }
}

TEST(Near, ABadOrMissingParameterIsNamed) {
    // Each query breaks a single parameter, so the message can only be about that one. An empty
    // value counts as missing, trailing text such as "45.5km" is refused, nan and inf are refused
    // although they can be read as floating values, and fuel names are case-sensitive.
    const std::pair<const char*, const char*> cases[] = {
        {"lng=-73.6&fuel=regular", "missing lat parameter"},
        {"lat=&lng=-73.6&fuel=regular", "missing lat parameter"},
        {"lat=north&lng=-73.6&fuel=regular", "bad lat parameter: a number from -90 to 90"},
        {"lat=90.5&lng=-73.6&fuel=regular", "bad lat parameter: a number from -90 to 90"},
        {"lat=nan&lng=-73.6&fuel=regular", "bad lat parameter: a number from -90 to 90"},
        {"lat=45.5km&lng=-73.6&fuel=regular", "bad lat parameter: a number from -90 to 90"},
        {"lat=45.5&fuel=regular", "missing lng parameter"},
        {"lat=45.5&lng=-181&fuel=regular", "bad lng parameter: a number from -180 to 180"},
        {"lat=45.5&lng=-73.6", "missing fuel parameter"},
        {"lat=45.5&lng=-73.6&fuel=Regular", "bad fuel parameter: regular, super or diesel"},
        {"lat=45.5&lng=-73.6&fuel=regular&n=0", "bad n parameter: a whole number from 1 to 50"},
        {"lat=45.5&lng=-73.6&fuel=regular&n=51", "bad n parameter: a whole number from 1 to 50"},
        {"lat=45.5&lng=-73.6&fuel=regular&n=2.5", "bad n parameter: a whole number from 1 to 50"},
        {"lat=45.5&lng=-73.6&fuel=regular&n=-1", "bad n parameter: a whole number from 1 to 50"},
        {"lat=45.5&lng=-73.6&fuel=regular&radius=0", "bad radius parameter: a number of km above 0 and up to 100"},
        {"lat=45.5&lng=-73.6&fuel=regular&radius=100.5", "bad radius parameter: a number of km above 0 and up to 100"},
        {"lat=45.5&lng=-73.6&fuel=regular&radius=inf", "bad radius parameter: a number of km above 0 and up to 100"},
    };
    for (const auto& [query, message] : cases) {
        unsigned status = 0;
        EXPECT_EQ(near(query, &status), std::string(message) + "\n") << query;
        EXPECT_EQ(status, 400u) << query;
    }
    // The limits themselves are allowed.
    for (const char* ok : {"lat=-90&lng=180&fuel=super&n=50&radius=100", "lat=90&lng=-180&fuel=diesel&n=1&radius=0.1",
                           "lat=4.55e1&lng=-73.6&fuel=regular"}) {
        // Both ends of the latitude, longitude and n ranges are covered, and 4.55e1 shows that
        // exponent notation is accepted as 45.5.
        unsigned status = 0;
        near(ok, &status);
        EXPECT_EQ(status, 200u) << ok;
    }
    // Nothing live yet: the parameters are checked first, then 503.
    EXPECT_EQ(handleNear(makeRequest("/api/near", "lat=45.5&lng=-73.6&fuel=regular"), nullptr).status, 503u);
    // Only lat is given, so the missing lng has to win over the missing data.
    EXPECT_EQ(handleNear(makeRequest("/api/near", "lat=45.5"), nullptr).status, 400u);
}
