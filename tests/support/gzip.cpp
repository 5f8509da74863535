/*
 * Packs text as gzip and unpacks it again for tests. Compression goes through gzipBytes, whose
 * empty result counts as failure; inflation is a zlib loop with a 16 KiB output buffer.
 */
#include "support/gzip.hpp"

#include <zlib.h>

#include <stdexcept>

#include "common/gzip.hpp"

namespace vorlane {

std::string gzipString(std::string_view data, int level) {
    std::string out = gzipBytes(data, level);
    if (out.empty()) throw std::runtime_error("gzip failed");
    return out;
}

std::string gunzipString(std::string_view gz) {
    z_stream zs{};
    // Adding 16 to MAX_WBITS makes zlib expect the gzip header and trailer.
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) throw std::runtime_error("inflateInit2 failed");
    std::string out;
    char chunk[16384];
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    zs.avail_in = static_cast<uInt>(gz.size());
    for (;;) {
        zs.next_out = reinterpret_cast<Bytef*>(chunk);
        zs.avail_out = sizeof chunk;
        int rc = inflate(&zs, Z_NO_FLUSH);
        out.append(chunk, sizeof chunk - zs.avail_out);
        if (rc == Z_STREAM_END) {
            if (zs.avail_in == 0) break;
            inflateReset(&zs);  // another member follows
            continue;
        }
        // Input that stops short ends here too: with nothing left to read, inflate gives
        // Z_BUF_ERROR.
        if (rc != Z_OK) {
            inflateEnd(&zs);
            throw std::runtime_error("bad gzip data");
        }
    }
    inflateEnd(&zs);
    return out;
}

}  // namespace vorlane
