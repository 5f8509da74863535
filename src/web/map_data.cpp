/*
 * Writes the live stations and their price changes as two compact JSON texts that refer to
 * stations by position. encodeMapStations collects brands and regions in tables and writes their
 * numbers in the rows; encodeMapChanges names a station by its index in the list, so both calls
 * need the same list in the same order. appendShownChange does the rounding, and a change too
 * small for it counts as no change.
 */
#include "web/map_data.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string_view>

#include "common/json_writer.hpp"

namespace vorlane {

namespace {

// Index of each distinct text in the order first met, the texts in that order.
struct Table {
    // The views point into the stations' own strings, so a table must not outlive the list or see
    // it change.
    std::map<std::string_view, std::size_t> index;
    std::vector<std::string_view> texts;
    std::size_t of(std::string_view s) {
        // texts.size() is the next free number: for A, B, A the calls return 0, 1, 0, as emplace
        // keeps the first entry on a repeat.
        auto [it, added] = index.emplace(s, texts.size());
        if (added) texts.push_back(s);
        return it->second;
    }
};

void writeTable(JsonWriter& w, const Table& t) {
    w.beginArray();
    for (std::string_view s : t.texts) w.string(s);
    w.endArray();
}

// Hours as the map shows them: 0 for under an hour, else the nearest whole
// hour (a half up), at most 24.
double shownHours(double h) { return h < 1 ? 0 : std::min(std::floor(h + 0.5), 24.0); }

// The map leaves out changes under 0.05 % either way.
bool shown(double pct) { return std::isfinite(pct) && !(std::fabs(pct) < 0.05); }
bool shows(const std::optional<double>& pct) { return pct && shown(*pct); }

}  // namespace

bool appendShownChange(std::string& out, double pct) {
    if (!shown(pct)) return false;
    const double a = std::fabs(pct);
    // Below this bound the text is at most 15 + 1 + 64 = 80 characters, which fits buf, and whole
    // * 100 fits a long long.
    if (a >= 1e15) return appendJsonNumber(out, pct);
    // From 0.05 up a double has at most 57 binary, so decimal, fraction
    // digits: 64 print its exact value, whose third decimal decides.
    char buf[96];
    const int n = std::snprintf(buf, sizeof buf, "%.64f", a);
    const std::string_view digits(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    const std::size_t dot = digits.find('.');
    if (dot == std::string_view::npos || digits.size() < dot + 4) return false;
    long long whole = 0;
    std::from_chars(digits.data(), digits.data() + dot, whole);
    long long hundredths = whole * 100 + (digits[dot + 1] - '0') * 10 + (digits[dot + 2] - '0');
    // 1.005 is stored slightly below that value, so its third decimal reads 4 and it prints as 1;
    // 0.125 is exact and becomes 0.13.
    if (digits[dot + 3] >= '5') ++hundredths;
    if (pct < 0) out.push_back('-');
    out.append(std::to_string(hundredths / 100));
    const int frac = static_cast<int>(hundredths % 100);
    // 200 hundredths print as 2, 150 as 1.5 and 105 as 1.05.
    if (frac != 0) {
        out.push_back('.');
        out.push_back(static_cast<char>('0' + frac / 10));
        if (frac % 10 != 0) out.push_back(static_cast<char>('0' + frac % 10));
    }
    return true;
}

bool encodeMapStations(const std::vector<Station>& stations, std::string& out) {
    Table brands, regions;
    // The tables come before the rows in the output but are complete only after them, so the rows
    // are built apart and pasted in with raw.
    std::string rows;
    rows.reserve(stations.size() * 140);
    JsonWriter r(rows);
    r.beginArray();
    for (const Station& s : stations) {
        r.beginArray();
        r.string(s.Name);
        r.integer(static_cast<std::int64_t>(brands.of(s.Brand)));
        r.string(s.Address);
        r.integer(static_cast<std::int64_t>(regions.of(s.Region)));
        r.string(s.PostalCode);
        r.number(s.Lat);
        r.number(s.Lng);
        r.number(s.Regular);
        r.number(s.Super);
        r.number(s.Diesel);
        r.endArray();
    }
    r.endArray();
    JsonWriter w(out);
    w.beginObject();
    w.key("b");
    writeTable(w, brands);
    w.key("r");
    writeTable(w, regions);
    w.key("s");
    w.raw(rows);
    w.endObject();
    return r.good() && w.good();
}

bool encodeMapChanges(const std::vector<Station>& stations, const DeltaMap& deltas, std::string& out) {
    out.push_back('[');
    bool first = true;
    for (std::size_t i = 0; i < stations.size(); ++i) {
        auto it = deltas.find(stations[i].Address);
        if (it == deltas.end()) continue;
        const StationDelta& d = it->second;
        if (!shows(d.Regular) && !shows(d.Super) && !shows(d.Diesel)) continue;
        // Checked after the skip above, so bad hours fail the call only for a row that would be
        // written; out then holds unfinished text.
        if (!std::isfinite(d.ElapsedHours)) return false;
        if (!first) out.push_back(',');
        first = false;
        out.push_back('[');
        out.append(std::to_string(i));
        for (const std::optional<double>* pct : {&d.Regular, &d.Super, &d.Diesel}) {
            out.push_back(',');
            // A hidden change writes nothing and returns false, so null fills the column and the
            // row keeps its five entries.
            if (!(*pct && appendShownChange(out, **pct))) out.append("null");
        }
        out.push_back(',');
        out.append(std::to_string(static_cast<long long>(shownHours(d.ElapsedHours))));
        out.push_back(']');
    }
    out.push_back(']');
    return true;
}

}  // namespace vorlane
