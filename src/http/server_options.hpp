#pragma once
// What a server and its sessions are set up with.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http/body_files.hpp"
#include "http/message.hpp"
#include "http/route_stats.hpp"

namespace vorlane {

struct ServerOptions {
    std::chrono::milliseconds headerTimeout{60000};  // to read one request's header
    std::chrono::milliseconds idleTimeout{120000};   // keep-alive wait for the next request
    std::chrono::milliseconds sendTimeout{60000};    // between two writes that each moved bytes
    std::size_t bodyLimit = 1 << 20;                 // request bodies beyond this get 413
    unsigned ioThreads = 0;                          // 0: one per core (at least 2)
    unsigned handlerThreads = 0;                     // 0: one per core (at least 4)
    unsigned apartThreads = 2;                       // for Runs::apart handlers (at least 1)
    int sendBufferBytes = 0;                         // SO_SNDBUF of each connection; 0: the system's
    // Called on the connection's thread once an answer of at least
    // largeAnswerBytes has been written and dropped.
    std::size_t largeAnswerBytes = 8 << 20;
    std::function<void()> afterLargeAnswer;
    // Large bodies sent again and again go out from files when set.
    std::shared_ptr<BodyFiles> bodyFiles;
    // Headers every answer carries, 304s and refusals included; a handler's
    // own value of one of them wins.
    std::vector<std::pair<std::string, std::string>> everyAnswerHeaders;
    // Headers that depend on the request's route and method, added to
    // every routed answer after its handler (and to its 304); a "Vary"
    // given here is merged with the session's own Accept-Encoding.
    std::function<void(const Request&, Response&)> routeHeaders;
    // Open connections are counted here when set.
    ConnectionStats* connections = nullptr;
};

}  // namespace vorlane
