#include "http/server.hpp"

#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <cctype>
#include <cerrno>
#include <netdb.h>
#include <thread>
#include <vector>

#include "common/log.hpp"
#include "http/reply.hpp"
#include "http/wire.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kTrimAfter = 8 << 20;

struct HttpServer::Impl {
    const Router& router;
    ServerOptions opt;
    // The accept loop runs on ioc; each connection lives on one of workers,
    // each run by exactly one thread, so a session needs no strand. The
    // workers are declared first so they outlive ioc, whose pending accept
    // holds a socket of one of them.
    std::vector<std::unique_ptr<asio::io_context>> workers;
    asio::io_context ioc;
    std::size_t nextWorker = 0;
    asio::thread_pool pool;
    tcp::acceptor acceptor{ioc};
    std::atomic<bool> stopping{false};
    std::string portText;
    Status failure;

    Impl(const Router& r, ServerOptions o)
        : router(r),
          opt(o),
          pool(o.handlerThreads ? o.handlerThreads
                                : std::max(4u, std::thread::hardware_concurrency())) {
        unsigned n = o.ioThreads ? o.ioThreads : std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i) workers.push_back(std::make_unique<asio::io_context>(1));
    }
};

namespace {

Response callSafely(const Handler& h, const Request& req) {
    try {
        return h(req);
    } catch (const std::exception& e) {
        logLine(std::string("handler error: ") + e.what());
    } catch (...) {
        logLine("handler error: unknown exception");
    }
    return textError(500, "internal server error");
}

std::optional<Response> callFastSafely(const FastHandler& h, const Request& req) {
    try {
        return h(req);
    } catch (...) {
        return std::nullopt;  // the full handler will say what is wrong
    }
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

asio::awaitable<void> writeAll(beast::tcp_stream& stream, const WireResponse& w, beast::error_code& ec) {
    std::array<asio::const_buffer, 2> bufs{asio::buffer(w.head), asio::buffer(w.body().data(), w.body().size())};
    auto [e, n] = co_await asio::async_write(stream, bufs, tuple_awaitable);
    (void)n;
    ec = e;
}

asio::awaitable<void> sendAndClose(beast::tcp_stream& stream, unsigned status, std::string_view msg) {
    WireResponse w = toWire(textError(status, msg), false, false, 1);
    stream.expires_after(std::chrono::seconds(10));
    beast::error_code ec;
    co_await writeAll(stream, w, ec);
    if (ec) co_return;
    // Close gently: read what the client is still sending for a moment, so
    // its unread bytes do not turn the close into a reset that could destroy
    // the answer before the client reads it.
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.expires_after(std::chrono::seconds(2));
    std::array<char, 16384> sink;
    for (std::size_t drained = 0; drained < (4u << 20);) {
        auto [e, n] = co_await stream.async_read_some(asio::buffer(sink), tuple_awaitable);
        if (e) break;
        drained += n;
    }
}

asio::awaitable<void> serveConnection(HttpServer::Impl& s, beast::tcp_stream& stream) {
    beast::flat_buffer buffer;  // bounded by the parser's header and body limits
    bool first = true;
    for (;;) {
        // Wait for the first byte of the next request: the idle time-out on
        // a kept-alive connection, the header time-out on a new one.
        if (buffer.size() == 0) {
            stream.expires_after(first ? s.opt.headerTimeout : s.opt.idleTimeout);
            auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), tuple_awaitable);
            if (ec) co_return;
            buffer.commit(n);
        }
        first = false;
        stream.expires_after(s.opt.headerTimeout);
        http::request_parser<http::string_body> parser;
        parser.header_limit(16 * 1024);
        parser.body_limit(s.opt.bodyLimit);
        {
            auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, tuple_awaitable);
            (void)n;
            if (ec == http::error::header_limit) {
                co_await sendAndClose(stream, 431, "431 Request Header Fields Too Large");
                co_return;
            }
            if (ec == http::error::body_limit) {
                co_await sendAndClose(stream, 413, "413 Request Entity Too Large");
                co_return;
            }
            if (ec == beast::error::timeout || ec == http::error::end_of_stream || ec == asio::error::eof ||
                ec == asio::error::connection_reset || ec == asio::error::operation_aborted)
                co_return;
            if (ec) {
                co_await sendAndClose(stream, 400, "400 Bad Request");
                co_return;
            }
        }
        auto& hdr = parser.get();
        if (!parser.is_done()) {
            if (auto expect = hdr.find(http::field::expect);
                expect != hdr.end() && beast::iequals(expect->value(), "100-continue")) {
                static const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
                auto [ec, n] = co_await asio::async_write(stream, asio::buffer(cont), tuple_awaitable);
                (void)n;
                if (ec) co_return;
            }
            auto [ec, n] = co_await http::async_read(stream, buffer, parser, tuple_awaitable);
            (void)n;
            if (ec == http::error::body_limit) {
                co_await sendAndClose(stream, 413, "413 Request Entity Too Large");
                co_return;
            }
            if (ec) {
                if (ec != beast::error::timeout && ec != asio::error::eof && ec != http::error::partial_message)
                    co_await sendAndClose(stream, 400, "400 Bad Request");
                co_return;
            }
        }

        Request req;
        req.method = std::string(hdr.method_string());
        req.target = std::string(hdr.target());
        unsigned minor = hdr.version() % 10;
        if (!splitTarget(req.target, req) || (hdr.version() >= 11 && hdr.find(http::field::host) == hdr.end())) {
            co_await sendAndClose(stream, 400, "400 Bad Request");
            co_return;
        }
        req.headers.reserve(16);
        for (const auto& f : hdr) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        bool keepAlive = parser.keep_alive();
        bool head = hdr.method() == http::verb::head;

