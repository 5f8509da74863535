#include "http/session.hpp"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <ctime>
#include <memory>
#include <optional>
#include <span>

#include "common/gzip.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "http/body_files.hpp"
#include "http/encoding.hpp"
#include "http/etag.hpp"
#include "http/framing.hpp"
#include "http/reply.hpp"

namespace vorlane {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::chrono::seconds kErrorWriteTimeout{10};
constexpr std::chrono::seconds kDrainTimeout{2};
constexpr std::size_t kDrainLimit = 4u << 20;

std::string_view reasonPhrase(unsigned status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 413: return "Request Entity Too Large";
        case 416: return "Requested Range Not Satisfiable";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        default: return "Unknown";
    }
}

const std::string& httpDate() {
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

// What was read of one request, or why the connection ends.
struct Incoming {
    Request req;
    bool keepAlive = true;
    bool head = false;
    unsigned minor = 1;
    unsigned refuse = 0;  // answer this status and close
    bool close = false;   // close without an answer
};

// A body being made while it is sent (Response::stream).
struct Streaming {
    std::shared_ptr<BodySource> source;  // dropped once it has ended
    std::unique_ptr<GzipPieces> gzip;    // when the client gets it compressed
    asio::thread_pool* pool = nullptr;   // where its pieces are made
    std::string piece;                   // the next bytes to write
    bool done = false;                   // `piece` is the last one
};

// An answer and the body form chosen for it.
struct Outgoing {
    Response resp;
    EncodingChoice enc;
    const Route* route = nullptr;       // none for a redirect to the clean path or a refusal
    std::string etag;                   // the chosen form's validator, when it has one
    bool notModified = false;           // the client has that form already: 304
    std::unique_ptr<Streaming> stream;  // instead of resp.body, when made while sent
};

// The logged 500 of a handler that threw; called inside the catch block.
Response thrownHandler() {
    try {
        throw;
    } catch (const std::exception& e) {
        logLine(std::string("handler error: ") + e.what());
    } catch (...) {
        logLine("handler error: unknown exception");
    }
    return textError(500, "internal server error");
}

Response callSafely(const Handler& h, const Request& req) {
    try {
        return h(req);
    } catch (...) {
        return thrownHandler();
    }
}

std::optional<Response> callFastSafely(const FastHandler& h, const Request& req) {
    try {
        return h(req);
    } catch (...) {
        return std::nullopt;  // the full handler will say what is wrong
    }
}

// The next bytes of a streamed body into s.piece, compressed when asked:
// pieces are pulled until the compressor has output or the source ends.
// On the pool only.
Status pullPiece(Streaming& s) {
    s.piece.clear();
    for (;;) {
        auto next = s.source->next();
        if (!next) return next.error();
        s.done = next->empty();
        if (s.done) s.source.reset();  // whatever it holds goes now, not when the client has read all
        if (!s.gzip) {
            s.piece = std::move(next).value();
            return {};
        }
        if (!s.gzip->add(*next, s.done, s.piece)) return Error{"gzip: compressing a piece failed"};
        if (s.done || !s.piece.empty()) return {};
    }
}

// Whether a GET or HEAD names the answer's own entity tag: the client has it.
bool hasOwnTag(const Request& req, const Response& resp) {
    auto own = resp.header("ETag");
    return own && (req.method == "GET" || req.method == "HEAD") && noneMatchHits(req, *own);
}

// Takes over a handler's streamed body and makes its first piece, so that a
// source failing at once still gets a proper 500; none for HEAD or for a
// client that has the answer already (304). On the pool only.
void startStream(Outgoing& o, const Request& req, asio::thread_pool& pool) {
    if (!o.resp.stream) return;
    auto s = std::make_unique<Streaming>();
    s->source = std::move(o.resp.stream);
    s->pool = &pool;
    o.enc = chooseStreamEncoding(req, o.resp);
    if (o.enc.gzip) s->gzip = std::make_unique<GzipPieces>(1);
    if (req.method != "HEAD" && !hasOwnTag(req, o.resp)) {
        if (Status first = pullPiece(*s); !first) {
            logLine("stream error: " + first.error().message);
            o.resp = textError(500, "internal server error");
            o.enc = chooseEncoding(req, o.resp);
            return;
        }
    }
    o.stream = std::move(s);
}

// What a pool task gives back when its work threw; called inside the catch block.
template <class T>
T thrownOnPool();
template <>
Outgoing thrownOnPool<Outgoing>() {
    Outgoing out;
    out.resp = thrownHandler();
    return out;
}
template <>
Status thrownOnPool<Status>() {
    try {
        throw;
    } catch (const std::exception& e) {
        return Error{std::string("exception: ") + e.what()};
    } catch (...) {
        return Error{"unknown exception"};
    }
}

// Makes the chosen gzip form, on the pool only.
void compressOnPool(Outgoing& out) {
    if (!out.enc.mustCompress) return;
    out.resp.body->gzip();
    out.enc.mustCompress = false;
}

// Fills path and query from the request target; false when its path is not
// usable. The query stays raw text: a malformed escape in it only makes
// that one value absent when it is read.
bool splitTarget(std::string_view target, Request& req) {
    std::size_t q = target.find('?');
    std::string_view before = target.substr(0, q);
    req.query = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
    if (!before.empty() && before.front() == '/') {
        auto u = boost::urls::parse_origin_form(before);
        if (!u) return false;
        req.path = u->path();
        return true;
    }
    auto u = boost::urls::parse_absolute_uri(before);
    if (!u) return false;
    req.path = u->path();
    if (req.path.empty()) req.path = "/";
    return true;
}

asio::awaitable<Incoming> readRequest(beast::tcp_stream& stream, beast::flat_buffer& buffer, const ServerOptions& opt,
                                      bool first, const std::string& peer) {
    Incoming in;
    // Wait for the first byte of the next request: the idle time-out on a
    // kept-alive connection, the header time-out on a new one.
    if (buffer.size() == 0) {
        stream.expires_after(first ? opt.headerTimeout : opt.idleTimeout);
        auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), tuple_awaitable);
        if (ec) {
            in.close = true;
            co_return in;
        }
        buffer.commit(n);
    }
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(opt.bodyLimit);
    {
        // A header that came whole in what was read (the usual request) is
        // parsed at once; only a partial one waits for more, under the
        // header time-out, which then also covers the body.
        beast::error_code ec;
        buffer.consume(parser.put(buffer.data(), ec));
        if (ec == http::error::need_more) {
            stream.expires_after(opt.headerTimeout);
            auto [e, n] = co_await http::async_read_header(stream, buffer, parser, tuple_awaitable);
            (void)n;
            ec = e;
        } else if (!ec && !parser.is_done()) {
            stream.expires_after(opt.headerTimeout);
        }
        if (ec == http::error::header_limit) {
            in.refuse = 431;
        } else if (ec == http::error::body_limit) {
            in.refuse = 413;
        } else if (ec == beast::error::timeout || ec == http::error::end_of_stream || ec == asio::error::eof ||
                   ec == asio::error::connection_reset || ec == asio::error::operation_aborted) {
            in.close = true;
        } else if (ec) {
            in.refuse = 400;
        }
        if (in.refuse || in.close) co_return in;
    }
    auto& hdr = parser.get();
    if (auto refused = refusedTransferCoding(hdr, hdr.version(), parser.chunked())) {
        in.refuse = *refused;
        co_return in;
    }
    if (!parser.is_done()) {
        if (auto expect = hdr.find(http::field::expect);
            expect != hdr.end() && beast::iequals(expect->value(), "100-continue")) {
            static const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
            auto [ec, n] = co_await asio::async_write(stream, asio::buffer(cont), tuple_awaitable);
            (void)n;
            if (ec) {
                in.close = true;
                co_return in;
            }
        }
        auto [ec, n] = co_await http::async_read(stream, buffer, parser, tuple_awaitable);
        (void)n;
        if (ec == http::error::body_limit) {
            in.refuse = 413;
            co_return in;
        }
        if (ec) {
            if (ec != beast::error::timeout && ec != asio::error::eof && ec != http::error::partial_message)
                in.refuse = 400;
            else
                in.close = true;
            co_return in;
        }
    }

    in.req.method = std::string(hdr.method_string());
    in.req.target = std::string(hdr.target());
    in.minor = hdr.version() % 10;
    if (!splitTarget(in.req.target, in.req) || (hdr.version() >= 11 && hdr.find(http::field::host) == hdr.end())) {
        in.refuse = 400;
        co_return in;
    }
    in.req.headers.reserve(16);
    for (const auto& f : hdr) in.req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    in.req.body = std::move(parser.get().body());
    in.req.peer = peer;
    in.keepAlive = parser.keep_alive();
    in.head = hdr.method() == http::verb::head;
    co_return in;
}

