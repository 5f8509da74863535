/*
 * Compares two recorded rows as a percentage per fuel and the hours between them, and writes one
 * such delta or a whole address map as JSON. A fuel lacking a price on either side has no
 * percentage, but the delta still stands. Unusable timestamps give no delta at all.
 */
#include "domain/station_delta.hpp"

#include "common/json_writer.hpp"
#include "common/timefmt.hpp"

namespace vorlane {

namespace {

constexpr std::int64_t kNanosPerHour = 3600000000000;

std::optional<double> percentChange(double old, double cur) {
    // Written as negations so that NaN is refused too. From 160 to 152 the result is -5.
    if (!(old > 0) || !(cur > 0)) return std::nullopt;
    return ((cur - old) / old) * 100;
}

}  // namespace

std::optional<StationDelta> deltaBetween(const PriceRow& old, const PriceRow& cur) {
    if (old.generatedAt == cur.generatedAt) return std::nullopt;
    auto t0 = parseRfc3339(old.generatedAt);
    auto t1 = parseRfc3339(cur.generatedAt);
    if (!t0 || !t1) return std::nullopt;
    StationDelta d;
    d.Regular = percentChange(old.regular, cur.regular);
    d.Super = percentChange(old.super, cur.super);
    d.Diesel = percentChange(old.diesel, cur.diesel);
    std::int64_t n = nanosBetween(*t0, *t1);
    // Whole hours and remainder are converted apart, so a long span is not rounded as one big
    // nanosecond count: 90 minutes gives 1 + 0.5.
    d.ElapsedHours = static_cast<double>(n / kNanosPerHour) + static_cast<double>(n % kNanosPerHour) / 3.6e12;
    return d;
}

void writeStationDeltaJson(JsonWriter& w, const StationDelta& d) {
    w.beginObject();
    w.key("regular");
    w.optionalNumber(d.Regular);
    w.key("super");
    w.optionalNumber(d.Super);
    w.key("diesel");
    w.optionalNumber(d.Diesel);
    w.key("elapsedHours");
    w.number(d.ElapsedHours);
    w.endObject();
}

bool encodeDeltas(const DeltaMap& deltas, std::string& out) {
    JsonWriter w(out);
    w.beginObject();
    for (const auto& [address, d] : deltas) {
        w.key(address);
        writeStationDeltaJson(w, d);
    }
    w.endObject();
    return w.good();
}

}  // namespace vorlane
