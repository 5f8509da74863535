#pragma once
// The If-None-Match test (RFC 9110 13.1.2); the tags themselves come with
// the shared bytes (common/shared_bytes.hpp).
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace vorlane {

// Whether an If-None-Match field value names the tag ("*", a list, weak
// comparison). A malformed value matches nothing: the full answer is sent.
bool noneMatchHits(std::string_view fieldValue, std::string_view tag);
// The same over every If-None-Match field of the request.
bool noneMatchHits(const Request& req, std::string_view tag);

}  // namespace vorlane