// Runs work() on the pool and resumes the caller on its own executor with
// the result. Unlike co_spawn onto the pool, whose finished coroutine goes
// through the pool's queue once more before the caller resumes, the answer
// is handed straight back: while many requests wait for pool threads, the
// answers already made are sent, not held until the queue drains.
template <class T, class Work>
asio::awaitable<T> onPool(asio::thread_pool& pool, Work work) {
    auto caller = co_await asio::this_coro::executor;
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(T)>(
        [&pool, caller](auto handler, Work work) {
            // The caller's context keeps running until the answer is back.
            auto keep = asio::make_work_guard(caller);
            asio::post(
                pool, [caller, keep = std::move(keep), work = std::move(work), handler = std::move(handler)]() mutable {
                    T out = [&]() -> T {
                        try {
                            return work();
                        } catch (...) {  // a pool thread must not end on it
                            return thrownOnPool<T>();
                        }
                    }();
                    asio::post(caller, [handler = std::move(handler), out = std::move(out)]() mutable {
                        std::move(handler)(std::move(out));
                    });
                    keep.reset();
                });
        },
        asio::use_awaitable, std::move(work));
}

// Route, run the handler where it belongs, choose the body's form. Work
// that may block or compress runs on the pool; the connection's thread only
// runs handlers marked never to wait and sends bytes that are ready.
asio::awaitable<Outgoing> respond(const SessionEnv& env, const Request& req) {
    Outgoing out;
    const Route* route = env.router.select(req, out.resp);
    if (!route) co_return out;  // the redirect to the clean path
    out.route = route;
    std::optional<Response> quick;
    if (route->fast) quick = callFastSafely(route->fast, req);
    if (quick || route->runs == Runs::onConnection) {
        out.resp = quick ? std::move(*quick) : callSafely(route->handler, req);
        out.enc = chooseEncoding(req, out.resp);
        if (!out.enc.mustCompress && !out.resp.stream) co_return out;
        co_return co_await onPool<Outgoing>(env.pool, [&] {
            compressOnPool(out);
            startStream(out, req, env.pool);
            return std::move(out);
        });
    }
    asio::thread_pool& pool = route->runs == Runs::apart ? env.apartPool : env.pool;
    co_return co_await onPool<Outgoing>(pool, [&] {
        Outgoing o;
        o.route = route;
        o.resp = callSafely(route->handler, req);
        o.enc = chooseEncoding(req, o.resp);
        compressOnPool(o);
        startStream(o, req, pool);
        return o;
    });
}

