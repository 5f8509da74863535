// vorlane-seed: fills a history database as a service polling the feed for
// a long time would have it, for load tests on real-sized data. Stations,
// addresses, regions and prices come from a feed file written by
// vorlane-genfeed, so the seeded price history joins the stations the
// service reads from that feed. Every feature gets a history, also the few
// that the service leaves out of its live list this time (no regular price
// posted), as real stations that pause posting have. Timestamps count back
// from now.
//
//   vorlane-seed --feed FEED.geojson.gz [--stations N] [--days D] [--step S]
//                [--price-hours H] [--daily-days N] [--end UNIX]
//                [--cycle DAY | --sticky | --walk] [--force] OUT.db
//
//   --stations N     the feed's first N features (default: all of them)
//   --days D         fleet and region history, in days (default 365)
//   --step S         seconds between generations (default 300)
//   --price-hours H  station prices kept, in hours (default 48)
//   --daily-days N   days of per-station day rows (default 400); the days the
//                    station prices cover are rolled up from them, as the
//                    recording does, the older ones made up alike
//   --end UNIX       newest generation (default: now minus one step, on the step grid)
//   --cycle DAY      fleet and region averages in a weekly cycle: an 11-cent hike on
//                    DAY (sun, mon, ... sat) from 10 h Québec time, a region an hour
//                    later than the one before it, modulo three, then an even fall
//                    until the next one, with noise
//   --sticky         averages that hold for days, then move a few cents either way
//   --walk           averages in a random walk (about 2 cents of spread over three days)
//                    (without one of these three: a yearly swing, a mild weekly wave
//                    and day-to-day wander)
//   --force          replace OUT.db if it exists
//
// Everything goes in one transaction. Prints the row counts and the time.
#include <sqlite3.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "common/timefmt.hpp"
#include "domain/snapshot.hpp"
#include "ingest/feed.hpp"
#include "ingest/feed_price.hpp"
#include "seed/price_paths.hpp"
#include "store/aggregate_sql.hpp"
#include "store/db.hpp"
#include "store/sqlite_stmt.hpp"
#include "store/station_daily.hpp"

using namespace vorlane;

namespace {

constexpr const char* kUsage =
    "usage: vorlane-seed --feed FEED.geojson.gz [--stations N] [--days D (365)] [--step SECONDS (300)]\n"
    "                    [--price-hours H (48)] [--daily-days N (400)] [--end UNIX]\n"
    "                    [--cycle sun|mon|tue|wed|thu|fri|sat | --sticky | --walk] [--force] OUT.db\n";

struct Options {
    std::string feed;
    long stations = -1;
    long days = 365;
    long step = 300;
    long priceHours = 48;
    long dailyDays = kDailyKeepDays;
    std::int64_t end = -1;
    std::optional<PricePathOptions> path;  // a made-up kind of market, else the default wave
    bool force = false;
    std::string out;
};

template <class T>
bool parseNumber(std::string_view s, T& out) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

bool parseArgs(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        const char* v = (i + 1 < argc) ? argv[i + 1] : nullptr;
        auto number = [&](auto& field, long long min) {
            if (!v || !parseNumber(std::string_view(v), field) || field < min) return false;
            ++i;
            return true;
        };
        if (a == "--feed") {
            if (!v) return false;
            o.feed = v;
            ++i;
        } else if (a == "--stations") {
            if (!number(o.stations, 1)) return false;
        } else if (a == "--days") {
            if (!number(o.days, 0)) return false;
        } else if (a == "--step") {
            if (!number(o.step, 1)) return false;
        } else if (a == "--price-hours") {
            if (!number(o.priceHours, 0)) return false;
        } else if (a == "--daily-days") {
            if (!number(o.dailyDays, 0)) return false;
        } else if (a == "--end") {
            if (!number(o.end, 0)) return false;
        } else if (a == "--cycle") {
            static constexpr std::string_view days[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
            const auto* day = v ? std::find(std::begin(days), std::end(days), std::string_view(v)) : std::end(days);
            if (day == std::end(days) || o.path) return false;
            o.path = PricePathOptions{};
            o.path->jumpWeekday = int(day - std::begin(days));
            ++i;
        } else if (a == "--sticky" || a == "--walk") {
            if (o.path) return false;
            o.path = PricePathOptions{};
            o.path->kind = a == "--sticky" ? PricePathKind::sticky : PricePathKind::walk;
        } else if (a == "--force") {
            o.force = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return false;
        } else if (o.out.empty()) {
            o.out = std::string(a);
        } else {
            return false;
        }
    }
    return !o.feed.empty() && !o.out.empty();
}

// How far the whole market sits from today's prices at `t`: a yearly
// swing, a weekly cycle and some day-to-day wander, in cents. Zero at `end`.
double marketShift(std::int64_t t, std::int64_t end) {
    auto at = [](std::int64_t when) {
        double days = static_cast<double>(when) / 86400.0;
        double day = std::floor(days);
        return 9.0 * std::sin(2 * M_PI * days / 365.25) + 2.0 * std::sin(2 * M_PI * days / 7.0) +
               1.5 * pathNoise(static_cast<std::uint64_t>(day));
    };
    return std::round((at(t) - at(end)) * 10.0) / 10.0;
}

// A station's own moves: each station reprices every few hours, by a few
// tenths of a cent either way, at moments of its own.
double stationShift(std::size_t station, std::int64_t generation) {
    std::int64_t period = 24 + static_cast<std::int64_t>(station % 60);  // 2 to 7 hours at 5-minute steps
    std::int64_t epoch = (generation + static_cast<std::int64_t>(station) * 7) / period;
    return std::round(pathNoise(station * 1000003ull + static_cast<std::uint64_t>(epoch)) * 30.0) / 10.0;
}

double moved(double price, double shift) { return price > 0 ? std::max(0.1, price + shift) : 0.0; }

std::string gunzip(std::string_view gz) {
    z_stream zs{};
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return {};
    std::string out;
    char buf[1 << 16];
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    zs.avail_in = static_cast<uInt>(gz.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, sizeof buf - zs.avail_out);
    }
    inflateEnd(&zs);
    return rc == Z_STREAM_END ? out : std::string();
}

