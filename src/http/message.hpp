#pragma once
// What a handler sees and gives back. Handlers never touch sockets; the
// session turns a Response into bytes (HEAD, gzip and ranges included).
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct Request {
    std::string method;  // "GET", "POST", ...
    std::string target;  // as received
    std::string path;    // percent-decoded path
    std::string query;   // raw query text after '?', still encoded
    std::vector<std::pair<std::string, std::string>> headers;

    // First value of the header, name compared without regard to case.
    std::optional<std::string_view> header(std::string_view name) const;
    // First value of a query key after decoding (%XX and + as space);
    // a pair with a malformed escape is skipped; absent reads as empty.
    std::string queryValue(std::string_view key) const;
};

struct Response {
    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    // The body is either owned here or shared with a cache that built it once.
    std::string body;
    std::shared_ptr<const std::string> sharedBody;
    // Optional precompressed form of the same body (gzip), used when the
    // client accepts gzip.
    std::shared_ptr<const std::string> sharedGzip;

    std::string_view bodyView() const { return sharedBody ? std::string_view(*sharedBody) : body; }
    void setHeader(std::string name, std::string value);
    std::optional<std::string_view> header(std::string_view name) const;
};
