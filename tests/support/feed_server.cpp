/*
 * Accepts loopback connections, reads one request head from each, records it and sends back the
 * configured reply with any faults it asks for. The listener hands each connection to serve on its
 * own thread, while the test changes replies and reads records from another. One mutex guards the
 * replies, the records and the stop flag. One condition variable announces both a new request and
 * the stop, so each wait checks its own condition again on waking.
 */
#include "support/feed_server.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vorlane {

namespace {

// Socket waits last at most this long at a time, so a connection thread soon notices the stop
// flag.
constexpr int kPollMs = 20;
constexpr std::size_t kMaxRequestHead = 64 * 1024;

// Folds ASCII letters only, independent of the locale. Sizes are compared first because std::equal
// reads as many characters from b as a has.
bool equalsCaseless(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

const char* reasonPhrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

bool hasHeader(const HeaderList& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return equalsCaseless(h.first, name); });
}

// send may take only part of the data, so the loop goes on with the remainder. MSG_NOSIGNAL turns
// a closed peer into an error return instead of a SIGPIPE that would end the test process.
bool sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Request line and headers from a complete head (up to the blank line).
RecordedRequest parseHead(std::string_view head) {
    RecordedRequest req;
    std::size_t eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    std::size_t sp1 = line.find(' ');
    // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the six characters
    // from position 4. Without a second space the target runs to the end of the line.
    std::size_t sp2 = line.find(' ', sp1 == std::string_view::npos ? sp1 : sp1 + 1);
    if (sp1 != std::string_view::npos) {
        req.method = std::string(line.substr(0, sp1));
        req.target =
            std::string(line.substr(sp1 + 1, sp2 == std::string_view::npos ? std::string_view::npos : sp2 - sp1 - 1));
    }
    std::size_t pos = eol == std::string_view::npos ? head.size() : eol + 2;
    while (pos < head.size()) {
        std::size_t end = head.find("\r\n", pos);
        if (end == std::string_view::npos) end = head.size();
        std::string_view h = head.substr(pos, end - pos);
        pos = end + 2;
        if (h.empty()) break;
        std::size_t colon = h.find(':');
        // A line without a colon is skipped and the remaining headers are still read.
        if (colon == std::string_view::npos) continue;
        req.headers.emplace_back(std::string(trim(h.substr(0, colon))), std::string(trim(h.substr(colon + 1))));
    }
    return req;
}

}  // namespace

FeedReply FeedReply::ok(std::string body, HeaderList headers) {
    FeedReply r;
    r.body = std::move(body);
    // Passing any header replaces the default list, so the content type must then be given too.
    r.headers = headers.empty() ? HeaderList{{"Content-Type", "application/gzip"}} : std::move(headers);
    return r;
}

FeedReply FeedReply::withStatus(int status, std::string body) {
    FeedReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

FeedReply FeedReply::redirect(std::string location, int status) {
    FeedReply r;
    r.status = status;
    r.headers = {{"Location", std::move(location)}};
    return r;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (equalsCaseless(k, name)) return v;
    return std::nullopt;
}

std::size_t RecordedRequest::headerCount(std::string_view name) const {
    return static_cast<std::size_t>(
        std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return equalsCaseless(h.first, name); }));
}

FeedServer::FeedServer() {
    // Set before the listener starts, because a connection thread may read it as soon as a client
    // connects.
    defaultReply_ = FeedReply::withStatus(404, "not found\n");
    listener_.start([this](int fd) {
        serve(fd);
        ::close(fd);
    });
}