// The chosen form's entity tag (a handler's own, as a byte range carries
// its file's and a body written while sent may carry a weak one, else the
// body's), and whether the client already has it. Only GET and HEAD are
// answered 304; other methods get the full answer.
void applyValidator(const Request& req, Outgoing& out) {
    if (out.resp.status != 200 && out.resp.status != 206) return;
    auto own = out.resp.header("ETag");
    if (!out.resp.body && !(out.stream && own)) return;
    if (own)
        out.etag = std::string(*own);
    else
        out.etag = out.enc.gzip && !out.resp.body->gzip().empty() ? out.resp.body->gzipEtag() : out.resp.body->etag();
    out.notModified = (req.method == "GET" || req.method == "HEAD") && noneMatchHits(req, out.etag);
    if (out.notModified) out.stream.reset();  // nothing of it is sent
}

// What a 304 leaves out: the body's own description.
bool describesBody(std::string_view name) {
    return beast::iequals(name, "Content-Type") || beast::iequals(name, "Content-Range") ||
           beast::iequals(name, "Accept-Ranges") || beast::iequals(name, "ETag");
}

// The form of the body that goes out (before HEAD and 304 leave it out).
std::string_view chosenBody(const Outgoing& out) {
    if (!out.resp.body) return {};
    if (out.enc.gzip && !out.resp.body->gzip().empty()) return out.resp.body->gzip();
    return out.resp.body->plain();
}

// Appends one header line; the value without the spaces and tabs around it.
void addField(std::string& head, std::string_view name, std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    head.append(name).append(": ").append(value).append("\r\n");
}

