// vorlane-burst: many clients asking for the same few large answers at the
// same moment, to see whether the server builds each distinct answer once.
//
//   vorlane-burst --port P [--clients N (200)] [--gzip-too | --gzip-only] [--inflate] TARGET...
//
// N clients per target (and as many again with "Accept-Encoding: gzip"
// with --gzip-too; only those with --gzip-only) connect first, then all send their request at once and
// read the whole answer (framed by its length or by chunks). Each answer's body is hashed as it arrives (none
// is held), so the client's own memory stays small; with --inflate, a
// gzip body's hash and bytes are those of its inflated form. Prints one line per
// target and encoding:
//   BURST target=<t> gzip=<0|1> ok=<n> failed=<n> distinct=<bodies> hash=<hex> bytes=<one body>
//         first_ms=<ms> last_ms=<ms>
// distinct=1 means every client got byte-identical bytes; hash (FNV-1a of
// the body) compares them with another run's, e.g. a single client's on a
// freshly started server. Exits 1 when an answer failed or differed.
// Loopback only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <zlib.h>

namespace {

constexpr const char* kUsage =
    "usage: vorlane-burst --port P [--clients N] [--gzip-too | --gzip-only] [--inflate] TARGET...\n";

struct Outcome {
    bool ok = false;
    std::uint64_t hash = 0;
    std::size_t bytes = 0;
    double ms = 0;
};

// Released all at once, once every client is connected.
struct StartGate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    void wait() {
        std::unique_lock lock(mu);
        cv.wait(lock, [this] { return open; });
    }
    void release() {
        {
            std::lock_guard lock(mu);
            open = true;
        }
        cv.notify_all();
    }
};

int connectTo(unsigned short port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The body's hash (FNV-1a), fed as bytes arrive; with `inflate`, a gzip
// body is hashed as its inflated bytes, so that answers compressed apart
// (built whole or piece by piece) compare by what they say.
class BodyHash {
public:
    BodyHash(bool inflate) : inflate_(inflate) {}
    ~BodyHash() {
        if (inflating_) inflateEnd(&z_);
    }
    bool start() {
        if (!inflate_) return true;
        inflating_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK;
        return inflating_;
    }
    bool eat(const char* p, std::size_t n) {
        if (!inflating_) {
            hashBytes(p, n);
            return true;
        }
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p));
        z_.avail_in = static_cast<uInt>(n);
        unsigned char out[65536];
        while (z_.avail_in > 0 && !ended_) {
            z_.next_out = out;
            z_.avail_out = sizeof out;
            int rc = ::inflate(&z_, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END) return false;
            hashBytes(reinterpret_cast<const char*>(out), sizeof out - z_.avail_out);
            ended_ = rc == Z_STREAM_END;
        }
        return true;
    }
    bool complete() const { return !inflating_ || ended_; }
    std::uint64_t value() const { return h_; }
    std::size_t bytes() const { return n_; }

private:
    void hashBytes(const char* p, std::size_t n) {
        n_ += n;
        for (std::size_t i = 0; i < n; ++i) h_ = (h_ ^ static_cast<unsigned char>(p[i])) * 1099511628211ull;
    }
    bool inflate_;
    bool inflating_ = false;
    bool ended_ = false;
    z_stream z_{};
    std::uint64_t h_ = 1469598103934665603ull;
    std::size_t n_ = 0;
};

// Bytes of one answer from the socket, the ones already read first.
class Reader {
public:
    Reader(int fd, std::string rest) : fd_(fd), buf_(std::move(rest)) {}
    // Up to `n` bytes (at least one), or none at the end.
    std::string_view some(std::size_t n) {
        if (at_ == buf_.size()) {
            buf_.resize(65536);
            ssize_t got = ::recv(fd_, buf_.data(), buf_.size(), 0);
            buf_.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
            at_ = 0;
            if (buf_.empty()) return {};
        }
        std::string_view out(buf_.data() + at_, std::min(n, buf_.size() - at_));
        at_ += out.size();
        return out;
    }
    // One line without its CRLF; false at the end.
    bool line(std::string& out) {
        out.clear();
        for (;;) {
            std::string_view b = some(1);
            if (b.empty()) return false;
            if (b[0] == '\n') {
                if (!out.empty() && out.back() == '\r') out.pop_back();
                return true;
            }
            out.push_back(b[0]);
        }
    }

private:
    int fd_;
    std::string buf_;
    std::size_t at_ = 0;
};

