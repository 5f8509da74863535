#pragma once
// One connection from its first byte to its close: read a request, route
// it, run the handler where it belongs, pick the body's encoding and write.
// The session owns every time-out; handlers never see the socket.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include "http/router.hpp"
#include "http/server_options.hpp"

namespace vorlane {

struct SessionEnv {
    const Router& router;
    const ServerOptions& options;
    boost::asio::thread_pool& pool;
    boost::asio::thread_pool& apartPool;  // Runs::apart handlers
};

boost::asio::awaitable<void> serveSession(const SessionEnv& env, boost::asio::ip::tcp::socket socket);

}  // namespace vorlane
