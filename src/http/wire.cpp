/*
 * Turns a finished Response into the bytes of an HTTP/1.1 answer. negotiateEncoding may first swap
 * the body for its gzip form, and toWire then writes the head and hands the body over. That order
 * matters, because Content-Length is taken from whichever body the Response holds when toWire
 * runs. LazyGzip keeps one compressed copy of bytes that are sent repeatedly.
 */
#include "http/wire.hpp"

#include <charconv>
#include <ctime>
#include <mutex>

#include "http/text.hpp"

namespace {

// Exclusive bound: a body of exactly 1024 bytes stays plain, one of 1025 may be compressed.
constexpr std::size_t kMinCompressSize = 1024;

// Prefix match, so parameters don't matter: "text/css; charset=utf-8" passes, "image/svg+xml"
// doesn't. The comparison is case-sensitive.
bool compressibleType(std::string_view ct) {
    return ct.starts_with("text/") || ct.starts_with("application/json") ||
           ct.starts_with("application/javascript");
}

// Formats at most once per second on each thread; the cache is thread_local, so it needs no lock.
std::string httpDate() {
    static thread_local std::time_t cachedAt = 0;
    static thread_local std::string cached;
    std::time_t now = std::time(nullptr);
    if (now != cachedAt) {
        std::tm g{};
        gmtime_r(&now, &g);
        char buf[64];
        std::size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &g);
        cached.assign(buf, n);
        cachedAt = now;
    }
    return cached;
}

}  // namespace

// The first call's bytes decide the result; later calls ignore their argument, so pass the same
// content each time. Concurrent callers wait for that one compression, and if it throws, the next
// call tries again.
const std::shared_ptr<const std::string>& LazyGzip::of(const std::string& bytes) const {
    std::call_once(once_, [&] {
        gz_ = std::make_shared<const std::string>(gzipBytes(bytes, 6));
        done_.store(true, std::memory_order_release);
    });
    return gz_;
}

// An explicit gzip entry beats "*" wherever it stands: "gzip;q=0, *" gives false, while "*;q=0.5"
// alone gives true.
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
                // Stays 1 if the number can't be parsed, so a malformed weight counts as
                // acceptance.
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

void negotiateEncoding(const Request& req, Response& resp) {
    std::string_view body = resp.bodyView();
    // Answers that offer byte ranges (the built-in files) stay as they are:
    // a range is of the plain bytes.
    if (resp.status != 200 || resp.header("Accept-Ranges") || body.size() <= kMinCompressSize ||
        resp.header("Content-Encoding"))
        return;
    auto ct = resp.header("Content-Type");
    if (!ct || !compressibleType(*ct)) return;
    // Set before the client's header is checked, so that caches also learn from the plain answer
    // that it depends on Accept-Encoding.
    resp.headers.emplace_back("Vary", "Accept-Encoding");
    if (!acceptsGzip(req)) return;
    if (resp.sharedGzip) {
        resp.sharedBody = resp.sharedGzip;
        resp.body.clear();
    } else {
        std::string z = gzipBytes(body, 1);
        if (z.empty()) return;
        // Only now, since body may view the shared bytes; toWire would prefer a leftover
        // sharedBody over the compressed one.
        resp.sharedBody.reset();
        resp.body = std::move(z);
    }
    resp.sharedGzip.reset();
    resp.headers.emplace_back("Content-Encoding", "gzip");
}

std::string_view reasonPhrase(unsigned status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 408: return "Request Timeout";
        case 413: return "Request Entity Too Large";
        case 416: return "Requested Range Not Satisfiable";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        default: return "Unknown";
    }
}

// Consumes resp. For a HEAD request both body members stay empty, yet Content-Length still gives
// the full body's size.
WireResponse toWire(Response&& resp, bool headRequest, bool keepAlive, unsigned httpMinor) {
    WireResponse w;
    std::string& h = w.head;
    h.reserve(256);
    char num[24];
    h.append("HTTP/1.1 ");
    h.append(num, std::to_chars(num, num + sizeof num, resp.status).ptr);
    h.push_back(' ');
    h.append(reasonPhrase(resp.status));
    h.append("\r\n");
    for (const auto& [k, v] : resp.headers) h.append(k).append(": ").append(v).append("\r\n");
    h.append("Date: ").append(httpDate()).append("\r\n");
    std::size_t len = resp.bodyView().size();
    h.append("Content-Length: ").append(num, std::to_chars(num, num + sizeof num, len).ptr).append("\r\n");
    // HTTP/1.1 connections persist by default, so keep-alive is spelled out only for minor version
    // 0.
    if (!keepAlive)
        h.append("Connection: close\r\n");
    else if (httpMinor == 0)
        h.append("Connection: keep-alive\r\n");
    h.append("\r\n");
    if (!headRequest) {
        if (resp.sharedBody)
            w.shared = std::move(resp.sharedBody);
        else
            w.owned = std::move(resp.body);
    }
    return w;
}
