/*
 * Answers with the cheapest stations for one fuel around a point, as JSON. readQuery turns the
 * request into a NearQuery or into the message for a 400; handleNear then needs a live generation,
 * hands the query to cheapestNear and writes the stations in the order it returns them. Nothing is
 * kept between calls, and the caller's shared pointer holds the generation while the answer is
 * written.
 */
#include "web/near.hpp"

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <variant>

#include "common/json_writer.hpp"
#include "domain/nearby.hpp"
#include "http/reply.hpp"

namespace vorlane {

namespace {

// The defaults apply when n or radius is absent or empty. The limits are repeated as text in
// readQuery's messages, so both places must change together.
constexpr std::size_t kDefaultCount = 10;
constexpr std::size_t kMaxCount = 50;
constexpr double kDefaultRadiusKm = 10;
constexpr double kMaxRadiusKm = 100;

// The whole text as a finite number; nothing otherwise ("1e2" and "-0.5" pass, "12km" does not).
std::optional<double> parseNumber(const std::string& text) {
    double v = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, v);
    // from_chars reads "inf" and "nan" as numbers, so isfinite is needed; a ptr short of end means
    // trailing text.
    if (ec != std::errc() || ptr != end || !std::isfinite(v)) return std::nullopt;
    return v;
}

struct NearQuery {
    double lat = 0, lng = 0;
    FuelPrice fuel = &Station::Regular;
    std::size_t n = kDefaultCount;
    double radiusKm = kDefaultRadiusKm;
};

// The query, or the message of the 400 that names the first bad parameter.
std::variant<NearQuery, std::string> readQuery(const Request& req) {
    NearQuery q;
    auto number = [&req](const char* key, double lo, double hi, const char* range,
                         double& out) -> std::optional<std::string> {
        const std::string text = req.queryValue(key);
        if (text.empty()) return "missing " + std::string(key) + " parameter";
        auto v = parseNumber(text);
        // Both bounds are inclusive, so a lat of 90 passes and 90.1 does not; out is written only
        // on success.
        if (!v || *v < lo || *v > hi) return "bad " + std::string(key) + " parameter: " + range;
        out = *v;
        return std::nullopt;
    };
    if (auto bad = number("lat", -90, 90, "a number from -90 to 90", q.lat)) return *bad;
    if (auto bad = number("lng", -180, 180, "a number from -180 to 180", q.lng)) return *bad;

    const std::string fuel = req.queryValue("fuel");
    if (fuel.empty()) return std::string("missing fuel parameter");
    if (fuel == "regular")
        q.fuel = &Station::Regular;
    else if (fuel == "super")
        q.fuel = &Station::Super;
    else if (fuel == "diesel")
        q.fuel = &Station::Diesel;
    else
        return std::string("bad fuel parameter: regular, super or diesel");

    if (const std::string n = req.queryValue("n"); !n.empty()) {
        // The type is unsigned, so from_chars refuses "-1"; "5.5" stops at the point and a value
        // too large sets ec, and both are refused.
        std::size_t v = 0;
        auto [ptr, ec] = std::from_chars(n.data(), n.data() + n.size(), v);
        if (ec != std::errc() || ptr != n.data() + n.size() || v < 1 || v > kMaxCount)
            return std::string("bad n parameter: a whole number from 1 to 50");
        q.n = v;
    }
    if (const std::string r = req.queryValue("radius"); !r.empty()) {
        auto v = parseNumber(r);
        if (!v || !(*v > 0) || *v > kMaxRadiusKm)
            return std::string("bad radius parameter: a number of km above 0 and up to 100");
        q.radiusKm = *v;
    }
    return q;
}

}  // namespace

Response handleNear(const Request& req, const std::shared_ptr<const Generation>& live) {
    auto query = readQuery(req);
    // The query is judged before the data, so a wrong request gets its 400 even while no
    // generation is live.
    if (auto* bad = std::get_if<std::string>(&query)) return textError(400, *bad);
    if (!live || !live->response) return textError(503, "data not yet available, please retry shortly");
    const NearQuery& q = std::get<NearQuery>(query);
    const StationsResponse& gen = *live->response;

    std::string out;
    out.reserve(256 + q.n * 260);
    JsonWriter w(out);
    w.beginObject();
    w.key("lastUpdated");
    w.string(gen.LastUpdated);
    w.key("stations");
    w.beginArray();
    for (const NearStation& s : cheapestNear(gen.Stations, q.lat, q.lng, q.fuel, q.n, q.radiusKm)) {
        w.beginObject();
        writeStationFields(w, *s.station);
        w.key("distanceKm");
        // 1.23456 km becomes 1234.56, then 1235, then 1.235.
        w.number(std::round(s.km * 1000) / 1000);  // to the metre
        w.endObject();
    }
    w.endArray();
    w.endObject();
    // Tested before the reply is made, so text with a value that could not be encoded is dropped,
    // not sent.
    if (!w.good()) return textError(500, "encoding stations");
    out.push_back('\n');
    Response r = sharedReply("application/json", shareBytes(std::move(out), 1));
    r.headers.emplace_back("Cache-Control", "public, max-age=300");
    return r;
}

}  // namespace vorlane