FeedServer::~FeedServer() {
    {
        // Changing the flag under the lock keeps a thread from missing the wake-up between
        // checking its condition and going to sleep. The flag must be set before listener_.stop(),
        // or stalled threads would never finish.
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    listener_.stop();
}

std::string FeedServer::url(std::string_view target) const {
    return "http://127.0.0.1:" + std::to_string(port()) + std::string(target);
}

void FeedServer::setReply(FeedReply reply) {
    std::lock_guard lock(mu_);
    defaultReply_ = std::move(reply);
}

void FeedServer::setReply(const std::string& target, FeedReply reply) {
    std::lock_guard lock(mu_);
    replies_[target] = std::move(reply);
}

std::vector<RecordedRequest> FeedServer::requests() const {
    std::lock_guard lock(mu_);
    return requests_;
}

std::size_t FeedServer::requestCount() const {
    std::lock_guard lock(mu_);
    return requests_.size();
}

bool FeedServer::waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    // Counts all requests since the start, not just new ones, and returns at once when there are
    // already enough.
    return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

bool FeedServer::stopping() const {
    std::lock_guard lock(mu_);
    return stop_;
}

bool FeedServer::pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mu_);
    // wait_for returns the condition's value, hence the negation: true means the full time passed.
    // A wake-up for a new request does not shorten the sleep.
    return !cv_.wait_for(lock, d, [&] { return stop_; });
}

void FeedServer::serve(int fd) {
    // Read the request head; a request body (none is expected) is ignored.
    std::string buf;
    std::size_t headEnd = std::string::npos;
    while (headEnd == std::string::npos) {
        // A stop or an oversized head ends the connection with no answer and no record.
        if (stopping() || buf.size() > kMaxRequestHead) return;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0) continue;
        char chunk[4096];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        buf.append(chunk, static_cast<std::size_t>(n));
        headEnd = buf.find("\r\n\r\n");
    }
    // The four added characters keep the blank line in the head, which ends the header loop in
    // parseHead.
    RecordedRequest req = parseHead(std::string_view(buf).substr(0, headEnd + 4));
    FeedReply reply;
    {
        std::lock_guard lock(mu_);
        auto it = replies_.find(req.target);
        // The reply is copied, so sending needs no lock and a later setReply does not alter an
        // answer under way. The lookup comes before the push, which moves the target out of req.
        reply = it != replies_.end() ? it->second : defaultReply_;
        requests_.push_back(std::move(req));
    }
    // Waiters are told before the answer goes out, so a test can wait for a request whose reply is
    // stalled or delayed.
    cv_.notify_all();

    if (reply.stall) {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stop_; });
        return;
    }
    if (reply.delay.count() > 0 && !pause(reply.delay)) return;

    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
    for (const auto& [k, v] : reply.headers) head += k + ": " + v + "\r\n";
    // The length is that of the whole body even when truncateAt cuts it, so the client can tell
    // that bytes are missing.
    if (!hasHeader(reply.headers, "Content-Length") && !hasHeader(reply.headers, "Transfer-Encoding"))
        head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    if (!hasHeader(reply.headers, "Connection")) head += "Connection: close\r\n";
    head += "\r\n";
    if (!sendAll(fd, head)) return;

    std::string_view body = reply.body;
    if (reply.truncateAt) body = body.substr(0, std::min(*reply.truncateAt, body.size()));
    std::size_t piece = reply.chunkSize > 0 ? reply.chunkSize : std::max<std::size_t>(body.size(), 1);
    // Ten bytes with a chunkSize of 4 go out as 4, 4 and 2, with a pause before the second and
    // third. A chunkSize of 0 sends the body in one piece.
    for (std::size_t off = 0; off < body.size(); off += piece) {
        if (off > 0 && reply.chunkSize > 0 && !pause(std::chrono::milliseconds(1))) return;
        if (!sendAll(fd, body.substr(off, piece))) return;
    }
    if (reply.truncateAt && reply.hangAfterTruncate) {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stop_; });
        return;
    }
    ::shutdown(fd, SHUT_WR);
    // Let the client read to the end before the socket goes away.
    for (int i = 0; i < 100 && !stopping(); ++i) {
        // Each round waits at most 20 ms, so a client that stays connected is held for about 2
        // seconds. Bytes it still sends are discarded, and its closing ends the loop early.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0) continue;
        char sink[1024];
        if (::recv(fd, sink, sizeof sink, 0) <= 0) break;
    }
}

}  // namespace vorlane
