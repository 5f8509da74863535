#pragma once
// HTTP/1.1 over Boost.Beast with C++20 coroutines: one coroutine per
// connection (an idle connection costs a socket and a small buffer, never a
// thread); handlers that may block, and every compression, run on a
// separate pool so a slow query never stalls the accept loop or other
// connections.
#include <memory>
#include <string>

#include "common/result.hpp"
#include "http/router.hpp"
#include "http/server_options.hpp"

namespace vorlane {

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

}  // namespace vorlane
