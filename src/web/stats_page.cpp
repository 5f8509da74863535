#include "web/stats_page.hpp"

#include <span>

#include <algorithm>
#include <optional>

#include "common/log.hpp"
#include "common/timefmt.hpp"
#include "http/reply.hpp"
#include "domain/snapshot.hpp"
#include "store/db_errors.hpp"
#include "store/history.hpp"
#include "store/series_cache.hpp"
#include "web/page_format.hpp"
#include "web/templates.hpp"

namespace {

constexpr std::size_t kHistoryRows = 10;
constexpr std::size_t kSnapshotsSlot = 0;

// The record of the shell.
struct statsPageData {
    std::string Page = "stats";
    std::vector<std::string> Regions;
};

// One line of the history table, preformatted.
struct historyRow {
    std::string Date;
    std::string RegularAvg;
    std::string RegularMin;
    std::string RegularMax;
    std::string SuperAvg;
    std::string DieselAvg;
    std::int64_t StationCount = 0;
};

// The record of the content fragment.
struct statsContentData {
    std::int64_t Days = 7;
    std::span<const Snapshot> Snapshots;  // oldest first; views the shared series
    std::string_view SnapshotsJSON;       // trusted script text
    Snapshot Last;
    std::vector<historyRow> HistoryRows;  // newest first
};

TemplateData regionList(const std::vector<std::string>& regions) {
    TemplateData list{TemplateData::type::list};
    for (const std::string& r : regions) list.push_back(r);
    return list;
}

std::string shortDate(const std::string& rfc3339) {
    auto t = parseRfc3339(rfc3339);
    return t ? formatDisplayShort(*t) : "—";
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

    TemplateData last{TemplateData::type::object};
    last.set("RegularAvg", fmtPrice(c.Last.RegularAvg));
    last.set("RegularMin", fmtPrice(c.Last.RegularMin));
    last.set("RegularMax", fmtPrice(c.Last.RegularMax));
    last.set("SuperAvg", fmtPrice(c.Last.SuperAvg));
    last.set("DieselAvg", fmtPrice(c.Last.DieselAvg));
    last.set("StationCount", c.Last.StationCount != 0 ? std::to_string(c.Last.StationCount) : "—");
    d.set("Last", last);

    TemplateData rows{TemplateData::type::list};
    for (const historyRow& r : c.HistoryRows) {
        TemplateData row{TemplateData::type::object};
        row.set("Date", r.Date);
        row.set("RegularAvg", r.RegularAvg);
        row.set("RegularMin", r.RegularMin);
        row.set("RegularMax", r.RegularMax);
        row.set("SuperAvg", r.SuperAvg);
        row.set("DieselAvg", r.DieselAvg);
        row.set("StationCount", std::to_string(r.StationCount));
        rows.push_back(row);
    }
    d.set("HistoryRows", rows);
    return d;
}

}  // namespace

Response handleStatsPage(const Request& req, Db& db, const Templates& tmpl) {
    statsPageData page;
    auto regions = queryRegions(db);
    if (regions) {
        page.Regions = std::move(regions).value();
    } else {
        logLine("query regions: " + regions.error().message);
        countDbError(DbStep::query);
    }
    TemplateData d = pageRecord(page.Page);
    d.set("Regions", regionList(page.Regions));
    return renderTemplate(tmpl, isHTMX(req) ? "stats-content-shell" : "layout.html", d);
}

Response StatsPageCache::render(const std::string& key, std::uint64_t writeSeq,
                                const std::shared_ptr<const SnapshotSeries>& series,
                                const std::function<Response()>& render) {
    std::optional<Response> own;  // this caller's render, when it did one
    auto kept = pages_.get(
        key, writeSeq,
        [&]() -> SingleFlight<Page>::Value {
            own = render();
            if (own->status != 200) return Error{"not kept"};
            return std::make_shared<const Page>(Page{*own, series});
        },
        [&series](const Page& p) { return p.from.lock() == series; });
    if (kept) return (*kept)->response;
    return own ? std::move(*own) : render();
}

namespace {

Response renderStatsContent(const std::shared_ptr<const SnapshotSeries>& kept, const Templates& tmpl,
                            std::int64_t days) {
    statsContentData c;
    c.Days = days;
    c.Snapshots = kept->rows;

    if (!c.Snapshots.empty()) c.Last = c.Snapshots.back();
    const std::size_t n = std::min(kHistoryRows, c.Snapshots.size());
    for (auto it = c.Snapshots.rbegin(); it != c.Snapshots.rbegin() + static_cast<std::ptrdiff_t>(n); ++it) {
        c.HistoryRows.push_back(historyRow{shortDate(it->GeneratedAt), fmtPriceCents(it->RegularAvg),
                                           fmtPriceCents(it->RegularMin), fmtPriceCents(it->RegularMax),
                                           fmtPriceCents(it->SuperAvg), fmtPriceCents(it->DieselAvg),
                                           it->StationCount});
    }
    if (!kept->encoded) return textError(500, "encoding snapshots");
    c.SnapshotsJSON = kept->json();

    const std::string_view verbatim[] = {c.SnapshotsJSON};
    return renderTemplate(tmpl, "stats-content.html", toData(c), verbatim);
}

}  // namespace

Response handleStatsContent(const Request& req, Db& db, SeriesCache& seriesCache, StatsPageCache& pages,
                            const Templates& tmpl) {
    const std::string daysStr = req.queryValue("days");
    const std::string region = req.queryValue("region");
    const std::uint64_t seq = db.writeSeq();
    // The raw text: only "0" itself means all history to the query.
    auto series = querySeries(db, seriesCache, region, daysStr);
    if (!series) {
        countDbError(DbStep::query);
        return textError(500, "db query: " + series.error().message);
    }
    // Held to the end: the record views its rows and JSON.
    const std::shared_ptr<const SnapshotSeries> kept = *series;
    const std::int64_t days = parseDays(daysStr);
    // The fragment depends on the period and the rows alone: one render per
    // series, shared by everyone who asks for it.
    const std::string key = region + "\n" + (daysStr == "0" ? std::string("all") : std::to_string(days));
    return pages.render(key, seq, kept, [&] { return renderStatsContent(kept, tmpl, days); });
}
