#pragma once
#include <string>
#include <cstdint>
#include <string_view>

// gzip (RFC 1952) of a whole buffer, with a fixed header (no name, mtime 0),
// so the same input always gives the same bytes. Empty when zlib fails.
std::string gzipBytes(std::string_view data, int level);

// Compressing on a thread that serves connections stalls every connection
// it holds; such threads mark themselves, and compressions made on one are
// counted so tests can show there are none.
void markConnectionThread();
std::uint64_t compressionsOnConnectionThreads();
