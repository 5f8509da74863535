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

namespace vorlane {

class SharedBytes {
public:
    // Level 6 for bytes kept and sent many times; 1 for an answer built for
    // one request only.
    explicit SharedBytes(std::string plain, int gzipLevel = 6);

    const std::string& plain() const { return plain_; }
    // "<120 bits of SHA-256, base64url>" and the same with "-gz" for the gzip form.
    const std::string& etag() const { return etag_; }
    const std::string& gzipEtag() const { return gzipEtag_; }
    // The gzip form, compressed on the first call (which may take a while:
    // never on a thread that serves connections). Empty when zlib failed.
    const std::string& gzip() const;
    bool gzipReady() const { return ready_.load(std::memory_order_acquire); }

private:
    std::string plain_;
    std::string etag_;
    std::string gzipEtag_;
    int level_;
    mutable std::once_flag once_;
    mutable std::atomic<bool> ready_{false};
    mutable std::string gz_;
};

std::shared_ptr<const SharedBytes> shareBytes(std::string plain, int gzipLevel = 6);

// The plain form's tag of these bytes, and the gzip form's tag that goes with a plain tag.
std::string entityTag(std::string_view bytes);
std::string gzipEntityTag(std::string_view plainTag);

}  // namespace vorlane
