/*
 * Accepts loopback connections on one thread and serves each on a thread of its own. The
 * constructor already listens, so clients may connect before start() and wait in the backlog.
 * start() launches the accept loop; stop() ends it through a flag and then joins the workers.
 */
#include "support/loopback_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace vorlane {

namespace {
// How often the accept loop looks at the stop flag.
constexpr int kPollMs = 20;
}  // namespace

LoopbackListener::LoopbackListener(const char* who) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error(std::string(who) + ": socket failed");
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port in addr stays 0, so bind picks a free one and getsockname writes its number back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 128) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(listenFd_);
        throw std::runtime_error(std::string(who) + ": cannot listen on 127.0.0.1");
    }
    port_ = ntohs(addr.sin_port);
}

LoopbackListener::~LoopbackListener() {
    stop();
    ::close(listenFd_);
}

void LoopbackListener::start(std::function<void(int fd)> serve) {
    serve_ = std::move(serve);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

void LoopbackListener::stop() {
    // The acceptor sees this within about one poll interval, 20 ms. A later call, such as the
    // destructor's after stop(), finds nothing left to join.
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    // The acceptor has ended, so no worker is added any more.
    for (std::thread& t : workers_)
        if (t.joinable()) t.join();
}

void LoopbackListener::acceptLoop() {
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++accepted_;
        workers_.emplace_back([this, fd] { serve_(fd); });
    }
}

}  // namespace vorlane
