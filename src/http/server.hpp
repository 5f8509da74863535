#pragma once
// HTTP/1.1 over Boost.Beast with C++20 coroutines: one coroutine per
// connection (an idle connection costs a socket and a small buffer, never a
// thread); handlers that may block, and every compression, run on a
// separate pool so a slow query never stalls the accept loop or other
// connections.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "http/router.hpp"

struct ServerOptions {
    std::chrono::milliseconds headerTimeout{60000};  // to read one request's header
    std::chrono::milliseconds idleTimeout{120000};   // keep-alive wait for the next request
    std::chrono::milliseconds sendTimeout{60000};    // between two writes that each moved bytes
    std::size_t bodyLimit = 1 << 20;                 // request bodies beyond this get 413
    unsigned ioThreads = 0;                          // 0: one per core (at least 2)
    unsigned handlerThreads = 0;                     // 0: one per core (at least 4)
    int sendBufferBytes = 0;                         // SO_SNDBUF of each connection; 0: the system's
    // Called on the connection's thread once an answer of at least
    // largeAnswerBytes has been written and dropped.
    std::size_t largeAnswerBytes = 8 << 20;
    std::function<void()> afterLargeAnswer;
};

class HttpServer {
public:
    HttpServer(const Router& router, ServerOptions options = {});
    ~HttpServer();

    // Binds ":"+port on every interface. The error text names the step.
    Status listen(const std::string& port);
    unsigned short port() const;
    // Serves until stop() or a failure of the listening socket.
    Status run();
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Raises the open-file limit to the hard maximum (many idle clients).
Status raiseOpenFileLimit();
