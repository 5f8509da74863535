#include "http/reply.hpp"

Response textError(unsigned status, std::string_view message) {
    Response r;
    r.status = status;
    r.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
    r.body.reserve(message.size() + 1);
    r.body.append(message).push_back('\n');
    return r;
}

Response jsonReply(std::string json) {
    Response r;
    r.headers = {{"Content-Type", "application/json"}};
    json.push_back('\n');
    r.body = std::move(json);
    return r;
}

Response htmlReply(std::string html) {
    Response r;
    r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    r.body = std::move(html);
    return r;
}

Response redirect(unsigned status, std::string location) {
    Response r;
    r.status = status;
    r.headers = {{"Location", std::move(location)}};
    return r;
}
