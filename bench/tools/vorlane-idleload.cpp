// vorlane-idleload: holds many idle connections and some very slow readers
// open against a local server, to see whether they delay normal clients.
//
//   vorlane-idleload --port P [--idle N (1000)] [--partial-every K (2)]
//                    [--slow PATH] [--slow-count C (1)] [--slow-bytes B (16)]
//                    [--slow-interval-ms MS (250)] [--rcvbuf BYTES (2048)]
//                    [--seconds S (60)]
//
// Idle connections: every K-th sends the start of a request header and
// stops; the others send nothing. One the server closes is opened again
// (and counted). Slow readers: each asks for PATH without compression,
// with a small receive buffer, and reads B bytes every MS milliseconds.
//
// Loopback only (127.0.0.1). Prints "ready" once everything is open, one
// summary line at the end, and exits after S seconds or on SIGTERM/SIGINT.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

volatile sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }

struct Options {
    int port = 0;
    int idle = 1000;
    int partialEvery = 2;
    std::string slowPath;
    int slowCount = 1;
    int slowBytes = 16;
    int slowIntervalMs = 250;
    int rcvbuf = 2048;
    int seconds = 60;
};

bool parseInt(const char* s, int& out) {
    if (!s || !*s) return false;
    char* end = nullptr;
    long v = std::strtol(s, &end, 10);
    if (*end || v < 0 || v > 1000000000) return false;
    out = static_cast<int>(v);
    return true;
}

bool parseArgs(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = true;
        if (a == "--port")
            ok = parseInt(v, o.port);
        else if (a == "--idle")
            ok = parseInt(v, o.idle);
        else if (a == "--partial-every")
            ok = parseInt(v, o.partialEvery);
        else if (a == "--slow")
            ok = v && *v == '/' && (o.slowPath = v, true);
        else if (a == "--slow-count")
            ok = parseInt(v, o.slowCount);
        else if (a == "--slow-bytes")
            ok = parseInt(v, o.slowBytes) && o.slowBytes > 0;
        else if (a == "--slow-interval-ms")
            ok = parseInt(v, o.slowIntervalMs);
        else if (a == "--rcvbuf")
            ok = parseInt(v, o.rcvbuf);
        else if (a == "--seconds")
            ok = parseInt(v, o.seconds);
        else
            return false;
        if (!ok) return false;
        ++i;
    }
    return o.port > 0 && o.port < 65536;
}

// A blocking connect to 127.0.0.1; the receive buffer is set first so the
// window the server sees is small from the start.
int connectLocal(int port, int rcvbuf) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (rcvbuf > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, std::string_view s) {
    while (!s.empty()) {
        ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        s.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

struct Conn {
    int fd = -1;
    bool partial = false;
};

const char* kPartialHead = "GET /api/stations HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: idle";

bool openIdle(const Options& o, Conn& c) {
    c.fd = connectLocal(o.port, 0);
    if (c.fd < 0) return false;
    if (c.partial && !sendAll(c.fd, kPartialHead)) {
        ::close(c.fd);
        c.fd = -1;
        return false;
    }
    return true;
}

struct Slow {
    int fd = -1;
    long long bytes = 0;
    bool ended = false;
};

bool openSlow(const Options& o, Slow& s) {
    s.fd = connectLocal(o.port, o.rcvbuf);
    if (s.fd < 0) return false;
    std::string req = "GET " + o.slowPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    return sendAll(s.fd, req);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parseArgs(argc, argv, o)) {
        std::fprintf(
            stderr,
            "usage: vorlane-idleload --port P [--idle N] [--partial-every K] [--slow PATH] [--slow-count C]\n"
            "                        [--slow-bytes B] [--slow-interval-ms MS] [--rcvbuf BYTES] [--seconds S]\n");
        return 2;
    }
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::signal(SIGPIPE, SIG_IGN);
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }

    std::vector<Conn> idle(static_cast<std::size_t>(o.idle));
    int failed = 0;
    for (std::size_t i = 0; i < idle.size(); ++i) {
        idle[i].partial = o.partialEvery > 0 && i % static_cast<std::size_t>(o.partialEvery) == 0;
        if (!openIdle(o, idle[i])) ++failed;
    }
    std::vector<Slow> slow(o.slowPath.empty() ? 0 : static_cast<std::size_t>(o.slowCount));
    for (Slow& s : slow)
        if (!openSlow(o, s)) ++failed;
    if (failed) {
        std::fprintf(stderr, "vorlane-idleload: %d connections could not be opened\n", failed);
        return 1;
    }
    std::printf("ready idle=%d slow=%zu\n", o.idle, slow.size());
    std::fflush(stdout);

    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + std::chrono::seconds(o.seconds);
    auto nextRead = clock::now();
    long reopened = 0;
    std::vector<pollfd> fds;
    std::vector<char> sink(static_cast<std::size_t>(o.slowBytes));
    while (!stopRequested && clock::now() < end) {
        // Idle connections: only a close (or unexpected data) wakes them.
        fds.clear();
        for (const Conn& c : idle) fds.push_back(pollfd{c.fd, POLLIN, 0});
        int ready = ::poll(fds.data(), fds.size(), 50);
        for (std::size_t i = 0; ready > 0 && i < idle.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            if (::recv(idle[i].fd, buf, sizeof buf, MSG_DONTWAIT) > 0) continue;  // an answer: keep quiet
            ::close(idle[i].fd);
            if (openIdle(o, idle[i])) ++reopened;
        }
        if (clock::now() >= nextRead) {
            for (Slow& s : slow) {
                if (s.ended) continue;
                ssize_t n = ::recv(s.fd, sink.data(), sink.size(), MSG_DONTWAIT);
                if (n > 0) s.bytes += n;
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) s.ended = true;
            }
            nextRead += std::chrono::milliseconds(o.slowIntervalMs);
        }
    }
    long long slowBytes = 0;
    int slowEnded = 0;
    for (const Slow& s : slow) {
        slowBytes += s.bytes;
        slowEnded += s.ended;
    }
    int open = 0;
    for (const Conn& c : idle) open += c.fd >= 0;
    std::printf("done idle_open=%d reopened=%ld slow_bytes_read=%lld slow_ended=%d\n", open, reopened, slowBytes,
                slowEnded);
    for (const Conn& c : idle)
        if (c.fd >= 0) ::close(c.fd);
    for (const Slow& s : slow) ::close(s.fd);
    return 0;
}
