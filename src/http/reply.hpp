#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace vorlane {

// The plain-text error reply: status, text/plain, nosniff, message + "\n".
Response textError(unsigned status, std::string_view message);
// 200 with Content-Type application/json and the JSON plus a line feed.
Response jsonReply(std::string json);
// 200 with text/html; charset=utf-8.
Response htmlReply(std::string html);
// 200 with the given type over bytes built once and shared.
Response sharedReply(std::string contentType, std::shared_ptr<const SharedBytes> body);
Response redirect(unsigned status, std::string location);

}  // namespace vorlane
