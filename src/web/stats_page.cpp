#include "web/stats_page.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>

#include "common/json_writer.hpp"
#include "common/log.hpp"
#include "common/timefmt.hpp"
#include "domain/snapshot.hpp"
#include "http/reply.hpp"
#include "store/db_errors.hpp"
#include "store/history.hpp"
#include "web/api.hpp"
#include "web/chart_series.hpp"
#include "web/csv_export.hpp"
#include "web/page_format.hpp"
#include "web/templates.hpp"

namespace vorlane {

namespace {

constexpr std::size_t kHistoryRows = 10;
constexpr std::size_t kSnapshotsSlot = 0;

// The record of the shell.
struct statsPageData {
    std::string Page = "stats";
    std::vector<std::string> Regions;
};

// The record of the content fragment.
struct statsContentData {
    std::int64_t Days = 7;
    std::string Region;                   // empty: the whole province
    std::span<const Snapshot> Snapshots;  // oldest first; views the shared series
    std::string_view SnapshotsJSON;       // trusted script text: the chart's records
    std::string ChartLabel;               // the chart's text alternative
    Snapshot Last;
    std::span<const Snapshot> HistoryRows;  // the table's, oldest first (shown newest first)
};

// A record's aggregates under their template names: prices as `price`
// writes them, the station count as a number or, when `noCount` is set
// and it is 0, that text.
TemplateData aggregateFields(const Aggregates& a, std::string (*price)(double), const char* noCount = nullptr) {
    TemplateData d{TemplateData::type::object};
    for (const AggregateColumn& c : kAggregateColumns) {
        const std::string name(c.name);
        if (c.price)
            d.set(name, price(a.*c.price));
        else
            d.set(name, noCount && a.*c.count == 0 ? std::string(noCount) : std::to_string(a.*c.count));
    }
    return d;
}

TemplateData regionList(const std::vector<std::string>& regions) {
    TemplateData list{TemplateData::type::list};
    for (const std::string& r : regions) list.push_back(r);
    return list;
}

std::string shortDate(const std::string& rfc3339) {
    auto t = parseRfc3339(rfc3339);
    return t ? formatDisplayShort(*t) : "—";
}

// "+1.2" / "-0.3" from the first aggregate of the period to the last.
std::string change(double first, double last) {
    if (!(first > 0) || !(last > 0)) return "—";
    double d = last - first;
    if (std::abs(d) < 0.05) d = 0;  // no "-0.0"
    char buf[32];
    std::snprintf(buf, sizeof buf, "%+.1f", d);
    return buf;
}

// What the chart shows, in words: the period, the newest averages and their
// change over the period (screen readers get this instead of the canvas).
std::string chartLabel(const Snapshot& first, const Snapshot& last) {
    struct Fuel {
        const char* name;
        double Snapshot::*avg;
    };
    const Fuel fuels[] = {
        {"Régulier", &Snapshot::RegularAvg}, {"Super", &Snapshot::SuperAvg}, {"Diesel", &Snapshot::DieselAvg}};
    auto price = [](double v) { return v > 0 ? fmtPrice(v) + " ¢/L" : std::string("—"); };
    std::string out = "Prix moyens du " + shortDate(first.GeneratedAt) + " au " + shortDate(last.GeneratedAt) +
                      ". Dernières moyennes : ";
    for (std::size_t i = 0; i < std::size(fuels); ++i)
        out += std::string(i ? ", " : "") + fuels[i].name + " " + price(last.*fuels[i].avg);
    out += ". Variation sur la période : ";
    for (std::size_t i = 0; i < std::size(fuels); ++i) {
        std::string d = change(first.*fuels[i].avg, last.*fuels[i].avg);
        out += std::string(i ? ", " : "") + fuels[i].name + " " + (d == "—" ? d : d + " ¢/L");
    }
    return out + ".";
}

TemplateData toData(const statsContentData& c) {
    TemplateData d{TemplateData::type::object};
    d.set("Days", std::to_string(c.Days));
    // Mustache cannot compare: the active period button is marked by flag.
    d.set("DaysIs7", c.Days == 7);
    d.set("DaysIs30", c.Days == 30);
    d.set("DaysIs0", c.Days == 0);
    d.set("HasSnapshots", !c.Snapshots.empty());
    d.set("SnapshotsJSON", verbatimSlot(kSnapshotsSlot));
    d.set("ChartLabel", c.ChartLabel);
    d.set("CsvUrl", statsCsvHref(c.Days, c.Region));

    d.set("Last", aggregateFields(c.Last, fmtPrice, "—"));

    TemplateData rows{TemplateData::type::list};
    for (auto it = c.HistoryRows.rbegin(); it != c.HistoryRows.rend(); ++it) {
        TemplateData row = aggregateFields(*it, fmtPriceCents);
        row.set("Date", shortDate(it->GeneratedAt));
        rows.push_back(row);
    }
    d.set("HistoryRows", rows);
    return d;
}

}  // namespace

Response handleStatsPage(const Params& p, const Sources& s) {
    statsPageData page;
    auto regions = regionsNow(s);
    if (regions) {
        page.Regions = std::move(regions).value();
    } else {
        logLine("query regions: " + regions.error().message);
        countDbError(DbStep::query);
    }
    TemplateData d = pageRecord(page.Page);
    d.set("Regions", regionList(page.Regions));
    Response r = renderTemplate(s.tmpl, p.fragment ? "stats-content-shell" : "layout.html", d);
    // A page without its list is the best for now, not one to keep.
    if (!regions) r.heldUntil = std::chrono::system_clock::time_point::min();
    return r;
}

namespace {

// The chart's records as a JSON array; false when a value cannot be written.
bool encodeRecords(std::span<const Snapshot> records, std::string& out) {
    JsonWriter w(out);
    w.beginArray();
    for (const Snapshot& s : records) writeSnapshotJson(w, s);
    w.endArray();
    return w.good();
}

}  // namespace

Response handleStatsContent(const Params& p, const Sources& s) {
    statsContentData c;
    c.Days = p.days.count;
    c.Region = p.region;
    auto series = s.longReads.run([&] { return readSeries(s.db, seriesWindow(p.region, p.days, s.now)); });
    if (!series) {
        countDbError(DbStep::query);
        return textError(500, "db query: " + series.error().message);
    }
    const std::vector<Snapshot> rows = std::move(series).value();
    c.Snapshots = rows;

    if (!c.Snapshots.empty()) c.Last = c.Snapshots.back();
    c.HistoryRows = c.Snapshots.last(std::min(kHistoryRows, c.Snapshots.size()));
    if (!c.Snapshots.empty()) c.ChartLabel = chartLabel(c.Snapshots.front(), c.Last);

    // The cards and the table above come from the exact rows; only the
    // chart of a long period gets a summary.
    std::vector<Snapshot> summary;
    if (c.Snapshots.size() > kChartRecords) summary = summariseSeries(c.Snapshots, kChartRecords);
    std::string records;
    if (!encodeRecords(summary.empty() ? c.Snapshots : std::span<const Snapshot>(summary), records))
        return textError(500, "encoding snapshots");
    c.SnapshotsJSON = records;

    const std::string_view verbatim[] = {c.SnapshotsJSON};
    TemplateData data = toData(c);
    const auto advice = adviceNow(s);
    data.set("Advice", adviceCard(advice.get(), p.region));
    auto html = renderToString(s.tmpl, "stats-content.html", data, verbatim);
    if (!html) return renderFailure("stats-content.html", html.error());
    Response r = pageReply(s.tmpl, shareBytes(std::move(html).value()));
    r.heldUntil = heldWhileIn(rows.empty() ? std::string() : rows.front().GeneratedAt, p.days.span());
    return r;
}

}  // namespace vorlane
