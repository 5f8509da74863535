#include "ingest/feed_pipeline.hpp"

#include <zlib.h>

#include <algorithm>
#include <exception>
#include <string>

#include <boost/json/basic_parser_impl.hpp>

#include "ingest/feed_sax.hpp"

namespace vorlane {

namespace {

constexpr std::size_t kInflateChunk = 64 * 1024;
// zlib counts input in 32-bit units.
constexpr std::size_t kMaxZlibInput = std::size_t(1) << 30;

boost::json::parse_options parseOptions() {
    boost::json::parse_options opt;  // default max_depth: deep nesting fails cleanly
    // Bad bytes in texts become U+FFFD instead of failing the whole feed.
    opt.allow_invalid_utf8 = true;
    return opt;
}

}  // namespace

struct FeedPipeline::Impl {
    enum class State { Running, Done, Failed };

    z_stream zs{};
    gz_header head{};
    bool zReady = false;
    bool memberEnded = false;  // between two gzip members (or at the end of the last)
    std::size_t bytesIn = 0;
    std::size_t inflated = 0;
    boost::json::basic_parser<FeedHandler> parser{parseOptions()};
    State state = State::Running;
    Error failure;
    std::unique_ptr<unsigned char[]> out{new unsigned char[kInflateChunk]};

    Impl() {
        // 16 + MAX_WBITS: gzip wrapper only, no zlib or raw deflate.
        if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) {
            fail("gzip reader", zs.msg ? zs.msg : "cannot start the decompressor");
            return;
        }
        zReady = true;
        // Lets us tell a bad header ("gzip reader") from bad data after it.
        inflateGetHeader(&zs, &head);
    }
    ~Impl() {
        if (zReady) inflateEnd(&zs);
    }

    bool headerSeen() const { return head.done == 1; }

    void fail(std::string_view prefix, std::string_view message) {
        state = State::Failed;
        failure = wrapError(prefix, Error{std::string(message)});
    }

    // The parser's error, or the handler's limit that stopped it.
    std::string parseError(const boost::json::error_code& ec) {
        const auto& limit = parser.handler().limitError();
        return limit ? *limit : ec.message();
    }

    // Inflated bytes into the parser; false when parsing has ended.
    bool feedJson(const unsigned char* data, std::size_t n) {
        std::size_t room = kMaxInflatedFeedBytes - inflated;
        std::size_t take = std::min(n, room);
        inflated += take;
        boost::json::error_code ec;
        parser.write_some(true, reinterpret_cast<const char*>(data), take, ec);
        if (ec) {
            fail("decoding geojson", parseError(ec));
            return false;
        }
        if (parser.done()) {
            state = State::Done;
            return false;
        }
        if (take < n) {
            fail("decoding geojson", "inflated document exceeds " + std::to_string(kMaxInflatedFeedBytes) + " bytes");
            return false;
        }
        return true;
    }

    bool inflateSome(std::string_view chunk) {
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
        zs.avail_in = static_cast<uInt>(chunk.size());
        for (;;) {
            if (memberEnded) {
                if (zs.avail_in == 0) return true;
                // RFC 1952: a file may be several members in a row.
                inflateReset(&zs);
                memberEnded = false;
            }
            zs.next_out = out.get();
            zs.avail_out = static_cast<uInt>(kInflateChunk);
            int rc = inflate(&zs, Z_NO_FLUSH);
            std::size_t produced = kInflateChunk - zs.avail_out;
            // Output first: a complete document wins over a bad trailer behind it.
            if (produced > 0 && !feedJson(out.get(), produced)) return false;
            switch (rc) {
                case Z_STREAM_END: memberEnded = true; continue;
                case Z_OK:
                    if (zs.avail_in == 0 && zs.avail_out != 0) return true;
                    continue;
                case Z_BUF_ERROR: return true;  // needs more input
                default:
                    fail(headerSeen() ? "decoding geojson" : "gzip reader",
                         zs.msg ? zs.msg : "inflate error " + std::to_string(rc));
                    return false;
            }
        }
    }

    Result<StationsResponse> result() {
        FeedHandler& h = parser.handler();
        if (h.decodeError()) return wrapError("decoding geojson", Error{*h.decodeError()});
        // The wording of an empty second stage.
        if (!h.featuresSeen()) return Error{"parsing features: unexpected end of JSON input"};
        if (h.featuresError()) return wrapError("parsing features", Error{*h.featuresError()});
        return h.takeResponse();
    }
};

FeedPipeline::FeedPipeline() : impl_(std::make_unique<Impl>()) {}
FeedPipeline::~FeedPipeline() = default;

bool FeedPipeline::write(std::string_view chunk) {
    Impl& m = *impl_;
    if (m.state != Impl::State::Running) return false;
    try {
        m.bytesIn += chunk.size();
        while (!chunk.empty()) {
            std::size_t n = std::min(chunk.size(), kMaxZlibInput);
            if (!m.inflateSome(chunk.substr(0, n))) return false;
            chunk.remove_prefix(n);
        }
        return true;
    } catch (const std::exception& e) {
        m.fail("decoding geojson", e.what());
        return false;
    }
}

Result<StationsResponse> FeedPipeline::finish() {
    Impl& m = *impl_;
    try {
        if (m.state == Impl::State::Failed) return m.failure;
        if (m.state == Impl::State::Running) {
            if (m.bytesIn == 0) return Error{"gzip reader: EOF"};
            if (!m.headerSeen()) return Error{"gzip reader: unexpected EOF"};
            if (!m.memberEnded) return Error{"decoding geojson: unexpected EOF"};
            // The gzip stream ended cleanly; the parser learns there is no more.
            boost::json::error_code ec;
            m.parser.write_some(false, "", 0, ec);
            if (ec) return wrapError("decoding geojson", Error{m.parseError(ec)});
            if (!m.parser.done()) return Error{"decoding geojson: unexpected EOF"};
            m.state = Impl::State::Done;
        }
        return m.result();
    } catch (const std::exception& e) {
        return wrapError("decoding geojson", Error{e.what()});
    }
}

Error FeedPipeline::interrupted(std::string_view cause) const {
    const Impl& m = *impl_;
    if (m.state == Impl::State::Failed) return m.failure;
    if (m.bytesIn == 0 || !m.headerSeen()) return wrapError("gzip reader", Error{std::string(cause)});
    return wrapError("decoding geojson", Error{std::string(cause)});
}

bool FeedPipeline::stopped() const { return impl_->state != Impl::State::Running; }

}  // namespace vorlane
