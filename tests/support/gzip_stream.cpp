#include "support/gzip_stream.hpp"

#include <algorithm>
#include <stdexcept>

GzipStream::GzipStream(int level) {
    if (deflateInit2(&zs_, level, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
}

GzipStream::~GzipStream() { deflateEnd(&zs_); }

void GzipStream::pump(std::string_view data, int flush) {
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs_.avail_in = static_cast<uInt>(data.size());
    char buf[1 << 16];
    do {
        zs_.next_out = reinterpret_cast<Bytef*>(buf);
        zs_.avail_out = sizeof buf;
        if (deflate(&zs_, flush) == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
        out_.append(buf, sizeof buf - zs_.avail_out);
    } while (zs_.avail_out == 0 || zs_.avail_in > 0);
}

void GzipStream::write(std::string_view data) {
    if (ended_) throw std::logic_error("GzipStream: write after finish");
    in_ += data.size();
    // zlib counts in 32-bit units.
    while (!data.empty()) {
        std::size_t n = std::min<std::size_t>(data.size(), 1u << 30);
        pump(data.substr(0, n), Z_NO_FLUSH);
        data.remove_prefix(n);
    }
}

void GzipStream::repeat(std::string_view data, std::size_t times) {
    if (data.empty() || times == 0) return;
    // About 1 MiB per call into zlib.
    std::size_t per = std::max<std::size_t>(1, (std::size_t(1) << 20) / data.size());
    std::string block;
    block.reserve(per * data.size());
    for (std::size_t i = 0; i < per; ++i) block.append(data);
    while (times > 0) {
        std::size_t n = std::min(times, per);
        write(std::string_view(block).substr(0, n * data.size()));
        times -= n;
    }
}

std::string GzipStream::finish() && {
    if (!ended_) {
        pump({}, Z_FINISH);
        ended_ = true;
    }
    return std::move(out_);
}
