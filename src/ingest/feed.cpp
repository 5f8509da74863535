#include "ingest/feed.hpp"

#include <curl/curl.h>

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "common/log.hpp"
#include "ingest/feed_pipeline.hpp"

namespace vorlane {

namespace {

constexpr std::chrono::milliseconds kFetchTimeout{30000};
constexpr long kMaxRedirects = 10;
constexpr const char* kUserAgentHeader = "User-Agent: vorlane-quebec-map/1.0";
// Asked for explicitly, so curl must not decode it (no CURLOPT_ACCEPT_ENCODING).
constexpr const char* kAcceptEncodingHeader = "Accept-Encoding: gzip";

std::atomic<std::chrono::milliseconds::rep> fetchTimeoutMs{kFetchTimeout.count()};

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

void ensureCurlGlobalInit() {
    static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)rc;  // a failure shows up as curl_easy_init returning null
}

void logParsed(const StationsResponse& r) {
    logLine("Parsed " + std::to_string(r.Stations.size()) + " stations (last updated: " + r.LastUpdated + ")");
}

struct Transfer {
    CURL* curl = nullptr;
    bool isFile = false;
    FeedPipeline pipeline;
    std::optional<long> badStatus;  // a final answer other than 200
    bool answered = false;          // a 200 answer's headers (or a file's bytes) arrived
    std::optional<Error> callbackFailure;

    long responseCode() const {
        if (isFile) return 200;  // a file read counts as 200
        long code = 0;
        // 0 when curl cannot say: no answer to judge, so never a 200.
        if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) return 0;
        return code;
    }
};

// Header lines of every answer, redirects included; only the blank line
// that ends a head is looked at.
size_t onHeader(char* data, size_t size, size_t nitems, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    size_t n = size * nitems;
    try {
        std::string_view line(data, n);
        if (line != "\r\n" && line != "\n") return n;
        long code = t->responseCode();
        if (code == 200) {
            t->answered = true;
        } else if (code >= 200 && (code < 300 || code >= 400)) {
            // Final and not 200: stop before any body. 3xx are left to the
            // redirect logic; one that is not followed is caught later.
            t->badStatus = code;
            return 0;
        }
        return n;
    } catch (const std::exception& e) {
        t->callbackFailure = Error{std::string("fetching data: ") + e.what()};
        return 0;
    }
}

size_t onBody(char* data, size_t size, size_t nmemb, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    size_t n = size * nmemb;
    try {
        if (!t->answered) {
            long code = t->responseCode();
            if (code != 200) {
                t->badStatus = code;
                return 0;  // the body of a failed answer is not read
            }
            t->answered = true;
        }
        // Returning short ends the transfer; after a complete value that is success.
        if (!t->pipeline.write(std::string_view(data, n))) return 0;
        return n;
    } catch (const std::exception& e) {
        t->callbackFailure = Error{std::string("decoding geojson: ") + e.what()};
        return 0;
    }
}

// The URL must parse before anything goes on the wire.
Result<bool> checkUrl(const std::string& feedUrl) {
    if (feedUrl.find('\0') != std::string::npos) return Error{"URL contains a NUL byte"};
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u) return Error{"out of memory"};
    if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, feedUrl.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK)
        return Error{curl_url_strerror(rc)};
    char* scheme = nullptr;
    if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return Error{"URL without a scheme"};
    bool isFile = std::string_view(scheme) == "file";
    curl_free(scheme);
    return isFile;
}

Result<StationsResponse> fetch(const std::string& feedUrl) {
    ensureCurlGlobalInit();
    Result<bool> url = checkUrl(feedUrl);
    if (!url) return wrapError("creating request", url.error());

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return Error{"creating request: cannot create a curl handle"};
    curl_slist* list = nullptr;
    for (const char* h : {kAcceptEncodingHeader, kUserAgentHeader, "Accept:"}) {  // "Accept:" drops curl's default
        curl_slist* next = curl_slist_append(list, h);
        if (!next) {
            curl_slist_free_all(list);
            return Error{"creating request: out of memory"};
        }
        list = next;
    }
    std::unique_ptr<curl_slist, SlistDeleter> headers(list);

    Transfer t;
    t.curl = curl.get();
    t.isFile = url.value();
    char errbuf[CURL_ERROR_SIZE] = {0};
    CURL* c = curl.get();
    bool setupOk = curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf) == CURLE_OK &&
                   curl_easy_setopt(c, CURLOPT_URL, feedUrl.c_str()) == CURLE_OK &&
                   curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https,file") == CURLE_OK &&
                   curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                   curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
                   curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK &&
                   curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(fetchTimeoutMs.load())) == CURLE_OK &&
                   curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                   curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
                   // A proxy's CONNECT answer is not the feed's answer.
                   curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
                   curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader) == CURLE_OK &&
                   curl_easy_setopt(c, CURLOPT_HEADERDATA, &t) == CURLE_OK &&
                   curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody) == CURLE_OK &&
                   curl_easy_setopt(c, CURLOPT_WRITEDATA, &t) == CURLE_OK;
    if (!setupOk) return Error{std::string("creating request: ") + (errbuf[0] ? errbuf : "cannot set up the request")};

    CURLcode rc = curl_easy_perform(c);

    if (t.badStatus) return Error{"unexpected status: " + std::to_string(*t.badStatus)};
    if (t.callbackFailure) return *t.callbackFailure;
    // A short write of our own after the document (or a feed error) is no transfer failure.
    if (t.pipeline.stopped()) return t.pipeline.finish();
    if (rc != CURLE_OK) {
        std::string cause = errbuf[0] ? errbuf : curl_easy_strerror(rc);
        // Once a 200 answer is in, the failure belongs to whichever stage was reading.
        if (t.answered) return t.pipeline.interrupted(cause);
        return Error{"fetching data: " + cause};
    }
    long code = t.responseCode();
    if (code != 200) return Error{"unexpected status: " + std::to_string(code)};
    return t.pipeline.finish();
}

}  // namespace

Result<StationsResponse> fetchAndParse(const std::string& feedUrl) {
    try {
        logLine("Fetching GeoJSON data from upstream...");
        Result<StationsResponse> r = fetch(feedUrl);
        if (r) logParsed(r.value());
        return r;
    } catch (const std::exception& e) {
        return Error{std::string("fetching data: ") + e.what()};
    }
}

Result<StationsResponse> parseFeedBody(std::string_view gzipBody) {
    try {
        FeedPipeline pipeline;
        pipeline.write(gzipBody);
        Result<StationsResponse> r = pipeline.finish();
        if (r) logParsed(r.value());
        return r;
    } catch (const std::exception& e) {
        return Error{std::string("decoding geojson: ") + e.what()};
    }
}

void setFetchTimeoutForTests(std::chrono::milliseconds timeout) {
    fetchTimeoutMs.store(timeout.count() > 0 ? timeout.count() : kFetchTimeout.count());
}

}  // namespace vorlane
