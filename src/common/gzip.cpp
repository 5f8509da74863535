#include "common/gzip.hpp"

#include <zlib.h>

#include <atomic>

namespace vorlane {

namespace {
thread_local bool connectionThread = false;
std::atomic<std::uint64_t> connectionThreadCompressions{0};
}  // namespace

void markConnectionThread() { connectionThread = true; }
std::uint64_t compressionsOnConnectionThreads() { return connectionThreadCompressions.load(); }

namespace {

bool startGzip(z_stream& zs, int level) {
    if (deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    // zlib keeps the pointer until it writes the header: one for all, only read.
    static gz_header head = [] {
        gz_header h{};
        h.os = 3;  // Unix
        return h;
    }();
    if (deflateSetHeader(&zs, &head) == Z_OK) return true;
    deflateEnd(&zs);
    return false;
}

}  // namespace

struct GzipPieces::Impl {
    z_stream zs{};
    bool live = false;  // started and not ended
    void end() {
        deflateEnd(&zs);
        live = false;
    }
};

GzipPieces::GzipPieces(int level) : impl_(std::make_unique<Impl>()) { impl_->live = startGzip(impl_->zs, level); }

GzipPieces::~GzipPieces() {
    if (impl_->live) impl_->end();
}

bool GzipPieces::add(std::string_view in, bool finish, std::string& out) {
    if (!impl_->live) return false;
    if (connectionThread) connectionThreadCompressions.fetch_add(1, std::memory_order_relaxed);
    z_stream& zs = impl_->zs;
    unsigned char piece[64 * 1024];
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    int rc;
    // Until zlib leaves output room (all input taken), or to the end.
    do {
        zs.next_out = piece;
        zs.avail_out = sizeof piece;
        rc = deflate(&zs, finish ? Z_FINISH : Z_NO_FLUSH);
        if (rc == Z_STREAM_ERROR) break;
        out.append(reinterpret_cast<const char*>(piece), sizeof piece - zs.avail_out);
    } while (finish ? rc == Z_OK : zs.avail_out == 0);
    const bool ok = finish ? rc == Z_STREAM_END : (rc == Z_OK || rc == Z_BUF_ERROR);
    if (finish || !ok) impl_->end();
    return ok;
}

std::string gzipBytes(std::string_view data, int level) {
    // Out in 64 kB pieces: a buffer of the worst-case size would be as large
    // as the input (tens of MB for years of history), touched and kept.
    GzipPieces gz(level);
    std::string out;
    return gz.add(data, true, out) ? out : std::string();
}

}  // namespace vorlane
