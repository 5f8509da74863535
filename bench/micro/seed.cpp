/*
 * Makes synthetic feed generations and writes a long run of them into a SQLite history database. A
 * generation depends only on the shape, its index and the stamp passed in, so feeds made later
 * carry the same stations as the seeded rows. The seeder lets initDB create the schema, then works
 * through a raw connection of its own: each feed goes through the snapshot computations and on
 * into three prepared inserts. One Exec object carries the first failure through every later step,
 * so the function runs to its end and reports that error once.
 */
#include "seed.hpp"

#include <sqlite3.h>

#include <cstdio>

#include "common/timefmt.hpp"
#include "domain/snapshot.hpp"
#include "store/db.hpp"

namespace vorlane {

namespace {

// syntheticFeed indexes these lists with the literals 8 and 12, so a change of length here needs
// the same change there.
const char* const kStreets[] = {
    "rue Principale", "boulevard Saint-Laurent", "chemin du Lac",           "avenue des Érables",
    "route 117",      "rue Notre-Dame Ouest",    "boulevard René-Lévesque", "rang Saint-Joseph"};
const char* const kTowns[] = {"Montréal", "Laval", "Québec",   "Gatineau", "Sherbrooke", "Trois-Rivières",
                              "Saguenay", "Lévis", "Rimouski", "Val-d'Or", "Longueuil",  "Drummondville"};

// Keeps the first error: once ok is false, every further call returns without touching the
// database, so err is not overwritten by follow-up failures.
struct Exec {
    sqlite3* c;
    bool ok = true;
    std::string err;
    void operator()(const char* sql) {
        if (!ok) return;
        char* msg = nullptr;
        if (sqlite3_exec(c, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
            ok = false;
            err = msg ? msg : "?";
        }
        sqlite3_free(msg);
    }
};

}  // namespace

StationsResponse syntheticFeed(const SeedShape& shape, int generation, std::string generatedAt) {
    StationsResponse r;
    r.LastUpdated = std::move(generatedAt);
    r.Stations.reserve(static_cast<std::size_t>(shape.stations));
    for (int i = 0; i < shape.stations; ++i) {
        Station s;
        // 7919 shares no factor with 9000, so house numbers do not repeat within the first 9000
        // stations and the addresses stay distinct. Station 8 gets 100 + 63352 % 9000 = 452, the
        // first street and the second town.
        char address[160];
        std::snprintf(address, sizeof address, "%d, %s, %s", 100 + (i * 7919) % 9000, kStreets[i % 8],
                      kTowns[(i / 8) % 12]);
        s.Address = address;
        s.Name = "Station " + std::to_string(i);
        s.Brand = i % 3 ? "Ultramar" : "Esso";
        char region[32];
        // shape.regions must be at least 1, being a divisor here.
        std::snprintf(region, sizeof region, "Région %02d", i % shape.regions);
        s.Region = region;
        s.Lat = 45 + i * 1e-3;
        s.Lng = -73 - i * 1e-3;
        // A slow drift per station plus an occasional step.
        s.Regular = 150 + (i % 25) + ((generation + i) % 37 == 0 ? 2.0 : 0.0) + (generation % 50) * 0.1;
        // Station 34 in generation 3 takes the step, as 37 % 37 is 0: regular is 150 + 9 + 2 + 0.3
        // = 161.3, super 179.3 and diesel 170.3. Stations 0, 4, 8 and so on have super 0, and
        // stations 0, 5, 10 diesel 0.
        s.Super = i % 4 ? s.Regular + 18 : 0;
        s.Diesel = i % 5 ? s.Regular + 9 : 0;
        r.Stations.push_back(std::move(s));
    }
    return r;
}

Status seedHistory(const std::string& path, const SeedShape& shape, std::int64_t lastUnixSeconds) {
    {
        // Scoped so that this handle is let go before the long write transaction begins on the raw
        // connection.
        auto db = initDB(path);
        if (!db) return db.error();
    }
    sqlite3* c = nullptr;
    if (sqlite3_open(path.c_str(), &c) != SQLITE_OK) {
        // The message belongs to the connection, so it is taken before the close; a failed open
        // still leaves a handle to close.
        Error e{sqlite3_errmsg(c)};
        sqlite3_close(c);
        return e;
    }
    Exec exec{c, true, {}};
    exec("BEGIN");
    sqlite3_stmt* snap = nullptr;
    sqlite3_stmt* region = nullptr;
    sqlite3_stmt* price = nullptr;
    sqlite3_prepare_v2(c, "INSERT OR IGNORE INTO snapshots VALUES (?,?,?,?,?,?,?,?)", -1, &snap, nullptr);
    sqlite3_prepare_v2(c, "INSERT OR IGNORE INTO region_snapshots VALUES (?,?,?,?,?,?,?,?)", -1, &region, nullptr);
    sqlite3_prepare_v2(c, "INSERT OR IGNORE INTO station_prices VALUES (?,?,?,?,?)", -1, &price, nullptr);
    // A statement whose prepare failed is null, and stepping it does not give SQLITE_DONE, so that
    // failure is caught here too. A row skipped by OR IGNORE does give SQLITE_DONE and is no
    // error.
    auto run = [&](sqlite3_stmt* s) {
        if (exec.ok && sqlite3_step(s) != SQLITE_DONE) {
            exec.ok = false;
            exec.err = sqlite3_errmsg(c);
        }
        sqlite3_reset(s);
    };
    auto aggregates = [](sqlite3_stmt* s, int first, double a, double mn, double mx, double sup, double die,
                         std::int64_t n) {
        sqlite3_bind_double(s, first, a);
        sqlite3_bind_double(s, first + 1, mn);
        sqlite3_bind_double(s, first + 2, mx);
        sqlite3_bind_double(s, first + 3, sup);
        sqlite3_bind_double(s, first + 4, die);
        sqlite3_bind_int64(s, first + 5, n);
    };
    for (int g = 0; g < shape.generations && exec.ok; ++g) {
        // With the default shape generation 0 lies 575 * 300 = 172500 seconds before
        // lastUnixSeconds, and generation 575 exactly on it.
        std::int64_t at = lastUnixSeconds - static_cast<std::int64_t>(shape.generations - 1 - g) * shape.step.count();
        StationsResponse feed = syntheticFeed(shape, g, formatUtcSeconds(at));
        Snapshot s = computeSnapshot(feed);
        sqlite3_bind_text(snap, 1, s.GeneratedAt.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(snap, 2, s.GeneratedAt.c_str(), -1, SQLITE_TRANSIENT);
        aggregates(snap, 3, s.RegularAvg, s.RegularMin, s.RegularMax, s.SuperAvg, s.DieselAvg, s.StationCount);
        run(snap);
        for (const RegionSnapshot& r : computeRegionSnapshots(feed)) {
            sqlite3_bind_text(region, 1, r.GeneratedAt.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(region, 2, r.Region.c_str(), -1, SQLITE_TRANSIENT);
            aggregates(region, 3, r.RegularAvg, r.RegularMin, r.RegularMax, r.SuperAvg, r.DieselAvg, r.StationCount);
            run(region);
        }
        for (const Station& st : feed.Stations) {
            sqlite3_bind_text(price, 1, st.Address.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(price, 2, feed.LastUpdated.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(price, 3, st.Regular);
            sqlite3_bind_double(price, 4, st.Super);
            sqlite3_bind_double(price, 5, st.Diesel);
            run(price);
        }
    }
    sqlite3_finalize(snap);
    sqlite3_finalize(region);
    sqlite3_finalize(price);
    // 400 days of day rows per station, today's among them, so a recording
    // mostly updates a row that exists, as in service; written day by day,
    // as the recordings write them, so one day's rows lie side by side.
    exec(
        "WITH RECURSIVE d(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM d WHERE n < 399) "
        "INSERT OR REPLACE INTO station_daily SELECT a.address, date('now', '-4 hours', '-' || n || ' days'), "
        "150, 152, 151, 168, 170, 169, 159, 161, 160, "
        "strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-' || n || ' days', '-1 hour') "
        "FROM d, (SELECT DISTINCT address FROM station_prices) AS a ORDER BY n DESC, a.address");
    // Skipped after an earlier failure; the close then rolls the open transaction back, leaving
    // the schema without the seeded rows.
    exec("COMMIT");
    sqlite3_close(c);
    if (!exec.ok) return Error{exec.err};
    return {};
}

}  // namespace vorlane
