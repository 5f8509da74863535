#include "support/gzip_stream.hpp"

#include <algorithm>
#include <stdexcept>

namespace vorlane {

// Raw deflate between a header and a trailer of our own, so a block that
// repeats can be compressed once and its bytes copied.
GzipStream::GzipStream(int level) {
    if (deflateInit2(&zs_, level, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // Magic, deflate, no flags, mtime 0, no extra flags, Unix.
    out_.assign("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    crc_ = crc32(0, Z_NULL, 0);
}

GzipStream::~GzipStream() { deflateEnd(&zs_); }

void GzipStream::deflateSome(std::string_view data, int flush, std::string& out) {
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs_.avail_in = static_cast<uInt>(data.size());
    char buf[1 << 16];
    for (;;) {
        zs_.next_out = reinterpret_cast<Bytef*>(buf);
        zs_.avail_out = sizeof buf;
        int rc = deflate(&zs_, flush);
        if (rc == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
        out.append(buf, sizeof buf - zs_.avail_out);
        if (zs_.avail_out != 0 && zs_.avail_in == 0) break;
    }
}

void GzipStream::write(std::string_view data) {
    if (ended_) throw std::logic_error("GzipStream: write after finish");
    in_ += data.size();
    // zlib counts in 32-bit units.
    while (!data.empty()) {
        std::size_t n = std::min<std::size_t>(data.size(), 1u << 30);
        crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(n));
        deflateSome(data.substr(0, n), Z_NO_FLUSH, out_);
        data.remove_prefix(n);
    }
}

void GzipStream::repeat(std::string_view data, std::size_t times) {
    if (data.empty() || times == 0) return;
    // Blocks of about 1 MiB. After a full flush nothing refers back past
    // the flush point, so the block's compressed bytes decode the same
    // wherever they stand; the compressor's window then holds the block,
    // which is also what the reader has last seen.
    const std::size_t per = std::max<std::size_t>(1, (std::size_t(1) << 20) / data.size());
    if (times < 2 * per) {
        for (std::size_t i = 0; i < times; ++i) write(data);
        return;
    }
    std::string block;
    block.reserve(per * data.size());
    for (std::size_t i = 0; i < per; ++i) block.append(data);
    deflateSome({}, Z_FULL_FLUSH, out_);
    std::string packed;
    deflateSome(block, Z_FULL_FLUSH, packed);
    const uLong blockCrc =
        crc32(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(block.size()));
    for (std::size_t n = times / per; n > 0; --n) {
        out_.append(packed);
        crc_ = crc32_combine(crc_, blockCrc, static_cast<z_off_t>(block.size()));
        in_ += block.size();
    }
    for (std::size_t i = 0; i < times % per; ++i) write(data);
}

std::string GzipStream::finish() && {
    if (!ended_) {
        deflateSome({}, Z_FINISH, out_);
        auto le32 = [this](uLong v) {
            for (int i = 0; i < 4; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
        };
        le32(crc_);
        le32(static_cast<uLong>(in_ & 0xffffffffu));
        ended_ = true;
    }
    return std::move(out_);
}

}  // namespace vorlane
