/*
 * Computes both entity tags when the bytes are wrapped, and the gzip form on the first call that
 * asks for it.
 */
#include "common/shared_bytes.hpp"

#include "common/digest.hpp"
#include "common/gzip.hpp"

namespace vorlane {

// Members initialise in declaration order: etag_ hashes plain_ and gzipEtag_ extends etag_, so
// that order must stay.
SharedBytes::SharedBytes(std::string plain, int gzipLevel)
    : plain_(std::move(plain)), etag_(entityTag(plain_)), gzipEtag_(gzipEntityTag(etag_)), level_(gzipLevel) {}

const std::string& SharedBytes::gzip() const {
    // Concurrent first callers wait here for a single compression.
    std::call_once(once_, [&] {
        gz_ = gzipBytes(plain_, level_);
        ready_.store(true, std::memory_order_release);
    });
    return gz_;
}

std::shared_ptr<const SharedBytes> shareBytes(std::string plain, int gzipLevel) {
    return std::make_shared<const SharedBytes>(std::move(plain), gzipLevel);
}

std::string entityTag(std::string_view bytes) {
    Sha256 d = sha256(bytes);
    // 15 bytes make exactly 20 base64 characters, with no padding.
    return '"' + base64Url(d.data(), 15) + '"';
}

// Puts the suffix inside the closing quote: "abc" becomes "abc-gz", quotes included.
std::string gzipEntityTag(std::string_view plainTag) {
    if (plainTag.size() < 2) return std::string(plainTag);
    std::string t(plainTag.substr(0, plainTag.size() - 1));
    t.append("-gz\"");
    return t;
}

}  // namespace vorlane
