/*
 * Sends one HTTP POST through libcurl and turns the outcome into a PushAnswer. postPush sets up
 * the handle and blocks in curl_easy_perform, which calls back as the transfer goes on: readBody
 * supplies the body, onHeader picks up Retry-After, and onProgress watches for cancellation and
 * the deadline. readBody and onProgress share one Upload on postPush's stack; its flags record why
 * a transfer was stopped, and postPush reads them afterwards to settle the error and status.
 */
#include "ingest/push_post.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>

namespace vorlane {

namespace {

struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

void ensureCurlGlobalInit() {
    // A function-local static is initialised once even if threads race here; curl's global set-up
    // has to come before any easy handle.
    static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)rc;  // a failure shows up as curl_easy_init returning null
}

// Delta seconds or an HTTP date; nothing for anything else.
std::optional<std::chrono::seconds> parseRetryAfter(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    // A header line arrives with its CR LF; left on, 120 followed by CR LF would fail the test
    // below that the digits fill the whole text.
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n'))
        v.remove_suffix(1);
    if (v.empty()) return std::nullopt;
    long long secs = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), secs);
    if (ec == std::errc() && p == v.data() + v.size()) {
        if (secs < 0) return std::nullopt;
        return std::chrono::seconds(secs);
    }
    // curl_getdate needs a terminated string, which a view into curl's buffer is not; it returns
    // -1 for text it can't read as a date.
    std::string text(v);
    time_t at = curl_getdate(text.c_str(), nullptr);
    if (at < 0) return std::nullopt;
    time_t now = std::time(nullptr);
    // A date 90 s ahead gives 90; one already past gives 0, not a negative wait.
    return std::chrono::seconds(at > now ? at - now : 0);
}

// Runs once per header line, so a repeated Retry-After replaces the earlier value, even with
// nothing if it can't be parsed.
size_t onHeader(char* data, size_t size, size_t nitems, void* userp) {
    auto* a = static_cast<PushAnswer*>(userp);
    std::string_view line(data, size * nitems);
    constexpr std::string_view kName = "retry-after:";
    if (line.size() > kName.size()) {
        bool match = true;
        for (std::size_t i = 0; i < kName.size() && match; ++i)
            match = static_cast<char>(std::tolower(static_cast<unsigned char>(line[i]))) == kName[i];
        if (match) a->retryAfter = parseRetryAfter(line.substr(kName.size()));
    }
    return size * nitems;
}

// The answer's body says nothing the sender needs.
size_t discard(char*, size_t size, size_t nmemb, void*) { return size * nmemb; }

using Steady = std::chrono::steady_clock;

// The body handed to curl piece by piece, between the post's hooks, and
// the post's own time-out (curl's would count the wait in beforeBody).
struct Upload {
    const PushPost& post;
    Steady::time_point deadline;
    std::size_t offset = 0;
    bool started = false;
    bool declined = false;
    bool out = false;
    bool timedOut = false;
    bool cancelled = false;

    // Both onProgress and postPush report here; out is set first and lets the hook run at most
    // once. The started test matters for an empty body, where sent reaches the size from the
    // start.
    void noteSent(curl_off_t sent) {
        if (out || !started || declined || sent < static_cast<curl_off_t>(post.body.size())) return;
        out = true;
        if (post.bodyOut) post.bodyOut();
    }
};

size_t readBody(char* buffer, size_t size, size_t nitems, void* userp) {
    auto* u = static_cast<Upload*>(userp);
    if (!u->started) {
        u->started = true;
        const auto asked = Steady::now();
        const bool go = !u->post.beforeBody || u->post.beforeBody();
        // The hook's own time is given back: with a deadline at 10 s, a 3 s wait moves it to 13 s.
        u->deadline += Steady::now() - asked;
        if (!go) {
            u->declined = true;
            return CURL_READFUNC_ABORT;
        }
    }
    // A 40,000-byte body and a 16,384-byte buffer give 16,384, 16,384 and 7,232 bytes; once
    // nothing is left, n is 0.
    const std::size_t n = std::min(size * nitems, u->post.body.size() - u->offset);
    std::memcpy(buffer, u->post.body.data() + u->offset, n);
    u->offset += n;
    return n;
}

