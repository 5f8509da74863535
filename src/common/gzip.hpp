#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vorlane {

// gzip (RFC 1952) of a whole buffer, with a fixed header (no name, mtime 0),
// so the same input always gives the same bytes. Empty when zlib fails.
std::string gzipBytes(std::string_view data, int level);

// gzip made piece by piece, with the same header as gzipBytes, for a body
// that is never whole in memory.
class GzipPieces {
public:
    explicit GzipPieces(int level);
    ~GzipPieces();
    GzipPieces(const GzipPieces&) = delete;
    GzipPieces& operator=(const GzipPieces&) = delete;
    // Compresses `in` and appends what is ready to `out` (often nothing for
    // a small piece); `finish` ends the stream. False once zlib failed.
    bool add(std::string_view in, bool finish, std::string& out);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Compressing on a thread that serves connections stalls every connection
// it holds; such threads mark themselves, and compressions made on one are
// counted so tests can show there are none.
void markConnectionThread();
std::uint64_t compressionsOnConnectionThreads();

}  // namespace vorlane
