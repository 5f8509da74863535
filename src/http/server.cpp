/*
 * Accepts TCP connections on one io_context and spreads them over worker contexts, each run by one
 * thread, where serveSession handles them. The order of calls is listen(), then run(), which
 * blocks its caller until stop() or a dead listening socket ends the accept loop. Two thread
 * pools, made with the server, are handed to the sessions through env for work that must stay off
 * the connection threads. stop() only signals; run() joins the worker threads and the destructor
 * joins the pools.
 */
#include "http/server.hpp"

#include <pthread.h>
#include <sys/resource.h>

#include <netdb.h>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

#include "common/gzip.hpp"
#include "common/log.hpp"
#include "http/session.hpp"

namespace vorlane {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
// Makes co_await return the error code beside the result instead of throwing, so a failed accept
// is handled inside the loop.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
constexpr std::chrono::milliseconds kAcceptRetry{50};

// Members are initialised in the order they are declared, so opt must stay above the pools and
// env, which are built from it.
struct HttpServer::Impl {
    const Router& router;
    ServerOptions opt;
    asio::thread_pool pool;
    asio::thread_pool apartPool;
    SessionEnv env{router, opt, pool, apartPool};
    // The accept loop runs on ioc; each connection lives on one of workers,
    // each run by exactly one thread, so a session needs no strand. The
    // workers are declared first so they outlive ioc, whose pending accept
    // holds a socket of one of them.
    std::vector<std::unique_ptr<asio::io_context>> workers;
    asio::io_context ioc;
    // Touched only by the accept loop, so it needs no lock.
    std::size_t nextWorker = 0;
    tcp::acceptor acceptor{ioc};
    // Atomic because stop() may run on another thread than the accept loop that reads it.
    std::atomic<bool> stopping{false};
    std::string portText;
    // Written by the accept loop and read by run() after ioc.run() returns, both on the thread
    // that called run().
    Status failure;

    Impl(const Router& r, ServerOptions o)
        : router(r),
          opt(std::move(o)),
          pool(opt.handlerThreads ? opt.handlerThreads : std::max(4u, std::thread::hardware_concurrency())),
          apartPool(std::max(1u, opt.apartThreads)) {
        // hardware_concurrency() may return 0 when the count is unknown; the lower bound covers
        // that too.
        unsigned n = opt.ioThreads ? opt.ioThreads : std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i) workers.push_back(std::make_unique<asio::io_context>(1));
    }
};

namespace {

asio::awaitable<void> acceptLoop(HttpServer::Impl& s) {
    for (;;) {
        // Round robin: with 4 workers, accepts 0, 4 and 8 go to the first one. Passing the worker
        // to async_accept ties the new socket to that context.
        asio::io_context& worker = *s.workers[s.nextWorker++ % s.workers.size()];
        auto [ec, sock] = co_await s.acceptor.async_accept(worker, tuple_awaitable);
        // Tested before ec, so an accept ended by stop() is not recorded as a failure.
        if (s.stopping) co_return;
        if (ec) {
            // Without a listening socket a retry is pointless: the error is kept for run() to
            // return, and stopping ioc lets run() go on to its cleanup.
            if (ec == asio::error::bad_descriptor || !s.acceptor.is_open()) {
                s.failure = Error{"accept tcp: " + ec.message()};
                s.ioc.stop();
                co_return;
            }
            // Out of descriptors or an aborted handshake: wait a moment and go on.
            asio::steady_timer t(s.ioc, kAcceptRetry);
            co_await t.async_wait(tuple_awaitable);
            continue;
        }
        // Either option failing only costs speed.
        beast::error_code ignored;
        sock.set_option(tcp::no_delay(true), ignored);
        if (s.opt.sendBufferBytes > 0)
            sock.set_option(asio::socket_base::send_buffer_size(s.opt.sendBufferBytes), ignored);
        auto ex = sock.get_executor();
        // The session starts on the socket's own worker, and the loop accepts the next client
        // without waiting for it. It is passed s.env by reference, so Impl has to outlive it.
        asio::co_spawn(ex, serveSession(s.env, std::move(sock)), asio::detached);
    }
}

std::optional<unsigned short> resolvePort(const std::string& text) {
    // Port 0 asks the system for a free port, which port() reports after listen().
    if (text.empty()) return 0;
    bool numeric = true;
    for (char c : text) numeric = numeric && std::isdigit(static_cast<unsigned char>(c));
    if (numeric) {
        // At most five digits reach stoul, so it cannot throw for overflow. "70000" passes here
        // and fails the range test; "000080" is refused for its length.
        if (text.size() > 5) return std::nullopt;
        unsigned long v = std::stoul(text);
        if (v > 65535) return std::nullopt;
        return static_cast<unsigned short>(v);
    }
    servent result{}, *found = nullptr;
    char buf[1024];
    // A name that is not in the services database can return 0 with found left null, so both are
    // tested. The port comes in network byte order.
    if (getservbyname_r(text.c_str(), "tcp", &result, buf, sizeof buf, &found) == 0 && found)
        return ntohs(static_cast<uint16_t>(found->s_port));
    return std::nullopt;
}

}  // namespace