// The head as text: the status line and headers in the order the handler
// gave them, then the validator, the headers of every answer, the encoding
// headers, Date, Content-Length and Connection, and the blank line; always
// HTTP/1.1. A 304 keeps the caching headers and the validator, and has no
// body. Made straight into one string, as it is written.
std::string answerHead(const Outgoing& out, const ServerOptions& opt, bool keepAlive, unsigned minor) {
    const unsigned status = out.notModified ? 304 : out.resp.status;
    std::string head;
    head.reserve(768);
    head.append("HTTP/1.1 ").append(std::to_string(status)).append(" ").append(reasonPhrase(status)).append("\r\n");
    std::string_view ownVary;
    for (const auto& [k, v] : out.resp.headers) {
        if (beast::iequals(k, "Vary")) {
            ownVary = v;
            continue;
        }
        if (!out.notModified || !describesBody(k)) addField(head, k, v);
    }
    if (!out.etag.empty() && (out.notModified || !out.resp.header("ETag"))) addField(head, "ETag", out.etag);
    for (const auto& [k, v] : opt.everyAnswerHeaders)
        if (!out.resp.header(k)) addField(head, k, v);
    // One Vary naming every header the answer depends on.
    if (!ownVary.empty() && (!out.enc.vary || containsIgnoreCase(ownVary, "Accept-Encoding")))
        addField(head, "Vary", ownVary);
    else if (!ownVary.empty())
        addField(head, "Vary", "Accept-Encoding, " + std::string(ownVary));
    else if (out.enc.vary)
        addField(head, "Vary", "Accept-Encoding");
    if (!out.notModified && out.enc.gzip && (out.stream || !out.resp.body->gzip().empty()))
        addField(head, "Content-Encoding", "gzip");
    addField(head, "Date", httpDate());
    // A streamed body's length is known only at its end: chunks to an
    // HTTP/1.1 client, the connection's close to an HTTP/1.0 one. A 204 has
    // no body and says no length (RFC 9110 §8.6).
    if (out.stream) {
        if (minor != 0) addField(head, "Transfer-Encoding", "chunked");
    } else if (!out.notModified && status != 204) {
        addField(head, "Content-Length", std::to_string(chosenBody(out).size()));
    }
    if (!keepAlive)
        addField(head, "Connection", "close");
    else if (minor == 0)
        addField(head, "Connection", "keep-alive");
    head.append("\r\n");
    return head;
}

// Watches one answer being written. Progress is a write that completed or
// the peer taking bytes already queued in the socket (a write completes only
// when the socket has room for a good part of its buffer, so a very slow
// reader shows progress only there). The write is cancelled one send
// time-out after the last progress, give or take one look: the queue is
// looked at sixty times per time-out.
class SendWatch : public std::enable_shared_from_this<SendWatch> {
public:
    using Clock = std::chrono::steady_clock;
    SendWatch(beast::tcp_stream& stream, std::chrono::milliseconds timeout)
        : stream_(stream),
          timer_(stream.get_executor()),
          timeout_(timeout),
          look_(std::max<Clock::duration>(timeout / 60, std::chrono::milliseconds(1))) {}
    void start() {
        queued_ = unsent();
        lastProgress_ = Clock::now();
        arm();
    }
    void wrote() {
        lastProgress_ = Clock::now();
        queued_ = unsent();
    }
    void stop() {
        stopped_ = true;
        timer_.cancel();
    }
    bool gaveUp() const { return gaveUp_; }

private:
    void arm() {
        timer_.expires_after(std::min<Clock::duration>(look_, lastProgress_ + timeout_ - Clock::now()));
        timer_.async_wait([self = shared_from_this()](const beast::error_code& ec) { self->check(ec); });
    }
    void check(const beast::error_code& ec) {
        if (ec || stopped_) return;  // the stream may be gone by now
        const auto now = Clock::now();
        const int q = unsent();
        if (q >= 0 && q < queued_) lastProgress_ = now;
        queued_ = q;
        if (now - lastProgress_ < timeout_) {
            arm();
            return;
        }
        gaveUp_ = true;
        stream_.cancel();
    }
    // Bytes the peer has not acknowledged yet; -1 when the system cannot say.
    int unsent() {
        int n = 0;
        if (::ioctl(stream_.socket().native_handle(), SIOCOUTQ, &n) != 0) return -1;
        return n;
    }

