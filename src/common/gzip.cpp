#include "common/gzip.hpp"

#include <zlib.h>

#include <atomic>

namespace {
thread_local bool connectionThread = false;
std::atomic<std::uint64_t> connectionThreadCompressions{0};
}  // namespace

void markConnectionThread() { connectionThread = true; }
std::uint64_t compressionsOnConnectionThreads() { return connectionThreadCompressions.load(); }

std::string gzipBytes(std::string_view data, int level) {
    if (connectionThread) connectionThreadCompressions.fetch_add(1, std::memory_order_relaxed);
    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    gz_header head{};
    head.os = 3;  // Unix
    if (deflateSetHeader(&zs, &head) != Z_OK) {
        deflateEnd(&zs);
        return {};
    }
    std::string out;
    out.resize(deflateBound(&zs, static_cast<uLong>(data.size())) + 32);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return rc == Z_STREAM_END ? out : std::string();
}
