/*
 * Speaks HTTP/1.1 over a plain loopback socket. Received bytes gather in buf_ through fill();
 * read() takes one response off the front and leaves the rest, so several answers on one
 * connection can be read in turn. httpRequest() wraps this for a single request on its own
 * connection.
 */
#include "support/raw_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vorlane {

// Where a header is repeated, the first one wins.
std::optional<std::string> RawResponse::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return std::nullopt;
}

RawClient::RawClient(unsigned short port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd_);
        // A failed connect shows only later: sending bytes on descriptor -1 returns false.
        fd_ = -1;
    }
}

RawClient::~RawClient() {
    if (fd_ >= 0) ::close(fd_);
}

bool RawClient::send(const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
        // peer into an error return instead of SIGPIPE.
        ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

// Returns false for a timeout, an error and a close by the peer alike. The timeout covers one
// wait, so a response that arrives in pieces can take longer in total.
bool RawClient::fill(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char tmp[65536];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<std::size_t>(n));
    return true;
}

std::optional<RawResponse> RawClient::read(bool headRequest, int timeoutMs) {
    std::size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
        if (!fill(timeoutMs)) return std::nullopt;
    RawResponse r;
    std::string head = buf_.substr(0, end);
    buf_.erase(0, end + 4);
    std::size_t lineEnd = head.find("\r\n");
    std::string statusLine = head.substr(0, lineEnd);
    // In "HTTP/1.1 200 OK" the code starts at index 9.
    r.status = static_cast<unsigned>(std::stoul(statusLine.substr(9, 3)));
    std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
        std::size_t e = head.find("\r\n", pos);
        if (e == std::string::npos) e = head.size();
        std::string line = head.substr(pos, e - pos);
        std::size_t colon = line.find(':');
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        r.headers.emplace_back(line.substr(0, colon), value);
        pos = e + 2;
    }
    const auto te = r.header("Transfer-Encoding");
    if (!headRequest && te && strcasecmp(te->c_str(), "chunked") == 0) {
        for (;;) {
            std::size_t line;
            while ((line = buf_.find("\r\n")) == std::string::npos)
                if (!fill(timeoutMs)) {
                    r.complete = false;
                    return r;
                }
            const std::size_t size = std::stoul(buf_.substr(0, line), nullptr, 16);
            // A chunk is a hex size line, the data and a closing CRLF. For "5\r\nhello\r\n" line
            // is 1 and size is 5, so 10 bytes must be there and the data starts at index 3.
            while (buf_.size() < line + 2 + size + 2)
                if (!fill(timeoutMs)) {
                    r.complete = false;
                    return r;
                }
            r.body.append(buf_, line + 2, size);
            buf_.erase(0, line + 2 + size + 2);
            // The zero chunk, "0\r\n\r\n", has been taken off buf_ by now, so the next response
            // starts clean.
            if (size == 0) return r;
        }
    }
    const auto conn = r.header("Connection");
    // Only a 200 is read until the close; a 304 without a length falls through and gets an empty
    // body.
    if (!headRequest && !r.header("Content-Length") && r.status == 200 && conn &&
        strcasecmp(conn->c_str(), "close") == 0) {
        while (fill(timeoutMs)) {
        }
        r.body = std::move(buf_);
        buf_.clear();
        return r;
    }
    std::size_t len = 0;
    // A HEAD answer may state the length of a body that is not sent, so waiting for it would time
    // out.
    if (auto cl = r.header("Content-Length"); cl && !headRequest) len = std::stoul(*cl);
    while (buf_.size() < len)
        if (!fill(timeoutMs)) return std::nullopt;
    r.body = buf_.substr(0, len);
    buf_.erase(0, len);
    return r;
}

bool RawClient::closedWithin(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char tmp[4096];
    // Zero means an orderly close; any bytes that arrive instead are dropped and give false.
    return ::recv(fd_, tmp, sizeof tmp, 0) == 0;
}

std::optional<RawResponse> httpRequest(unsigned short port, const std::string& method, const std::string& target,
                                       const std::vector<std::pair<std::string, std::string>>& headers) {
    RawClient c(port);
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n";
    for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
    if (method == "POST") req += "Content-Length: 0\r\n";
    req += "\r\n";
    if (!c.send(req)) return std::nullopt;
    return c.read(method == "HEAD");
}

}  // namespace vorlane