HttpServer::HttpServer(const Router& router, ServerOptions options) : impl_(std::make_unique<Impl>(router, options)) {}

// The joins wait for handlers already running, which may still use the router. run() must have
// returned before destruction, as it works on Impl to its end.
HttpServer::~HttpServer() {
    stop();
    impl_->pool.join();
    impl_->apartPool.join();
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
    // Only a failed open falls back to IPv4; an error from any later step is returned to the
    // caller.
    if (!ec) {
        // Without it the socket would take IPv6 clients only.
        s.acceptor.set_option(asio::ip::v6_only(false), ec);
        if (ec) return Error{where + "setsockopt: " + ec.message()};
    } else {
        ep = tcp::endpoint(asio::ip::address_v4::any(), *p);
        s.acceptor.open(ep.protocol(), ec);
        if (ec) return Error{where + "socket: " + ec.message()};
    }
    // Has to precede bind to take effect; it lets a restarted server bind while old connections
    // linger in TIME_WAIT.
    s.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (ec) return Error{where + "setsockopt: " + ec.message()};
    s.acceptor.bind(ep, ec);
    if (ec) return Error{where + "bind: " + ec.message()};
    s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Error{where + "listen: " + ec.message()};
    return {};
}

unsigned short HttpServer::port() const {
    beast::error_code ec;
    auto ep = impl_->acceptor.local_endpoint(ec);
    // 0 also stands for a socket that is not open.
    return ec ? 0 : ep.port();
}

Status HttpServer::run() {
    Impl& s = *impl_;
    // This only queues the loop; the first accept is started by ioc.run() below, after the worker
    // threads have been created.
    asio::co_spawn(s.ioc, acceptLoop(s), asio::detached);
    std::vector<std::thread> threads;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keepAlive;
    for (auto& w : s.workers) {
        // Without a guard, ctx.run() would return at once on a worker that has no connection yet.
        keepAlive.push_back(asio::make_work_guard(*w));
        threads.emplace_back([&ctx = *w] {
            markConnectionThread();
            // sendfile has no MSG_NOSIGNAL: a peer gone in the middle of a
            // body from a file must cost an error value, as with send.
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            (void)pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            ctx.run();
        });
    }
    markConnectionThread();
    s.ioc.run();
    // The guards keep the workers running, so they must be stopped before the joins, which would
    // otherwise wait forever. Sessions still open are cut off here.
    for (auto& w : s.workers) w->stop();
    for (auto& t : threads) t.join();
    return s.failure;
}

void HttpServer::stop() {
    Impl& s = *impl_;
    // The exchange lets just the first call through, so the destructor can call stop() again after
    // an explicit one.
    if (s.stopping.exchange(true)) return;
    asio::post(s.ioc, [&s] {
        beast::error_code ec;
        s.acceptor.close(ec);
    });
    s.ioc.stop();
    for (auto& w : s.workers) w->stop();
    s.pool.stop();
    s.apartPool.stop();
}

Status raiseOpenFileLimit() {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return Error{std::string("getrlimit: ") + std::strerror(errno)};
    if (lim.rlim_cur >= lim.rlim_max) return {};
    // Raising the soft limit up to the hard one needs no privilege: 1024 with a hard limit of 4096
    // becomes 4096.
    lim.rlim_cur = lim.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0) return Error{std::string("setrlimit: ") + std::strerror(errno)};
    return {};
}

}  // namespace vorlane
