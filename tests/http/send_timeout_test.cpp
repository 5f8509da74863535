// While an answer is written, a peer that takes no byte for the send
// time-out is given up; one that keeps reading, however slowly, is served.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "http/reply.hpp"
#include "http/server.hpp"

using namespace vorlane;

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kBodyBytes = 16u << 20;  // far more than the socket buffers hold

int connectTo(unsigned short port, int receiveBuffer) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until the peer closes or nothing comes for a while, pausing between
// reads; the number of bytes read.
std::size_t readAll(int fd, std::chrono::milliseconds pause) {
    std::size_t total = 0;
    std::vector<char> buf(1 << 20);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) break;
        ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
    return total;
}

// Written from memory, and from a file once the body has been sent before.
class SendTimeout : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Bodies, SendTimeout, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "FromFile" : "FromMemory"; });

TEST_P(SendTimeout, StalledReaderIsClosedSlowReaderIsServed) {
    const auto huge = shareBytes(std::string(kBodyBytes, 'x'));
    Router router;
    router.handle("/huge", [&](const Request&) { return sharedReply("application/octet-stream", huge); });
    ServerOptions opt;
    opt.sendTimeout = 500ms;
    if (GetParam()) opt.bodyFiles = std::make_shared<BodyFiles>(64 << 10, 4 * kBodyBytes);
    HttpServer server(router, opt);
    ASSERT_TRUE(server.listen("0"));
    std::thread serving([&] { (void)server.run(); });
    const std::string request = "GET /huge HTTP/1.1\r\nHost: x\r\n\r\n";
    if (GetParam()) {
        int first = connectTo(server.port(), 0);
        ASSERT_GE(first, 0);
        ASSERT_EQ(::send(first, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        EXPECT_GT(readAll(first, 0ms), kBodyBytes);
        ::close(first);
    }

    // Takes nothing for three time-outs: what it reads afterwards is only
    // what was already on its way, never the whole answer.
    int stalled = connectTo(server.port(), 4096);
    ASSERT_GE(stalled, 0);
    ASSERT_EQ(::send(stalled, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::this_thread::sleep_for(1500ms);
    EXPECT_LT(readAll(stalled, 0ms), kBodyBytes);
    ::close(stalled);

    // A trickle for several time-outs, far too little for the socket to
    // ever take a new write, then a normal reader: the whole answer.
    int slow = connectTo(server.port(), 4096);
    ASSERT_GE(slow, 0);
    ASSERT_EQ(::send(slow, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::size_t got = 0;
    char small[2048];
    for (auto until = std::chrono::steady_clock::now() + 2s; std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(100ms);
        ssize_t n = ::recv(slow, small, sizeof small, MSG_DONTWAIT);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    got += readAll(slow, 0ms);
    EXPECT_GT(got, kBodyBytes);  // the head as well
    ::close(slow);

    server.stop();
    serving.join();
}

// The time-out counts from the last progress, not from the last look at
// the connection: a reader that stops shortly after the answer began is
// closed one time-out later, neither earlier nor one time-out too late.
TEST(SendTimeout, ClosedOneTimeOutAfterTheLastProgress) {
    constexpr auto kTimeout = 2000ms;
    const auto huge = shareBytes(std::string(kBodyBytes, 'x'));
    Router router;
    router.handle("/huge", [&](const Request&) { return sharedReply("application/octet-stream", huge); });
    ConnectionStats connections;
    ServerOptions opt;
    opt.sendTimeout = kTimeout;
    opt.connections = &connections;
    HttpServer server(router, opt);
    ASSERT_TRUE(server.listen("0"));
    std::thread serving([&] { (void)server.run(); });

    // From the client's last read to the server's close; none when the
    // answer never began or the connection was not closed.
    auto closedAfterLastRead = [&]() -> std::optional<std::chrono::steady_clock::duration> {
        int fd = connectTo(server.port(), 4096);
        if (fd < 0) return std::nullopt;
        const std::string request = "GET /huge HTTP/1.1\r\nHost: x\r\n\r\n";
        pollfd p{fd, POLLIN, 0};
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()) ||
            ::poll(&p, 1, 10000) != 1) {
            ::close(fd);
            return std::nullopt;
        }
        // Reads steadily for a third of the time-out, then takes nothing more.
        char small[2048];
        auto lastRead = std::chrono::steady_clock::now();
        for (auto until = lastRead + kTimeout / 3; std::chrono::steady_clock::now() < until;) {
            if (::recv(fd, small, sizeof small, MSG_DONTWAIT) > 0) lastRead = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(10ms);
        }
        std::optional<std::chrono::steady_clock::duration> after;
        for (auto giveUp = lastRead + 4 * kTimeout; !after && std::chrono::steady_clock::now() < giveUp;) {
            if (connections.open.load() == 0) after = std::chrono::steady_clock::now() - lastRead;
            std::this_thread::sleep_for(5ms);
        }
        ::close(fd);
        return after;
    };
    const auto after = closedAfterLastRead();
    server.stop();
    serving.join();

    ASSERT_TRUE(after);
    EXPECT_GE(*after, kTimeout - 50ms);
    EXPECT_LE(*after, kTimeout + 600ms);
}

}  // namespace