        Response redirectResp;
        const Route* route = s.router.select(req, redirectResp);
        Response resp;
        std::optional<Response> quick;
        if (route && route->fast) quick = callFastSafely(route->fast, req);
        if (!route) {
            resp = std::move(redirectResp);
        } else if (quick) {
            resp = std::move(*quick);
            negotiateEncoding(req, resp);
        } else if (route->runs == Runs::inline_) {
            resp = callSafely(route->handler, req);
            negotiateEncoding(req, resp);
        } else {
            // Blocking work (queries, rendering, compression) off the I/O threads.
            resp = co_await asio::co_spawn(
                s.pool,
                [&]() -> asio::awaitable<Response> {
                    Response r = callSafely(route->handler, req);
                    negotiateEncoding(req, r);
                    co_return r;
                },
                asio::use_awaitable);
        }
        WireResponse wire = toWire(std::move(resp), head, keepAlive, minor);
        // No time-out while a response is written: a slow reader is served.
        stream.expires_never();
        beast::error_code ec;
        co_await writeAll(stream, wire, ec);
        if (wire.body().size() >= kTrimAfter) {
            // A very large answer (years of history) was built from many
            // small blocks; hand the freed memory back now, not at the next
            // periodic trim.
            wire = WireResponse{};
            malloc_trim(0);
        }
        if (ec || !keepAlive) break;
    }
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> session(HttpServer::Impl& s, tcp::socket sock) {
    beast::tcp_stream stream(std::move(sock));
    try {
        co_await serveConnection(s, stream);
    } catch (const std::exception& e) {
        logLine(std::string("connection error: ") + e.what());
    }
}

asio::awaitable<void> acceptLoop(HttpServer::Impl& s) {
    for (;;) {
        asio::io_context& worker = *s.workers[s.nextWorker++ % s.workers.size()];
        auto [ec, sock] = co_await s.acceptor.async_accept(worker, tuple_awaitable);
        if (s.stopping) co_return;
        if (ec) {
            if (ec == asio::error::bad_descriptor || !s.acceptor.is_open()) {
                s.failure = Error{"accept tcp: " + ec.message()};
                s.ioc.stop();
                co_return;
            }
            // Out of descriptors or an aborted handshake: wait a moment and go on.
            asio::steady_timer t(s.ioc, std::chrono::milliseconds(50));
            co_await t.async_wait(tuple_awaitable);
            continue;
        }
        beast::error_code ignored;
        sock.set_option(tcp::no_delay(true), ignored);
        // Large pages go out in fewer wake-ups.
        sock.set_option(asio::socket_base::send_buffer_size(1 << 20), ignored);
        auto ex = sock.get_executor();
        asio::co_spawn(ex, session(s, std::move(sock)), asio::detached);
    }
}

std::optional<unsigned short> resolvePort(const std::string& text) {
    if (text.empty()) return 0;
    bool numeric = true;
    for (char c : text) numeric = numeric && std::isdigit(static_cast<unsigned char>(c));
    if (numeric) {
        if (text.size() > 5) return std::nullopt;
        unsigned long v = std::stoul(text);
        if (v > 65535) return std::nullopt;
        return static_cast<unsigned short>(v);
    }
    servent result{}, *found = nullptr;
    char buf[1024];
    if (getservbyname_r(text.c_str(), "tcp", &result, buf, sizeof buf, &found) == 0 && found)
        return ntohs(static_cast<uint16_t>(found->s_port));
    return std::nullopt;
}

}  // namespace

HttpServer::HttpServer(const Router& router, ServerOptions options)
    : impl_(std::make_unique<Impl>(router, options)) {}

HttpServer::~HttpServer() {
    stop();
    impl_->pool.join();
}

Status HttpServer::listen(const std::string& port) {
    Impl& s = *impl_;
    s.portText = port;
    std::string where = "listen tcp :" + port + ": ";
    auto p = resolvePort(port);
    if (!p) return Error{where + "unknown port"};
    beast::error_code ec;
    // One dual-stack socket where IPv6 exists, IPv4 otherwise.
    tcp::endpoint ep(asio::ip::address_v6::any(), *p);
    s.acceptor.open(ep.protocol(), ec);
    if (!ec) {
        s.acceptor.set_option(asio::ip::v6_only(false), ec);
    } else {
        ep = tcp::endpoint(asio::ip::address_v4::any(), *p);
        s.acceptor.open(ep.protocol(), ec);
        if (ec) return Error{where + "socket: " + ec.message()};
    }
    s.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    s.acceptor.bind(ep, ec);
    if (ec) return Error{where + "bind: " + ec.message()};
    s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Error{where + "listen: " + ec.message()};
    return {};
}

unsigned short HttpServer::port() const {
    beast::error_code ec;
    auto ep = impl_->acceptor.local_endpoint(ec);
    return ec ? 0 : ep.port();
}

Status HttpServer::run() {
    Impl& s = *impl_;
    asio::co_spawn(s.ioc, acceptLoop(s), asio::detached);
    std::vector<std::thread> threads;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keepAlive;
    for (auto& w : s.workers) {
        keepAlive.push_back(asio::make_work_guard(*w));
        threads.emplace_back([&ctx = *w] { ctx.run(); });
    }
    s.ioc.run();
    for (auto& w : s.workers) w->stop();
    for (auto& t : threads) t.join();
    return s.failure;
}

void HttpServer::stop() {
    Impl& s = *impl_;
    if (s.stopping.exchange(true)) return;
    asio::post(s.ioc, [&s] {
        beast::error_code ec;
        s.acceptor.close(ec);
    });
    s.ioc.stop();
    for (auto& w : s.workers) w->stop();
    s.pool.stop();
}

void raiseOpenFileLimit() {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
}
