#pragma once
// Immutable bytes that every answer sending them shares, with their gzip
// form made at most once. Whoever builds bytes off the hot path may make the
// gzip form before handing them out; otherwise the first client that wants
// it pays for it, on a thread that may block.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

class SharedBytes {
public:
    // Level 6 for bytes kept and sent many times; 1 for an answer built for
    // one request only.
    explicit SharedBytes(std::string plain, int gzipLevel = 6);

    const std::string& plain() const { return plain_; }
    // The gzip form, compressed on the first call (which may take a while:
    // never on a thread that serves connections). Empty when zlib failed.
    const std::string& gzip() const;
    bool gzipReady() const { return ready_.load(std::memory_order_acquire); }

private:
    std::string plain_;
    int level_;
    mutable std::once_flag once_;
    mutable std::atomic<bool> ready_{false};
    mutable std::string gz_;
};

std::shared_ptr<const SharedBytes> shareBytes(std::string plain, int gzipLevel = 6);

