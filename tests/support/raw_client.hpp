#pragma once
// A bare-socket HTTP client for driving the server byte by byte.
#include <optional>
#include <string>
#include <vector>

struct RawResponse {
    unsigned status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::optional<std::string> header(const std::string& name) const;
};

class RawClient {
public:
    explicit RawClient(unsigned short port);
    ~RawClient();
    bool send(const std::string& bytes);
    // Reads one response (Content-Length framed); nothing on EOF/time-out.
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
