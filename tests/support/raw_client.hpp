#pragma once
// A bare-socket HTTP client for driving the server byte by byte.
#include <optional>
#include <string>
#include <vector>

namespace vorlane {

struct RawResponse {
    unsigned status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;      // chunks decoded
    bool complete = true;  // false: the connection ended before the body did
    std::optional<std::string> header(const std::string& name) const;
};

class RawClient {
public:
    explicit RawClient(unsigned short port);
    ~RawClient();
    bool send(const std::string& bytes);
    // Reads one response (framed by Content-Length, by chunks, or by the
    // close of an HTTP/1.0-style answer); nothing when the header does not
    // arrive. A body cut short comes back with complete = false.
    std::optional<RawResponse> read(bool headRequest = false, int timeoutMs = 5000);
    // True when the server closed the connection within the time.
    bool closedWithin(int timeoutMs);

private:
    bool fill(int timeoutMs);
    int fd_ = -1;
    std::string buf_;
};

// One GET (or other method) on a fresh connection to 127.0.0.1:port.
std::optional<RawResponse> httpRequest(unsigned short port, const std::string& method, const std::string& target,
                                       const std::vector<std::pair<std::string, std::string>>& headers = {});

}  // namespace vorlane
