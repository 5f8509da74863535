#pragma once
// Checks shared by the two feed targets: what parseFeedBody gives for a gzip
// body, and that feeding the same body in small pieces (as the download
// does) gives exactly the same answer.
#include <boost/json/parse.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/json_writer.hpp"
#include "domain/station.hpp"
#include "ingest/feed.hpp"
#include "ingest/feed_pipeline.hpp"

namespace vorlane {

// parseFeedBody logs each success; thousands of lines a second are noise here.
void logLine(std::string_view) {}
[[noreturn]] void fatal(std::string_view message) {
    std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
    std::abort();
}

namespace feedcheck {

[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

inline bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline bool sameStation(const Station& a, const Station& b) {
    return a.Name == b.Name && a.Brand == b.Brand && a.Address == b.Address && a.Region == b.Region &&
           a.PostalCode == b.PostalCode && sameBits(a.Lat, b.Lat) && sameBits(a.Lng, b.Lng) &&
           sameBits(a.Regular, b.Regular) && sameBits(a.Super, b.Super) && sameBits(a.Diesel, b.Diesel);
}

inline bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The invariants of a parsed generation.
inline void checkParsed(const StationsResponse& r) {
    for (const Station& s : r.Stations) {
        if (!(s.Regular > 0) || !std::isfinite(s.Regular)) fail("kept a station without a usable regular price");
        for (double p : {s.Super, s.Diesel})
            if (!(p == 0 || p > 0) || !std::isfinite(p)) fail("kept a price that is neither 0 nor above 0");
        if (s.Lat == 0 && s.Lng == 0) fail("kept a station at [0, 0]");
    }
    // Whatever is parsed must be servable as JSON, and that JSON must be valid.
    std::string list;
    if (!encodeStationList(r.Stations, list)) fail("parsed stations cannot be written as JSON");
    const std::string json = stationsResponseJson(r.LastUpdated, list);
    boost::json::error_code ec;
    boost::json::parse(json, ec);
    if (ec) fail("stations JSON does not parse", ec.message());
}

inline void checkError(const Error& e) {
    const std::string& m = e.message;
    if (!startsWith(m, "gzip reader: ") && !startsWith(m, "decoding geojson: ") && !startsWith(m, "parsing features: "))
        fail("error without a stage prefix", m);
}

// The body in pieces of 1 to 8 bytes (sizes taken from `seed`).
inline Result<StationsResponse> parseInPieces(std::string_view body, std::uint32_t seed) {
    FeedPipeline p;
    std::size_t at = 0;
    while (at < body.size()) {
        std::size_t n = 1 + (seed & 7);
        seed = seed * 1103515245u + 12345u;
        n = std::min(n, body.size() - at);
        if (!p.write(body.substr(at, n))) break;
        at += n;
    }
    return p.finish();
}

inline Result<StationsResponse> checkBody(std::string_view body) {
    Result<StationsResponse> whole = parseFeedBody(body);
    if (whole)
        checkParsed(whole.value());
    else
        checkError(whole.error());

    std::uint32_t seed = 2166136261u;
    for (unsigned char c : body.substr(0, 16)) seed = (seed ^ c) * 16777619u;
    Result<StationsResponse> pieces = parseInPieces(body, seed);
    if (whole.ok() != pieces.ok())
        fail("pieces and whole body disagree", whole.ok() ? pieces.error().message : whole.error().message);
    if (!whole.ok()) {
        // Same stage; the reader's own words may differ (Boost.JSON 1.81 says
        // "expected hex digit" for a bad surrogate pair split between pieces).
        const std::string &a = whole.error().message, &b = pieces.error().message;
        if (a.substr(0, a.find(": ")) != b.substr(0, b.find(": "))) fail("pieces give another error", a + " | " + b);
        return whole;
    }
    const StationsResponse &a = whole.value(), &b = pieces.value();
    if (a.LastUpdated != b.LastUpdated || a.Stations.size() != b.Stations.size())
        fail("pieces give another station list");
    for (std::size_t i = 0; i < a.Stations.size(); ++i)
        if (!sameStation(a.Stations[i], b.Stations[i])) fail("pieces give another station", a.Stations[i].Name);
    return whole;
}

}  // namespace feedcheck

}  // namespace vorlane
