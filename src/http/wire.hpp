#pragma once
// Turning a Response into bytes: status line, headers, and the body form
// the client gets (gzip when it asks and it pays off).
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/gzip.hpp"
#include "http/message.hpp"

struct WireResponse {
    std::string head;                          // status line + headers + CRLF
    std::shared_ptr<const std::string> shared;  // body bytes, when shared
    std::string owned;                          // body bytes, otherwise
    std::string_view body() const { return shared ? std::string_view(*shared) : owned; }
};

bool acceptsGzip(const Request& req);
// Compresses (or picks the precompressed body) when the client accepts gzip
// and the body is larger than about 1 kB; adds Vary for such bodies.
void negotiateEncoding(const Request& req, Response& resp);
WireResponse toWire(Response&& resp, bool headRequest, bool keepAlive, unsigned httpMinor);
std::string_view reasonPhrase(unsigned status);
// The gzip form of bytes that never change, made on first need and kept.
class LazyGzip {
public:
    // Empty when compression failed.
    const std::shared_ptr<const std::string>& of(const std::string& bytes) const;
    // Whether of() has already done the work (a caller that must not wait can ask).
    bool ready() const { return done_.load(std::memory_order_acquire); }

private:
    mutable std::once_flag once_;
    mutable std::atomic<bool> done_{false};
    mutable std::shared_ptr<const std::string> gz_;
};

