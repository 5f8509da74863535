// parseFeedBody on arbitrary JSON documents: the input is gzipped here first,
// so every input reaches the decoder. Beside the shared checks, the outcome
// must agree with a plain Boost.JSON reading of the same document.
#include <zlib.h>

#include <boost/json/stream_parser.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "feed_check.hpp"

using namespace vorlane;

namespace {

std::string gzip(std::string_view in) {
    z_stream zs{};
    // 16 + MAX_WBITS: a gzip wrapper.
    if (deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    std::string out(deflateBound(&zs, in.size()) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The first JSON value of the document, read the way the feed reads it
// (bad UTF-8 allowed, default depth limit); nothing when it is not valid.
std::optional<boost::json::value> firstValue(std::string_view doc) {
    boost::json::parse_options opt;
    opt.allow_invalid_utf8 = true;
    boost::json::stream_parser p({}, opt);
    boost::json::error_code ec;
    p.write_some(doc.data(), doc.size(), ec);
    if (ec) return std::nullopt;
    if (!p.done()) {
        p.finish(ec);
        if (ec) return std::nullopt;
    }
    return p.release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view doc(reinterpret_cast<const char*>(data), size);
    Result<StationsResponse> r = feedcheck::checkBody(gzip(doc));

    std::optional<boost::json::value> v = firstValue(doc);
    if (!v) {
        if (r.ok()) feedcheck::fail("invalid JSON accepted");
        if (!feedcheck::startsWith(r.error().message, "decoding geojson: "))
            feedcheck::fail("invalid JSON reported by another stage", r.error().message);
        return 0;
    }
    if (v->is_null()) return 0;
    if (!v->is_object()) {
        if (r.ok() || !feedcheck::startsWith(r.error().message, "decoding geojson: "))
            feedcheck::fail("a document that is not an object is not a stage-1 error",
                            r.ok() ? "accepted" : r.error().message);
        return 0;
    }
    bool hasFeatures = false, hasMetadata = false;
    std::size_t maxFeatures = 0;
    for (const auto& kv : v->as_object()) {
        if (equalsIgnoreCase(kv.key(), "features")) {
            hasFeatures = true;
            if (kv.value().is_array()) maxFeatures = std::max(maxFeatures, kv.value().as_array().size());
        }
        if (equalsIgnoreCase(kv.key(), "metadata")) hasMetadata = true;
    }
    if (!hasFeatures && r.ok()) feedcheck::fail("a document without features accepted");
    if (r.ok()) {
        if (r->Stations.size() > maxFeatures) feedcheck::fail("more stations than features");
        if (!hasMetadata && !r->LastUpdated.empty()) feedcheck::fail("generated_at without metadata");
    }
    return 0;
}
