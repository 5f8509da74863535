// The feed's way in: one whole fetchAndParse from a loopback server, the
// same decoding from memory, and plain inflation of the same bytes (the
// floor under both). The feed comes from the environment:
//   VORLANE_BENCH_FEED_URL   http://127.0.0.1:PORT/stations.geojson.gz
//   VORLANE_BENCH_FEED_FILE  the same feed as a file
// A benchmark whose variable is unset is skipped.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "ingest/feed.hpp"

using namespace vorlane;

namespace {

std::string envOr(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

const std::string& feedFile() {
    static const std::string body = [] {
        std::string path = envOr("VORLANE_BENCH_FEED_FILE");
        if (path.empty()) return std::string();
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    return body;
}

void BM_FetchAndParseLoopback(benchmark::State& state) {
    const std::string url = envOr("VORLANE_BENCH_FEED_URL");
    if (url.empty()) return state.SkipWithError("VORLANE_BENCH_FEED_URL is not set");
    std::size_t stations = 0;
    for (auto _ : state) {
        auto r = fetchAndParse(url);
        if (!r) return state.SkipWithError(r.error().message.c_str());
        stations = r->Stations.size();
        benchmark::DoNotOptimize(r);
    }
    state.counters["stations"] = static_cast<double>(stations);
}
BENCHMARK(BM_FetchAndParseLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParseFeedBody(benchmark::State& state) {
    const std::string& body = feedFile();
    if (body.empty()) return state.SkipWithError("VORLANE_BENCH_FEED_FILE is not set or empty");
    for (auto _ : state) {
        auto r = parseFeedBody(body);
        if (!r) return state.SkipWithError(r.error().message.c_str());
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ParseFeedBody)->Unit(benchmark::kMillisecond);

// What zcat does, minus starting a process and writing the output.
void BM_InflateOnly(benchmark::State& state) {
    const std::string& body = feedFile();
    if (body.empty()) return state.SkipWithError("VORLANE_BENCH_FEED_FILE is not set or empty");
    std::string out(1 << 16, '\0');
    std::size_t total = 0;
    for (auto _ : state) {
        z_stream zs{};
        inflateInit2(&zs, 16 + MAX_WBITS);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
        zs.avail_in = static_cast<uInt>(body.size());
        int rc = Z_OK;
        total = 0;
        while (rc == Z_OK) {
            zs.next_out = reinterpret_cast<Bytef*>(out.data());
            zs.avail_out = static_cast<uInt>(out.size());
            rc = inflate(&zs, Z_NO_FLUSH);
            total += out.size() - zs.avail_out;
        }
        inflateEnd(&zs);
        if (rc != Z_STREAM_END) return state.SkipWithError("not a gzip file");
        benchmark::DoNotOptimize(total);
    }
    state.counters["inflated_bytes"] = static_cast<double>(total);
}
BENCHMARK(BM_InflateOnly)->Unit(benchmark::kMillisecond);

}  // namespace
