#pragma once
// What a handler sees and gives back. Handlers never touch sockets; the
// session turns a Response into bytes (HEAD and gzip included).
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/shared_bytes.hpp"
#include "http/body_source.hpp"

namespace vorlane {

struct Request {
    std::string method;  // "GET", "POST", ...
    std::string target;  // as received
    std::string path;    // percent-decoded path
    std::string query;   // raw query text after '?', still encoded
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // as received, within the server's body limit
    std::string peer;  // the connected client's address ("" when unknown)

    // First value of the header, name compared without regard to case.
    std::optional<std::string_view> header(std::string_view name) const;
    // First value of a query key after decoding (%XX and + as space);
    // a pair with a malformed escape is skipped; absent reads as empty.
    std::string queryValue(std::string_view key) const;
};

struct Response {
    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    // Immutable bytes, often shared with a cache that built them once,
    // together with their gzip form; the session picks which one goes out.
    std::shared_ptr<const SharedBytes> body;
    // Instead of a body: one made piece by piece while it is sent (see
    // http/body_source.hpp).
    std::shared_ptr<BodySource> stream;
    // Until when these exact bytes are the answer, the data they come from
    // staying the same (the moment a time window or an elapsed-time text
    // moves on); a cache that keeps the answer drops it then.
    std::chrono::system_clock::time_point heldUntil = std::chrono::system_clock::time_point::max();

    std::string_view bodyView() const { return body ? std::string_view(body->plain()) : std::string_view(); }
    void setHeader(std::string name, std::string value);
    std::optional<std::string_view> header(std::string_view name) const;
};

// A query key or value decoded (%XX, '+' as space); nothing when an escape is malformed.
std::optional<std::string> decodeQueryComponent(std::string_view raw);

}  // namespace vorlane
