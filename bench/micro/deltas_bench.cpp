// buildDeltas at the live feed's scale (2,400 stations x 576 generations in
// the 48-hour window) against the plain read of every row of the window,
// and the cost of recording one generation.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "common/timefmt.hpp"
#include "seed.hpp"
#include "store/db.hpp"
#include "store/delta_cache.hpp"
#include "store/record.hpp"
#include "support/store_reads.hpp"
#include "web/station_page.hpp"
#include "web/templates.hpp"

using namespace vorlane;

namespace {

using Clock = std::chrono::system_clock;

std::int64_t unixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
}

// One seeded database shared by the benchmarks of this file, removed at exit.
struct World {
    SeedShape shape;
    std::filesystem::path dir;
    std::string path;
    std::shared_ptr<Db> db;
    DeltaCache deltas;
    ReadGate gate;
    std::int64_t seededLast = 0;  // stamp of the newest seeded generation
    std::int64_t lastStamp = 0;
    int generation = 0;

    World() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vorlane-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        dir = tmpl;
        path = (dir / "history.db").string();
        seededLast = lastStamp = unixNow();
        auto t0 = Clock::now();
        if (Status st = seedHistory(path, shape, lastStamp); !st) {
            std::fprintf(stderr, "seed: %s\n", st.error().message.c_str());
            std::abort();
        }
        std::fprintf(stderr, "seeded %d x %d rows in %.1f s\n", shape.stations, shape.generations,
                     std::chrono::duration<double>(Clock::now() - t0).count());
        db = *initDB(path);
        generation = shape.generations;
    }
    ~World() {
        db.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // The next generation as the poller would record it: a stamp one second
    // after the previous one, so every recording adds 2,400 rows.
    StationsResponse nextFeed() { return syntheticFeed(shape, generation++, formatUtcSeconds(++lastStamp)); }
};

World& world() {
    static World w;
    return w;
}

void BM_BuildDeltasWarm(benchmark::State& state) {
    World& w = world();
    auto first = buildDeltas(*w.db, w.deltas);
    if (!first) return state.SkipWithError(first.error().message.c_str());
    for (auto _ : state) {
        auto d = buildDeltas(*w.db, w.deltas);
        benchmark::DoNotOptimize(d);
    }
    state.counters["stations"] = static_cast<double>(first->size());
}
BENCHMARK(BM_BuildDeltasWarm)->Unit(benchmark::kMillisecond);

// Every call right after another recording of 2,400 stations: the cache
// merges that generation (the connection's page cache is stale, too).
void BM_BuildDeltasAfterRecording(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        state.PauseTiming();
        (void)recordNoted(*w.db, w.deltas, w.nextFeed());
        state.ResumeTiming();
        auto d = buildDeltas(*w.db, w.deltas);
        if (!d) return state.SkipWithError(d.error().message.c_str());
        benchmark::DoNotOptimize(d);
    }
}
BENCHMARK(BM_BuildDeltasAfterRecording)->Unit(benchmark::kMillisecond)->Iterations(30);

// A write the cache cannot account for: every call reads all pairs afresh
// (skip-scan of the key plus the walk over the window's first generation),
// as at start-up, or what every recording would cost without the merge.
void BM_BuildDeltasFullReload(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        w.deltas.forget();
        auto d = buildDeltas(*w.db, w.deltas);
        benchmark::DoNotOptimize(d);
    }
}
BENCHMARK(BM_BuildDeltasFullReload)->Unit(benchmark::kMillisecond);

// The window start passing one more generation per call (every five
// minutes in service): all 2,400 first rows are found again.
void BM_BuildDeltasWindowSlide(benchmark::State& state) {
    World& w = world();
    std::int64_t oldest = w.seededLast - static_cast<std::int64_t>(w.shape.generations - 1) * w.shape.step.count();
    int k = 0;
    for (auto _ : state) {
        std::string since = formatUtcSeconds(oldest + ++k * w.shape.step.count());
        auto d = buildDeltasSince(*w.db, w.deltas, since);
        if (!d) return state.SkipWithError(d.error().message.c_str());
        benchmark::DoNotOptimize(d);
    }
}
BENCHMARK(BM_BuildDeltasWindowSlide)->Unit(benchmark::kMillisecond)->Iterations(100);