    beast::tcp_stream& stream_;
    asio::steady_timer timer_;
    std::chrono::milliseconds timeout_;
    Clock::duration look_;
    Clock::time_point lastProgress_;
    int queued_ = -1;
    bool stopped_ = false;
    bool gaveUp_ = false;
};

// One write of ready bytes under the send watch.
template <class Buffers>
asio::awaitable<beast::error_code> writeWatched(beast::tcp_stream& stream, const Buffers& buffers,
                                                std::chrono::milliseconds sendTimeout) {
    auto watch = std::make_shared<SendWatch>(stream, sendTimeout);
    watch->start();
    auto [e, n] = co_await asio::async_write(stream, buffers, tuple_awaitable);
    (void)n;
    watch->stop();
    co_return e && watch->gaveUp() ? beast::error_code(beast::error::timeout) : e;
}

// The header, then each piece as it is made (see BodySource); `sent`
// counts the body's bytes. A source that fails midway ends the connection
// without the closing chunk.
asio::awaitable<beast::error_code> writeStreamed(beast::tcp_stream& stream, const std::string& headText, Streaming& s,
                                                 bool head, bool chunked, std::chrono::milliseconds sendTimeout,
                                                 std::size_t& sent) {
    stream.expires_never();
    if (auto ec = co_await writeWatched(stream, asio::buffer(headText), sendTimeout)) co_return ec;
    if (head) co_return beast::error_code{};
    for (;;) {
        if (!s.piece.empty()) {
            sent += s.piece.size();
            auto ec = chunked ? co_await writeWatched(stream, http::make_chunk(asio::buffer(s.piece)), sendTimeout)
                              : co_await writeWatched(stream, asio::buffer(s.piece), sendTimeout);
            if (ec) co_return ec;
        }
        if (s.done) break;
        Status more = co_await onPool<Status>(*s.pool, [&s] { return pullPiece(s); });
        if (!more) {
            logLine("stream error: " + more.error().message);
            co_return beast::error_code(asio::error::operation_aborted);
        }
    }
    if (!chunked) co_return beast::error_code{};
    co_return co_await writeWatched(stream, http::make_chunk_last(), sendTimeout);
}

// Writes the head and then the body, from memory or from its file: head
// and body from memory in one call, the head before a file marked as more
// to come so that both leave in the same segments. Writes are tried at
// once; only a socket that is full waits, under the send watch: a peer
// that stopped reading is given up, one that keeps reading, however
// slowly, is served.
asio::awaitable<beast::error_code> writeAnswer(beast::tcp_stream& stream, std::string_view head, std::string_view body,
                                               const BodyFile* file, std::chrono::milliseconds sendTimeout) {
    auto& sock = stream.socket();
    const int fd = sock.native_handle();
    beast::error_code ec;
    if (!sock.native_non_blocking()) sock.native_non_blocking(true, ec);
    std::shared_ptr<SendWatch> watch;
    std::size_t done = 0;  // of head and body from memory
    off_t offset = 0;      // in the file
    const std::size_t total = head.size() + (file ? 0 : body.size());
    const auto fileSize = file ? static_cast<off_t>(file->size()) : off_t(0);
    while (!ec && (done < total || offset < fileSize)) {
        ssize_t n;
        if (done < total && file) {
            n = ::send(fd, head.data() + done, head.size() - done, MSG_MORE | MSG_NOSIGNAL | MSG_DONTWAIT);
        } else if (done < total) {
            iovec parts[2];
            int count = 0;
            if (done < head.size()) parts[count++] = {const_cast<char*>(head.data() + done), head.size() - done};
            const std::size_t inBody = done > head.size() ? done - head.size() : 0;
            if (inBody < body.size()) parts[count++] = {const_cast<char*>(body.data() + inBody), body.size() - inBody};
            msghdr msg{};
            msg.msg_iov = parts;
            msg.msg_iovlen = static_cast<std::size_t>(count);
            n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        } else {
            n = ::sendfile(fd, file->fd(), &offset, static_cast<std::size_t>(fileSize - offset));
        }
        if (n > 0) {
            if (done < total) done += static_cast<std::size_t>(n);
            if (watch) watch->wrote();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!watch) {
                stream.expires_never();
                watch = std::make_shared<SendWatch>(stream, sendTimeout);
                watch->start();
            }
            auto [e] = co_await sock.async_wait(tcp::socket::wait_write, tuple_awaitable);
            if (e) ec = watch->gaveUp() ? beast::error::timeout : e;
            continue;
        }
        // A file shorter than its size (n == 0) cannot happen: nobody else writes to it.
        ec = n < 0 ? beast::error_code(errno, beast::system_category()) : beast::error_code(asio::error::eof);
    }
    if (watch) watch->stop();
    co_return ec;
}

