#pragma once
// Built-in files with byte ranges and Cache-Control: no-cache (the session
// sends the whole file gzip to clients that ask).
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/embedded.hpp"
#include "http/message.hpp"

namespace vorlane {

// One file of static/ as it is served: static/map/filters.js at /map/filters.js.
struct BuiltinFile {
    std::string path;
    std::string contentType;
    std::shared_ptr<const SharedBytes> bytes;
};

// Every embedded file under static/, its type taken from its name's ending.
std::vector<BuiltinFile> builtinFiles(std::span<const EmbeddedFile> embedded);

Response serveBuiltinFile(const Request& req, const std::shared_ptr<const SharedBytes>& file,
                          std::string_view contentType);

}  // namespace vorlane