// Reads one answer framed by Content-Length or by chunks; the body is
// hashed, not kept.
bool readAnswer(int fd, bool inflate, Outcome& out) {
    std::string head;
    char buf[65536];
    std::size_t end = std::string::npos;
    while (end == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        head.append(buf, static_cast<std::size_t>(n));
        end = head.find("\r\n\r\n");
    }
    Reader body(fd, head.substr(end + 4));
    head.resize(end);
    if (head.compare(0, 12, "HTTP/1.1 200") != 0) return false;
    std::size_t length = 0;
    bool haveLength = false, chunked = false, gzip = false;
    for (std::size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
        std::size_t eol = head.find("\r\n", at + 2);
        std::string line = head.substr(at + 2, eol == std::string::npos ? std::string::npos : eol - at - 2);
        if (strncasecmp(line.c_str(), "content-length:", 15) == 0) {
            length = std::strtoull(line.c_str() + 15, nullptr, 10);
            haveLength = true;
        } else if (strncasecmp(line.c_str(), "transfer-encoding:", 18) == 0) {
            chunked = line.find("chunked") != std::string::npos;
        } else if (strncasecmp(line.c_str(), "content-encoding:", 17) == 0) {
            gzip = line.find("gzip") != std::string::npos;
        }
    }
    if (!haveLength && !chunked) return false;
    BodyHash hash(inflate && gzip);
    if (!hash.start()) return false;
    auto copy = [&](std::size_t n) {
        while (n > 0) {
            std::string_view b = body.some(n);
            if (b.empty() || !hash.eat(b.data(), b.size())) return false;
            n -= b.size();
        }
        return true;
    };
    if (chunked) {
        for (std::string line;;) {
            if (!body.line(line)) return false;
            const std::size_t size = std::strtoull(line.c_str(), nullptr, 16);
            if (size == 0) break;
            if (!copy(size) || !body.line(line)) return false;
        }
    } else if (!copy(length)) {
        return false;
    }
    if (!hash.complete()) return false;
    out.hash = hash.value();
    out.bytes = hash.bytes();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned short port = 0;
    int clients = 200;
    bool gzipToo = false, gzipOnly = false, inflate = false;
    std::vector<std::string> targets;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--port" && i + 1 < argc) {
            port = static_cast<unsigned short>(std::atoi(argv[++i]));
        } else if (a == "--clients" && i + 1 < argc) {
            clients = std::atoi(argv[++i]);
        } else if (a == "--gzip-too") {
            gzipToo = true;
        } else if (a == "--gzip-only") {
            gzipOnly = true;
        } else if (a == "--inflate") {
            inflate = true;
        } else if (!a.empty() && a[0] == '/') {
            targets.push_back(a);
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (port == 0 || targets.empty() || clients < 1 || clients > 5000) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    struct Job {
        std::string target;
        bool gzip;
    };
    std::vector<Job> jobs;
    for (const std::string& t : targets)
        for (int g = gzipOnly ? 1 : 0; g <= (gzipToo || gzipOnly ? 1 : 0); ++g)
            for (int c = 0; c < clients; ++c) jobs.push_back({t, g == 1});

    std::vector<Outcome> outcomes(jobs.size());
    std::vector<int> fds(jobs.size(), -1);
    for (std::size_t i = 0; i < jobs.size(); ++i) fds[i] = connectTo(port);

    StartGate gate;
    std::atomic<std::size_t> ready{0};
    std::chrono::steady_clock::time_point start;
    std::vector<std::thread> threads;
    threads.reserve(jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        threads.emplace_back([&, i] {
            const Job& j = jobs[i];
            std::string req = "GET " + j.target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" +
                              (j.gzip ? "Accept-Encoding: gzip\r\n" : "") + "\r\n";
            ++ready;
            gate.wait();
            Outcome& o = outcomes[i];
            if (fds[i] < 0) return;
            if (::send(fds[i], req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) return;
            o.ok = readAnswer(fds[i], inflate, o);
            o.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            ::close(fds[i]);
        });
    }
    while (ready.load() < jobs.size()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    start = std::chrono::steady_clock::now();
    gate.release();
    for (std::thread& t : threads) t.join();

    int status = 0;
    std::size_t i = 0;
    for (const std::string& t : targets) {
        for (int g = gzipOnly ? 1 : 0; g <= (gzipToo || gzipOnly ? 1 : 0); ++g) {
            std::size_t ok = 0, failed = 0, bytes = 0;
            std::set<std::uint64_t> hashes;
            std::uint64_t hash = 0;
            double first = 1e300, last = 0;
            for (int c = 0; c < clients; ++c, ++i) {
                const Outcome& o = outcomes[i];
                if (!o.ok) {
                    ++failed;
                    continue;
                }
                ++ok;
                hashes.insert(o.hash);
                hash = o.hash;
                bytes = o.bytes;
                first = std::min(first, o.ms);
                last = std::max(last, o.ms);
            }
            if (failed || hashes.size() != 1) status = 1;
            std::printf(
                "BURST target=%s gzip=%d ok=%zu failed=%zu distinct=%zu hash=%016llx bytes=%zu first_ms=%.0f "
                "last_ms=%.0f\n",
                t.c_str(), g, ok, failed, hashes.size(), static_cast<unsigned long long>(hash), bytes, ok ? first : 0.0,
                last);
        }
    }
    return status;
}