// A non-zero return makes curl abort the transfer. The sent count is noted before either stop, so
// a body that has gone out is still reported.
int onProgress(void* userp, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
    auto* u = static_cast<Upload*>(userp);
    u->noteSent(sent);
    if (u->post.cancelled && u->post.cancelled()) {
        u->cancelled = true;
        return 1;
    }
    if (Steady::now() >= u->deadline) {
        u->timedOut = true;
        return 1;
    }
    return 0;
}

}  // namespace

PushAnswer postPush(const PushPost& post) {
    ensureCurlGlobalInit();
    PushAnswer answer;
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) {
        answer.error = "cannot create a curl handle";
        return answer;
    }
    curl_slist* list = nullptr;
    auto append = [&list](const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (next) list = next;
        return next != nullptr;
    };
    bool built = true;
    for (const std::string& h : post.headers) built = built && append(h);
    built = built && append("Expect:");  // no 100-continue round trip
    std::unique_ptr<curl_slist, SlistFree> headers(list);
    std::unique_ptr<curl_slist, SlistFree> resolve;
    // Makes curl connect to this address instead of looking the host up, while the URL keeps its
    // host name. The entry applies only if host and port match the URL's. IPv6 needs brackets
    // because colons separate the fields.
    if (built && !post.pinnedAddress.empty()) {
        const bool v6 = post.pinnedAddress.find(':') != std::string::npos;
        std::string entry = post.host + ":" + std::to_string(post.port) + ":" +
                            (v6 ? "[" + post.pinnedAddress + "]" : post.pinnedAddress);
        resolve.reset(curl_slist_append(nullptr, entry.c_str()));
        built = resolve != nullptr;
    }
    if (!built) {
        answer.error = "out of memory";
        return answer;
    }
    char errbuf[CURL_ERROR_SIZE] = {0};
    CURL* c = curl.get();
    Upload upload{post, Steady::now() + post.timeout};
    bool ok = curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_URL, post.url.c_str()) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, post.allowHttp ? "http,https" : "https") == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
              // A proxy would make its own lookup: the checked address must be the one reached.
              curl_easy_setopt(c, CURLOPT_NOPROXY, "*") == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(post.timeout.count())) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_XFERINFODATA, &upload) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_POST, 1L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_READFUNCTION, readBody) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_READDATA, &upload) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post.body.size())) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
              (!resolve || curl_easy_setopt(c, CURLOPT_RESOLVE, resolve.get()) == CURLE_OK) &&
              curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_HEADERDATA, &answer) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard) == CURLE_OK;
    if (!ok) {
        answer.error = errbuf[0] ? errbuf : "cannot set up the request";
        return answer;
    }
    CURLcode rc = curl_easy_perform(c);
    long code = 0;
    if (curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK) answer.status = code;
    curl_off_t sent = 0;
    // The last progress call may come before the final bytes are counted, so the total is checked
    // once more.
    if (curl_easy_getinfo(c, CURLINFO_SIZE_UPLOAD_T, &sent) == CURLE_OK) upload.noteSent(sent);
    answer.bodyOut = upload.out;
    if (rc != CURLE_OK) {
        answer.timedOut = rc == CURLE_OPERATION_TIMEDOUT || upload.timedOut;
        answer.error = upload.timedOut ? "timed out" : errbuf[0] ? errbuf : curl_easy_strerror(rc);
        // Stops made on this side drop the status; other failures, such as a reset after a 413
        // came in, keep it.
        if (answer.timedOut || upload.declined || upload.cancelled) answer.status = 0;
    }
    return answer;
}

}  // namespace vorlane