// The plain form: read every row of the window ordered by address, time.
void BM_ScanDeltasFullWindow(benchmark::State& state) {
    World& w = world();
    std::size_t n = 0;
    for (auto _ : state) {
        auto d = scanDeltasSince(*w.db, nowUtcMinus(std::chrono::hours(48)));
        if (!d) return state.SkipWithError(d.error().message.c_str());
        n = d->size();
    }
    state.counters["stations"] = static_cast<double>(n);
    // Both ways must give the same map on this database.
    std::string since = nowUtcMinus(std::chrono::hours(48));
    auto plain = scanDeltasSince(*w.db, since);
    auto fast = buildDeltasSince(*w.db, w.deltas, since);
    std::string a, b;
    if (plain && fast && encodeDeltas(*plain, a) && encodeDeltas(*fast, b))
        state.counters["sameAsFast"] = a == b ? 1 : 0;
    else
        state.SkipWithError("comparison failed");
}
BENCHMARK(BM_ScanDeltasFullWindow)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RecordFetch(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        state.PauseTiming();
        StationsResponse feed = w.nextFeed();
        state.ResumeTiming();
        (void)recordNoted(*w.db, w.deltas, feed);
    }
}
BENCHMARK(BM_RecordFetch)->Unit(benchmark::kMillisecond)->Iterations(20);

// The same recording without its day rows: a stamp without its zone is no
// RFC 3339 time, so it has no day and the daily upsert is skipped, while
// the three other tables and both prunes see the same work.
void BM_RecordFetchWithoutDaily(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        state.PauseTiming();
        StationsResponse feed = w.nextFeed();
        feed.LastUpdated.pop_back();
        state.ResumeTiming();
        (void)recordFetch(*w.db, feed);
    }
}
BENCHMARK(BM_RecordFetchWithoutDaily)->Unit(benchmark::kMillisecond)->Iterations(20);

// A station's page and its JSON read afresh (nothing kept between calls),
// a different station each time: two key seeks, the JSON, the page.
void stationAnswer(benchmark::State& state, bool page) {
    World& w = world();
    auto assets = pageAssets({});
    if (!assets) return state.SkipWithError(assets.error().message.c_str());
    auto tmpl = loadTemplates(*assets);
    if (!tmpl) return state.SkipWithError(tmpl.error().message.c_str());
    auto live = makeGeneration(std::make_shared<const StationsResponse>(w.nextFeed()));
    const auto& stations = live->response->Stations;
    std::size_t i = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Request req;
        req.method = "GET";
        req.path = page ? "/station" : "/api/station";
        req.query = "address=" + boost::urls::encode(stations[(i++ * 7919) % stations.size()].Address,
                                                     boost::urls::unreserved_chars);
        state.ResumeTiming();
        auto pub = std::make_shared<Publication>();
        pub->live = live;
        const Sources in{pub, *w.db, w.deltas, w.gate, **tmpl, serviceNow()};
        Response r = page ? handleStationPage(readParams(req), in) : handleStationApi(readParams(req), in);
        if (r.status != 200) return state.SkipWithError("not 200");
        bytes = r.bodyView().size();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
void BM_StationApiUncached(benchmark::State& state) { stationAnswer(state, false); }
void BM_StationPageUncached(benchmark::State& state) { stationAnswer(state, true); }
BENCHMARK(BM_StationApiUncached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StationPageUncached)->Unit(benchmark::kMillisecond);

// 2,400 station rows, each INSERT OR IGNORE committing on its own (one disk
// sync each) or all in one transaction.
void insertStationRows(benchmark::State& state, bool oneTransaction) {
    World& w = world();
    sqlite3* c = nullptr;
    sqlite3_open(w.path.c_str(), &c);
    sqlite3_busy_timeout(c, 5000);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(c, "INSERT OR IGNORE INTO station_prices VALUES (?,?,?,?,?)", -1, &s, nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        StationsResponse feed = w.nextFeed();
        state.ResumeTiming();
        if (oneTransaction) sqlite3_exec(c, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (const Station& st : feed.Stations) {
            sqlite3_bind_text(s, 1, st.Address.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(s, 2, feed.LastUpdated.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(s, 3, st.Regular);
            sqlite3_bind_double(s, 4, st.Super);
            sqlite3_bind_double(s, 5, st.Diesel);
            if (sqlite3_step(s) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(c));
            sqlite3_reset(s);
        }
        if (oneTransaction) sqlite3_exec(c, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(s);
    sqlite3_close(c);
    w.deltas.forget();
}
void BM_Insert2400Autocommit(benchmark::State& state) { insertStationRows(state, false); }
void BM_Insert2400OneTransaction(benchmark::State& state) { insertStationRows(state, true); }
BENCHMARK(BM_Insert2400Autocommit)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Insert2400OneTransaction)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