std::string textMember(const boost::json::object& o, std::string_view key) {
    const boost::json::value* v = o.if_contains(key);
    return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// Every feature of the feed, whatever its prices: address, region and the
// three prices (0 where none). A missing regular price takes the mean of
// the region's live stations, so the history has one to compare.
Result<std::vector<Station>> allFeatures(std::string_view gz, const StationsResponse& live) {
    std::string json = gunzip(gz);
    if (json.empty()) return Error{"not a gzip feed"};
    boost::system::error_code ec;
    boost::json::value doc = boost::json::parse(json, ec);
    if (ec || !doc.is_object()) return Error{"not a JSON object"};
    const boost::json::value* features = doc.get_object().if_contains("features");
    if (!features || !features->is_array()) return Error{"no features"};

    std::vector<std::pair<std::string, double>> regionMean;
    for (const RegionSnapshot& r : computeRegionSnapshots(live)) regionMean.emplace_back(r.Region, r.RegularAvg);
    const double fleetMean = computeSnapshot(live).RegularAvg;

    std::vector<Station> out;
    for (const boost::json::value& f : features->get_array()) {
        const boost::json::value* props = f.is_object() ? f.get_object().if_contains("properties") : nullptr;
        if (!props || !props->is_object()) continue;
        const boost::json::object& p = props->get_object();
        Station s;
        s.Address = textMember(p, "Address");
        s.Region = textMember(p, "Region");
        if (const boost::json::value* prices = p.if_contains("Prices"); prices && prices->is_array()) {
            for (const boost::json::value& pr : prices->get_array()) {
                if (!pr.is_object()) continue;
                std::string grade = textMember(pr.get_object(), "GasType");
                double v = parsePrice(textMember(pr.get_object(), "Price"));
                if (grade == "R\xC3\xA9gulier")
                    s.Regular = v;
                else if (grade == "Super")
                    s.Super = v;
                else if (grade == "Diesel")
                    s.Diesel = v;
            }
        }
        if (s.Regular <= 0) {
            s.Regular = std::round(fleetMean * 10) / 10;
            for (const auto& [name, mean] : regionMean)
                if (name == s.Region) s.Regular = std::round(mean * 10) / 10;
        }
        out.push_back(std::move(s));
    }
    return out;
}

Status check(sqlite3* c, int rc, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        return Error{std::string(what) + ": " + sqlite3_errmsg(c)};
    return {};
}

Status step(sqlite3* c, Stmt& s) {
    Status st = check(c, sqlite3_step(s.get()), "insert");
    s.rewind();
    return st;
}

// The aggregates with every price moved by `shift`, bound from parameter 3 on.
void bindMoved(sqlite3_stmt* s, Aggregates a, double shift) {
    for (const AggregateColumn& c : kAggregateColumns)
        if (c.price) a.*c.price = moved(a.*c.price, shift);
    (void)bindAggregates(s, 3, a);
}

struct Counts {
    long snapshots = 0, regions = 0, prices = 0, daily = 0;
};

// One made-up day of a station: the price of that day's market around
// noon, a spread of a cent, and no row for a fuel the station lacks.
FuelDay madeUpDay(double price, double shift) {
    FuelDay f;
    if (price <= 0) return f;
    f.last = moved(price, shift);
    f.min = std::max(0.1, *f.last - 0.5);
    f.max = *f.last + 0.5;
    return f;
}

Result<Counts> seed(const Options& o, const StationsResponse& feed, const std::vector<Station>& history) {
    {
        auto db = initDB(o.out);  // the service's own schema
        if (!db) return wrapError("db init", db.error());
    }
    sqlite3* c = nullptr;
    if (sqlite3_open_v2(o.out.c_str(), &c, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        Error e{std::string("open: ") + (c ? sqlite3_errmsg(c) : "out of memory")};
        sqlite3_close(c);
        return e;
    }
    struct Closer {
        sqlite3* c;
        ~Closer() { sqlite3_close(c); }
    } closer{c};
    // This connection only: a large cache keeps the bulk load off the disk until the commit.
    if (Status st = execSql(c, "PRAGMA cache_size=-524288"); !st) return st.error();
    if (Status st = execSql(c, "BEGIN IMMEDIATE"); !st) return st.error();
    TxnGuard txn(c);

    auto snap = prepare(c, insertAggregatesSql(true));
    auto region = prepare(c, insertAggregatesSql(false));
    auto price = prepare(c,
                         "INSERT OR IGNORE INTO station_prices (address, generated_at, regular, super, diesel) "
                         "VALUES (?,?,?,?,?)");
    auto daily = prepare(c, "INSERT OR REPLACE INTO station_daily VALUES (?,?,?,?,?,?,?,?,?,?,?,?)");
    for (auto* s : {&snap, &region, &price, &daily})
        if (!*s) return wrapError("prepare", s->error());
    // The days the station prices cover, rolled up as the recording does.
    std::vector<std::map<std::string, DailyRow>> rolled(history.size());

    const Snapshot fleet = computeSnapshot(feed);
    const std::vector<RegionSnapshot> regions = computeRegionSnapshots(feed);
    const std::int64_t generations = std::max<std::int64_t>(1, o.days * 86400 / o.step);
    const std::int64_t priceGenerations = o.priceHours * 3600 / o.step;
    const std::int64_t total = std::max(generations, priceGenerations);
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A made-up market: each region's path, oldest first, zero at the newest
    // generation (today's prices are the feed's); the fleet follows their mean.
    std::vector<std::vector<double>> regionPaths;
    std::vector<double> fleetPath;
    if (o.path) {
        fleetPath.assign(std::size_t(total), 0);
        for (std::size_t r = 0; r < regions.size(); ++r) {
            PricePathOptions po = *o.path;
            po.seed = r + 1;
            po.jumpHour += int(r % 3);
            const auto points = pricePath(po, o.end - (total - 1) * o.step, o.end, o.step);
            std::vector<double> shifts;
            for (const PricePoint& p : points) shifts.push_back(std::round((p.avg - points.back().avg) * 10) / 10);
            for (std::size_t i = 0; i < shifts.size(); ++i) fleetPath[i] += shifts[i] / double(regions.size());
            regionPaths.push_back(std::move(shifts));
        }
    }
    Counts n;
    // Oldest first, one generation after the other, as the poller writes them.
    for (std::int64_t back = total - 1; back >= 0; --back) {
        const std::int64_t at = o.end - back * o.step;
        const std::string stamp = formatUtcSeconds(at);
        const std::size_t index = std::size_t(total - 1 - back);
        const double shift = o.path ? std::round(fleetPath[index] * 10) / 10 : marketShift(at, o.end);
        if (back < generations) {
            (void)bindText(snap->get(), 1, stamp);
            (void)bindText(snap->get(), 2, formatUtcSeconds(std::min(at + 37, now)));
            bindMoved(snap->get(), fleet, shift);
            if (Status st = step(c, *snap); !st) return st.error();
            ++n.snapshots;
            for (std::size_t r = 0; r < regions.size(); ++r) {
                const RegionSnapshot& rs = regions[r];
                // Regions drift a little apart from the fleet, day by day.
                double own = std::round(pathNoise(static_cast<std::uint64_t>(at / 86400) * 31 + r) * 8.0) / 10.0;
                if (o.path) own = regionPaths[r][index] - shift;
                (void)bindText(region->get(), 1, stamp);
                (void)bindText(region->get(), 2, rs.Region);
                bindMoved(region->get(), rs, shift + own);
                if (Status st = step(c, *region); !st) return st.error();
                ++n.regions;
            }
        }
        if (back < priceGenerations) {
            const std::int64_t pg = priceGenerations - 1 - back;
            for (std::size_t i = 0; i < history.size(); ++i) {
                const Station& st = history[i];
                // Zero at the newest generation: today's prices are the feed's.
                double s = shift + stationShift(i, pg) - stationShift(i, priceGenerations - 1);
                (void)bindText(price->get(), 1, st.Address);
                (void)bindText(price->get(), 2, stamp);
                sqlite3_bind_double(price->get(), 3, moved(st.Regular, s));
                sqlite3_bind_double(price->get(), 4, moved(st.Super, s));
                sqlite3_bind_double(price->get(), 5, moved(st.Diesel, s));
                if (Status r = step(c, *price); !r) return r.error();
                ++n.prices;
                if (auto day = generationDay(stamp)) {
                    DailyRow& row = rolled[i][*day];
                    row.day = *day;
                    foldGeneration(row, PriceRow{stamp, moved(st.Regular, s), moved(st.Super, s), moved(st.Diesel, s)});
                }
            }
        }
    }
    // Older days, one per day back from the newest generation.
    std::map<std::string, std::vector<std::pair<const std::string*, DailyRow>>> byDay;
    for (std::size_t i = 0; i < history.size(); ++i) {
        const Station& st = history[i];
        for (long back = o.dailyDays - 1; back >= 0; --back) {
            const std::int64_t at = o.end - back * 86400;
            const std::string stamp = formatUtcSeconds(at);
            auto day = generationDay(stamp);
            if (!day || rolled[i].count(*day)) continue;
            double shift = marketShift(at, o.end) + stationShift(i, at / o.step);
            DailyRow row{*day, madeUpDay(st.Regular, shift), madeUpDay(st.Super, shift), madeUpDay(st.Diesel, shift),
                         stamp};
            rolled[i].emplace(*day, std::move(row));
        }
        for (auto& [day, row] : rolled[i]) byDay[day].emplace_back(&st.Address, std::move(row));
    }
    // Day by day, as the recordings write them, so one day's rows lie side by side.
    for (const auto& [day, rows] : byDay)
        for (const auto& [address, row] : rows) {
            if (Status b = bindDailyRow(daily->get(), *address, row); !b) return wrapError("bind", b.error());
            if (Status r = step(c, *daily); !r) return r.error();
            ++n.daily;
        }
    if (Status st = txn.commit(); !st) return wrapError("commit", st.error());
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parseArgs(argc, argv, o)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const auto t0 = std::chrono::steady_clock::now();
    std::ifstream in(o.feed, std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        std::fprintf(stderr, "vorlane-seed: cannot read %s\n", o.feed.c_str());
        return 1;
    }
    auto parsed = parseFeedBody(body);
    if (!parsed) {
        std::fprintf(stderr, "vorlane-seed: %s: %s\n", o.feed.c_str(), parsed.error().message.c_str());
        return 1;
    }
    StationsResponse feed = std::move(*parsed);
    auto history = allFeatures(body, feed);
    if (!history) {
        std::fprintf(stderr, "vorlane-seed: %s: %s\n", o.feed.c_str(), history.error().message.c_str());
        return 1;
    }
    if (o.stations > 0) {
        if (static_cast<std::size_t>(o.stations) > history->size()) {
            std::fprintf(stderr, "vorlane-seed: the feed has only %zu features\n", history->size());
            return 1;
        }
        // The aggregates follow the live stations among the kept features.
        history->resize(static_cast<std::size_t>(o.stations));
        std::vector<Station> kept;
        for (const Station& s : feed.Stations)
            for (const Station& h : *history)
                if (h.Address == s.Address) {
                    kept.push_back(s);
                    break;
                }
        feed.Stations = std::move(kept);
    }
    if (o.end < 0) {
        auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                       .count();
        o.end = (now - o.step) / o.step * o.step;
    }

    std::error_code ec;
    if (std::filesystem::exists(o.out, ec)) {
        if (!o.force) {
            std::fprintf(stderr, "vorlane-seed: %s exists (use --force to replace it)\n", o.out.c_str());
            return 1;
        }
        std::filesystem::remove(o.out, ec);
        std::filesystem::remove(o.out + "-journal", ec);
    }
    auto n = seed(o, feed, *history);
    if (!n) {
        std::fprintf(stderr, "vorlane-seed: %s\n", n.error().message.c_str());
        return 1;
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf(
        "seeded snapshots=%ld region_snapshots=%ld station_prices=%ld station_daily=%ld stations=%zu "
        "live=%zu newest=%s seconds=%.2f\n",
        n->snapshots, n->regions, n->prices, n->daily, history->size(), feed.Stations.size(),
        formatUtcSeconds(o.end).c_str(), secs);
    return 0;
}
