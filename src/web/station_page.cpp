/*
 * Answers for one station, looked up by its address, as JSON or as an HTML page. Both routes load
 * the same detail, which joins the live list with the stored history, and encode it with the same
 * writer; the page then carries that JSON in its data block beside rows made here. A station may
 * have history but no live entry, so what comes from the live list is optional throughout. An
 * empty address gives 400 before the database is read, a failed read 500 and an unknown station
 * 404.
 */
#include "web/station_page.hpp"

#include <chrono>

#include "common/json_writer.hpp"
#include "common/log.hpp"
#include "common/timefmt.hpp"
#include "http/reply.hpp"
#include "web/csv_export.hpp"
#include "web/page_format.hpp"
#include "web/templates.hpp"

namespace vorlane {

namespace {

// Index into the verbatim array that stationPage passes to the renderer; the two must agree.
constexpr std::size_t kDataSlot = 0;
constexpr std::size_t kTableDays = 10;

void optionalText(JsonWriter& w, const std::optional<std::string>& s) {
    if (s)
        w.string(*s);
    else
        w.null();
}

void writeRank(JsonWriter& w, const std::optional<StationRank>& r) {
    if (!r) return w.null();
    w.beginObject();
    w.key("rank");
    w.integer(r->rank);
    w.key("of");
    w.integer(r->of);
    w.key("region");
    w.string(r->region);
    w.key("regionAvg");
    w.number(r->regionAvg);
    w.endObject();
}

// A stamp that does not parse is shown as it stands rather than dropped.
std::string shortDate(const std::string& stamp) {
    auto t = parseRfc3339(stamp);
    return t ? formatDisplayShort(*t) : stamp;
}

// Ties a fuel's JSON key to its member in each per-fuel struct, so the writers loop over the
// fuels. The order of kFuels is the order of the keys in the answer.
struct FuelView {
    const char* key;
    const std::optional<std::string> LastChanges::*lastChange;
    const std::optional<StationRank> StationRanks::*rank;
    const FuelDay DailyRow::*daily;
};

const FuelView kFuels[] = {
    {"regular", &LastChanges::regular, &StationRanks::regular, &DailyRow::regular},
    {"super", &LastChanges::super, &StationRanks::super, &DailyRow::super},
    {"diesel", &LastChanges::diesel, &StationRanks::diesel, &DailyRow::diesel},
};

void writeDaily(JsonWriter& w, const DailyRow& d) {
    w.beginObject();
    w.key("day");
    w.string(d.day);
    for (const FuelView& f : kFuels) {
        // For the key "super" this reads d.super and writes superMin, superMax and superLast.
        const FuelDay& day = d.*f.daily;
        w.key(std::string(f.key) + "Min");
        w.optionalNumber(day.min);
        w.key(std::string(f.key) + "Max");
        w.optionalNumber(day.max);
        w.key(std::string(f.key) + "Last");
        w.optionalNumber(day.last);
    }
    w.endObject();
}

// The table names its fuel columns one by one instead of looping over kFuels, so a change to that
// list does not reach it.
TemplateData dailyRows(const StationDetail& d) {
    TemplateData rows{TemplateData::type::list};
    const auto& days = d.history.daily;
    // A missing price becomes 0, which fmtPrice shows as a dash.
    auto cell = [](const std::optional<double>& v) { return fmtPrice(v.value_or(0)); };
    for (std::size_t i = 0; i < days.size() && i < kTableDays; ++i) {
        // Counts back from the end: with 30 days it takes indexes 29 down to 20, and with 4 days
        // all of them, 3 down to 0.
        const DailyRow& r = days[days.size() - 1 - i];
        TemplateData row{TemplateData::type::object};
        row.set("Day", formatDisplayDate(r.day));
        row.set("RegularMin", cell(r.regular.min));
        row.set("RegularMax", cell(r.regular.max));
        row.set("RegularLast", cell(r.regular.last));
        row.set("SuperLast", cell(r.super.last));
        row.set("DieselLast", cell(r.diesel.last));
        rows.push_back(row);
    }
    return rows;
}

// The card itself is the page script's: drawn from the data block.
TemplateData pageData(const StationDetail& d, const std::string& address) {
    TemplateData page = pageRecord("station");
    // A station gone from the live list is named by its address.
    const std::string& name = d.station && !d.station->Name.empty() ? d.station->Name : address;
    page.set("NotFound", false);
    page.set("Name", name);
    page.set("Title", pageTitle(name));
    page.set("Address", address);
    page.set("CsvUrl", stationCsvHref(address));
    page.set("HasDays", !d.history.daily.empty());
    page.set("Days", dailyRows(d));
    // Without recorded prices the key is left unset, and back() is not called on an empty list.
    if (!d.history.prices.empty())
        page.set("LastRecorded", "Dernier relev\xC3\xA9 : " + shortDate(d.history.prices.back().generatedAt));
    page.set("StationJSON", verbatimSlot(kDataSlot));
    return page;
}

}  // namespace

Result<StationDetail> loadStationDetail(std::shared_ptr<const Generation> live, Db& db, const std::string& address) {
    StationDetail d;
    d.live = std::move(live);
    // No live list, or one without a response, leaves the station unset and the history still gets
    // loaded.
    if (d.live && d.live->response) d.station = findLiveStation(*d.live->response, address);
    auto h = queryStationHistory(db, address);
    if (!h) return h.error();
    d.history = std::move(*h);
    // With a single row, front and back would be the same one and there would be nothing to
    // compare.
    if (d.history.prices.size() >= 2) d.delta = deltaBetween(d.history.prices.front(), d.history.prices.back());
    d.lastChange = lastChanges(d.history.prices);
    // A station is set only when live and its response exist, so both can be dereferenced here.
    if (d.station) d.rank = rankInRegion(*d.live->response, *d.station);
    return d;
}

// On false, out may already hold part of the document; both callers then answer 500 and drop it.
bool encodeStationDetail(const StationDetail& d, std::string& out) {
    JsonWriter w(out);
    w.beginObject();
    w.key("station");
    if (d.station)
        writeStationJson(w, *d.station);
    else
        w.null();
    w.key("delta");
    if (d.delta)
        writeStationDeltaJson(w, *d.delta);
    else
        w.null();
    w.key("prices");
    // An empty list is written as null, not as [], here and for the days below, so readers must
    // accept null.
    if (d.history.prices.empty()) {
        w.null();
    } else {
        w.beginArray();
        for (const PriceRow& p : d.history.prices) {
            w.beginObject();
            w.key("generatedAt");
            w.string(p.generatedAt);
            w.key("regular");
            w.number(p.regular);
            w.key("super");
            w.number(p.super);
            w.key("diesel");
            w.number(p.diesel);
            w.endObject();
        }
        w.endArray();
    }
    w.key("daily");
    if (d.history.daily.empty()) {
        w.null();
    } else {
        w.beginArray();
        for (const DailyRow& r : d.history.daily) writeDaily(w, r);
        w.endArray();
    }
    w.key("lastChange");
    w.beginObject();
    // Every fuel gets its key even when nothing is known, with null as the value.
    for (const FuelView& f : kFuels) {
        w.key(f.key);
        optionalText(w, d.lastChange.*f.lastChange);
    }
    w.endObject();
    w.key("rank");
    w.beginObject();
    for (const FuelView& f : kFuels) {
        w.key(f.key);
        writeRank(w, d.rank.*f.rank);
    }
    w.endObject();
    w.endObject();
    return w.good();
}

namespace {

Response stationApi(const std::string& address, const Sources& s) {
    auto d = loadStationDetail(s.pub->live, s.db, address);
    if (!d) return textError(500, "db query: " + d.error().message);
    if (!d->found()) return textError(404, "station not found");
    std::string body;
    if (!encodeStationDetail(*d, body)) return textError(500, "encoding station");
    Response r = jsonReply(std::move(body));
    // The answer may be kept only as long as the history it was built from holds.
    r.heldUntil = d->history.heldUntil;
    return r;
}

Response stationPage(const std::string& address, bool fragment, const Sources& s) {
    auto d = loadStationDetail(s.pub->live, s.db, address);
    if (!d) return textError(500, "db query: " + d.error().message);
    // An htmx request gets the content block alone, any other the whole layout.
    const char* name = fragment ? "station-content" : "layout.html";
    if (!d->found()) {
        TemplateData page = pageRecord("station");
        page.set("NotFound", true);
        page.set("Title", pageTitle("Station introuvable"));
        Response r = renderTemplate(s.tmpl, name, page);
        // Only a successful render becomes 404; a failed one keeps its own error status.
        if (r.status == 200) r.status = 404;
        return r;
    }
    std::string json;
    if (!encodeStationDetail(*d, json)) return textError(500, "encoding station");
    // The array views json rather than copying it, so json has to live until the template is
    // rendered.
    const std::string_view verbatim[] = {json};
    TemplateData page = pageData(*d, address);
    const auto advice = adviceNow(s);
    // The advice is chosen by region, which only a live station has; for the others the card is
    // switched off. The local pointer keeps the answers alive while the card is built.
    page.set("Advice", d->station ? adviceCard(advice.get(), d->station->Region) : TemplateData(false));
    // Elapsed times are the page script's, so the page moves only with its rows.
    Response r = renderTemplate(s.tmpl, name, page, verbatim);
    r.heldUntil = d->history.heldUntil;
    return r;
}

}  // namespace

Response handleStationApi(const Params& p, const Sources& s) {
    if (p.address.empty()) return textError(400, "missing address");
    return stationApi(p.address, s);
}

Response handleStationPage(const Params& p, const Sources& s) {
    if (p.address.empty()) return textError(400, "missing address");
    return stationPage(p.address, p.fragment, s);
}

}  // namespace vorlane
