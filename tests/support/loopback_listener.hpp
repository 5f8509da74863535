#pragma once
// The listening half of the tests' local servers: a socket on 127.0.0.1 at
// a port of the system's choice whose connections are each served on a
// thread of their own.
//
//   LoopbackListener listener("feed server");
//   listener.start([this](int fd) { serve(fd); ::close(fd); });
//   ...
//   // first wake whatever the connections wait on, then:
//   listener.stop();
#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace vorlane {

class LoopbackListener {
public:
    // Listens at once; throws std::runtime_error naming `who` when it cannot.
    explicit LoopbackListener(const char* who);
    // Stops, as stop() does.
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    unsigned short port() const { return port_; }
    // Accepts until stop(); `serve` gets each connection's descriptor to close.
    void start(std::function<void(int fd)> serve);
    // Accepts no more and joins every thread: connections still being served
    // must be able to end.
    void stop();
    // Connections accepted so far.
    std::size_t accepted() const { return accepted_.load(); }

private:
    void acceptLoop();

    int listenFd_ = -1;
    unsigned short port_ = 0;
    std::function<void(int)> serve_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> accepted_{0};
    std::vector<std::thread> workers_;  // added by the acceptor only
    std::thread acceptor_;
};

}  // namespace vorlane
