#pragma once
// Built-in files with byte ranges; no Last-Modified, ETag or Cache-Control.
#include <string_view>

#include "http/message.hpp"

Response serveBuiltinFile(const Request& req, std::string_view data, std::string_view contentType);