asio::awaitable<void> refuseAndClose(const SessionEnv& env, beast::tcp_stream& stream, unsigned status) {
    std::string msg = std::to_string(status) + " " + std::string(reasonPhrase(status));
    Outgoing out;
    out.resp = textError(status, msg);
    const std::string head = answerHead(out, env.options, false, 1);
    const auto started = std::chrono::steady_clock::now();
    beast::error_code ec = co_await writeAnswer(stream, head, chosenBody(out), nullptr, kErrorWriteTimeout);
    env.router.stats()->none->note(status, std::chrono::steady_clock::now() - started);
    if (ec) co_return;
    // Close gently: read what the client is still sending for a moment, so
    // its unread bytes do not turn the close into a reset that could destroy
    // the answer before the client reads it.
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.expires_after(kDrainTimeout);
    std::array<char, 16384> sink;
    for (std::size_t drained = 0; drained < kDrainLimit;) {
        auto [e, n] = co_await stream.async_read_some(asio::buffer(sink), tuple_awaitable);
        if (e) break;
        drained += n;
    }
}

asio::awaitable<void> serveConnection(const SessionEnv& env, beast::tcp_stream& stream) {
    beast::flat_buffer buffer;  // bounded by the parser's header and body limits
    std::string peer;           // the same for every request of the connection
    beast::error_code peerError;
    auto endpoint = stream.socket().remote_endpoint(peerError);
    if (!peerError) peer = endpoint.address().to_string();
    for (bool first = true;; first = false) {
        Incoming in = co_await readRequest(stream, buffer, env.options, first, peer);
        if (in.close) break;
        if (in.refuse) {
            co_await refuseAndClose(env, stream, in.refuse);
            co_return;
        }
        std::size_t sent = 0;
        beast::error_code ec;
        {
            const auto started = std::chrono::steady_clock::now();
            Outgoing out = co_await respond(env, in.req);
            if (out.route && env.options.routeHeaders) env.options.routeHeaders(in.req, out.resp);
            applyValidator(in.req, out);
            // Without chunks, an HTTP/1.0 client learns the end of a streamed body from the close.
            if (out.stream && in.minor == 0) in.keepAlive = false;
            std::shared_ptr<const BodyFile> file;
            if (env.options.bodyFiles && !in.head && !out.notModified && !out.stream)
                file = env.options.bodyFiles->find(out.resp.body, chosenBody(out));
            const std::string head = answerHead(out, env.options, in.keepAlive, in.minor);
            if (out.stream) {
                ec = co_await writeStreamed(stream, head, *out.stream, in.head, in.minor != 0, env.options.sendTimeout,
                                            sent);
            } else {
                // HEAD and 304 send the head alone (its length still the body's, for HEAD).
                const std::string_view body = in.head || out.notModified ? std::string_view() : chosenBody(out);
                sent = body.size();
                ec = co_await writeAnswer(stream, head, file ? std::string_view() : body, file.get(),
                                          env.options.sendTimeout);
            }
            RouteStats& stats = out.route && out.route->stats ? *out.route->stats : *env.router.stats()->none;
            stats.note(out.notModified ? 304 : out.resp.status, std::chrono::steady_clock::now() - started);
        }
        if (sent >= env.options.largeAnswerBytes && env.options.afterLargeAnswer) env.options.afterLargeAnswer();
        if (ec || !in.keepAlive) break;
    }
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace

asio::awaitable<void> serveSession(const SessionEnv& env, tcp::socket socket) {
    struct Counted {
        ConnectionStats* c;
        explicit Counted(ConnectionStats* c) : c(c) {
            if (c) c->open.fetch_add(1, std::memory_order_relaxed);
        }
        ~Counted() {
            if (c) c->open.fetch_sub(1, std::memory_order_relaxed);
        }
    } counted(env.options.connections);
    beast::tcp_stream stream(std::move(socket));
    try {
        co_await serveConnection(env, stream);
    } catch (const std::exception& e) {
        logLine(std::string("connection error: ") + e.what());
    }
}

}  // namespace vorlane
