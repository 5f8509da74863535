#pragma once
// gzip (RFC 1952) through zlib, for test fixtures. The header carries an
// mtime of 0, so the same input always gives the same bytes.
#include <string>
#include <string_view>

namespace vorlane {

// Compresses data as one gzip member.
std::string gzipString(std::string_view data, int level = 6);

// Inflates every gzip member of gz; throws std::runtime_error on bad data.
std::string gunzipString(std::string_view gz);

}  // namespace vorlane
