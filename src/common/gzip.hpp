#pragma once
#include <string>
#include <string_view>

// gzip (RFC 1952) of a whole buffer, with a fixed header (no name, mtime 0),
// so the same input always gives the same bytes. Empty when zlib fails.
std::string gzipBytes(std::string_view data, int level);
