// The advice of 18 series (17 regions and the province) at a year of
// 5-minute aggregates: the method and its twelve-week record alone, and
// the whole computation after a recording, reads from the store included.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "app/advice_book.hpp"
#include "common/timefmt.hpp"
#include "domain/advice.hpp"
#include "seed/price_paths.hpp"
#include "store/db.hpp"
#include "store/history.hpp"

using namespace vorlane;

namespace {

constexpr int kSeries = 18;
constexpr std::int64_t kYear = 365 * 86400;
constexpr std::int64_t kEnd = 1781000000;  // a fixed moment: the same figures every run

// Cycles, sticky prices and random walks, one after the other.
std::vector<std::vector<PricePoint>> yearOfSeries() {
    std::vector<std::vector<PricePoint>> out;
    for (int i = 0; i < kSeries; ++i) {
        PricePathOptions o;
        o.kind = PricePathKind(i % 3);
        o.seed = std::uint64_t(i + 1);
        out.push_back(pricePath(o, kEnd - kYear, kEnd));
    }
    return out;
}

void BM_AdviceEighteenSeriesAYear(benchmark::State& state) {
    const auto series = yearOfSeries();
    for (auto _ : state)
        for (const auto& s : series) benchmark::DoNotOptimize(adviceFor(s));
    state.counters["points"] = double(series.size() * series.front().size());
}
BENCHMARK(BM_AdviceEighteenSeriesAYear)->Unit(benchmark::kMillisecond);

// The same series in a database, as a year of recordings leaves them.
struct Store {
    std::filesystem::path dir;
    std::shared_ptr<Db> db;
    std::vector<std::string> regions;  // every recorded region, read once seeded
    Store() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vorlane-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        dir = tmpl;
        const std::string path = (dir / "history.db").string();
        db = *initDB(path);
        sqlite3* c = nullptr;
        sqlite3_open(path.c_str(), &c);
        sqlite3_exec(c, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *fleet = nullptr, *region = nullptr;
        sqlite3_prepare_v2(c, "INSERT INTO snapshots VALUES (?1, ?1, ?2, ?2, ?2, ?2, ?2, 100)", -1, &fleet, nullptr);
        sqlite3_prepare_v2(c, "INSERT INTO region_snapshots VALUES (?1, ?3, ?2, ?2, ?2, ?2, ?2, 100)", -1, &region,
                           nullptr);
        const auto series = yearOfSeries();
        for (std::size_t i = 0; i < series.front().size(); ++i)
            for (int r = 0; r < kSeries; ++r) {
                sqlite3_stmt* s = r == 0 ? fleet : region;
                const std::string stamp = formatUtcSeconds(series[r][i].at);
                const std::string name = "Région " + std::to_string(r);
                sqlite3_bind_text(s, 1, stamp.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_double(s, 2, series[r][i].avg);
                if (r) sqlite3_bind_text(s, 3, name.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_step(s);
                sqlite3_reset(s);
            }
        sqlite3_finalize(fleet);
        sqlite3_finalize(region);
        sqlite3_exec(c, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(c);
        if (auto read = queryRegions(*db)) regions = std::move(read).value();
    }
    ~Store() {
        db.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Store& store() {
    static Store s;
    return s;
}

// The first computation: the whole window read.
void BM_AdviceFromStoreAYear(benchmark::State& state) {
    for (auto _ : state) {
        AdviceSeriesSet series;
        auto made = computeAdvice(*store().db, store().regions, series);
        if (!made) state.SkipWithError(made.error().message.c_str());
        benchmark::DoNotOptimize(made);
    }
}
BENCHMARK(BM_AdviceFromStoreAYear)->Unit(benchmark::kMillisecond)->Iterations(5);

// Every later one: the rows since the last (none here) and the method.
void BM_AdviceFromKeptSeriesAYear(benchmark::State& state) {
    AdviceSeriesSet series;
    if (!computeAdvice(*store().db, store().regions, series)) std::abort();
    for (auto _ : state) {
        auto made = computeAdvice(*store().db, store().regions, series);
        if (!made) state.SkipWithError(made.error().message.c_str());
        benchmark::DoNotOptimize(made);
    }
}
BENCHMARK(BM_AdviceFromKeptSeriesAYear)->Unit(benchmark::kMillisecond);

}  // namespace
