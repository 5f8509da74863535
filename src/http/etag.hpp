#pragma once
// Entity tags of shared bytes and the If-None-Match test (RFC 9110 13.1.2).
#include <string>
#include <string_view>

#include "http/message.hpp"

// A strong tag from the bytes themselves, so every instance that makes the
// same bytes gives the same tag: "<120 bits of SHA-256, base64url>".
std::string entityTag(std::string_view bytes);
// The tag of the gzip form of bytes whose plain tag is given.
std::string gzipEntityTag(std::string_view plainTag);

// Whether an If-None-Match field value names the tag ("*", a list, weak
// comparison). A malformed value matches nothing: the full answer is sent.
bool noneMatchHits(std::string_view fieldValue, std::string_view tag);
// The same over every If-None-Match field of the request.
bool noneMatchHits(const Request& req, std::string_view tag);
