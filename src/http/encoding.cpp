/*
 * Decides whether an answer goes out as gzip, from the request's Accept-Encoding and the
 * response's status, type and existing encoding. One parser reads the client's preference for both
 * choosers. The chooser for whole bodies also weighs the size and whether the gzip form is ready,
 * neither of which applies to a streamed body.
 */
#include "http/encoding.hpp"

#include <charconv>

#include "common/text.hpp"

namespace vorlane {

namespace {

// The size test is "<=", so a body of exactly 1024 bytes still goes out plain.
constexpr std::size_t kMinCompressSize = 1024;

bool compressibleType(std::string_view ct) {
    // Prefixes, so that parameters such as "; charset=utf-8" do not matter; the comparison is
    // case-sensitive.
    return ct.starts_with("text/") || ct.starts_with("application/json") || ct.starts_with("application/javascript");
}

}  // namespace

// An explicit gzip entry beats "*" wherever the two stand: "gzip;q=0, *" gives false and "*;q=0,
// gzip" gives true.
bool acceptsGzip(const Request& req) {
    auto ae = req.header("Accept-Encoding");
    if (!ae) return false;
    std::string_view rest = *ae;
    bool star = false, gzip = false, gzipSeen = false;
    while (!rest.empty()) {
        std::size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        std::size_t semi = item.find(';');
        std::string_view coding = item.substr(0, semi);
        while (!coding.empty() && coding.front() == ' ') coding.remove_prefix(1);
        while (!coding.empty() && coding.back() == ' ') coding.remove_suffix(1);
        bool zeroQ = false;
        if (semi != std::string_view::npos) {
            std::string_view params = item.substr(semi + 1);
            std::size_t q = params.find("q=");
            if (q != std::string_view::npos) {
                std::string_view v = params.substr(q + 2);
                // Keeps its 1 when no number can be read, so a malformed weight counts as
                // acceptance; only zero or less refuses.
                double qv = 1;
                std::from_chars(v.data(), v.data() + v.size(), qv);
                zeroQ = qv <= 0;
            }
        }
        if (equalsIgnoreCase(coding, "gzip")) {
            gzipSeen = true;
            gzip = !zeroQ;
        } else if (coding == "*") {
            star = !zeroQ;
        }
    }
    return gzipSeen ? gzip : star;
}

EncodingChoice chooseEncoding(const Request& req, const Response& resp) {
    EncodingChoice c;
    // Only whole answers: a range (206, of the built-in files) is of the
    // plain bytes.
    if (resp.status != 200 || !resp.body || resp.body->plain().size() <= kMinCompressSize ||
        resp.header("Content-Encoding"))
        return c;
    auto ct = resp.header("Content-Type");
    if (!ct || !compressibleType(*ct)) return c;
    // Set even if this client gets plain bytes: a shared cache must not serve them, or the gzip
    // form, to the wrong client.
    c.vary = true;
    c.gzip = acceptsGzip(req);
    c.mustCompress = c.gzip && !resp.body->gzipReady();
    return c;
}

EncodingChoice chooseStreamEncoding(const Request& req, const Response& resp) {
    EncodingChoice c;
    auto ct = resp.header("Content-Type");
    if (resp.status != 200 || !ct || !compressibleType(*ct) || resp.header("Content-Encoding")) return c;
    c.vary = true;
    c.gzip = acceptsGzip(req);
    return c;
}

}  // namespace vorlane
