#pragma once
// Built-in files with byte ranges, their entity tag and Cache-Control: no-cache.
#include <memory>
#include <string_view>

#include "http/message.hpp"

Response serveBuiltinFile(const Request& req, const std::shared_ptr<const SharedBytes>& file,
                          std::string_view contentType);
