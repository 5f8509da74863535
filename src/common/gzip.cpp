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
    // Out in pieces: a buffer of the worst-case size would be as large as the
    // input (tens of MB for years of history), touched and kept by the string.
    std::string out;
    unsigned char piece[64 * 1024];
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    int rc;
    do {
        zs.next_out = piece;
        zs.avail_out = sizeof piece;
        rc = deflate(&zs, Z_FINISH);
        out.append(reinterpret_cast<const char*>(piece), sizeof piece - zs.avail_out);
    } while (rc == Z_OK);
    deflateEnd(&zs);
    return rc == Z_STREAM_END ? out : std::string();
}
