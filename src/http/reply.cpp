/*
 * Builds ready Response objects: the JSON and HTML replies go through sharedReply and keep the
 * default status 200, while textError and redirect set the status they are given.
 */
#include "http/reply.hpp"

namespace vorlane {

Response textError(unsigned status, std::string_view message) {
    Response r;
    r.status = status;
    r.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
    std::string body;
    body.reserve(message.size() + 1);
    body.append(message).push_back('\n');
    r.body = shareBytes(std::move(body), 1);
    return r;
}

Response jsonReply(std::string json) {
    // The line feed has to go in before shareBytes, since the shared bytes are const afterwards.
    json.push_back('\n');
    return sharedReply("application/json", shareBytes(std::move(json), 1));
}

Response htmlReply(std::string html) { return sharedReply("text/html; charset=utf-8", shareBytes(std::move(html), 1)); }

Response sharedReply(std::string contentType, std::shared_ptr<const SharedBytes> body) {
    Response r;
    r.headers = {{"Content-Type", std::move(contentType)}};
    r.body = std::move(body);
    return r;
}

Response redirect(unsigned status, std::string location) {
    Response r;
    r.status = status;
    // The location goes out as given, so the caller escapes it first, as Router::select does.
    r.headers = {{"Location", std::move(location)}};
    return r;
}

}  // namespace vorlane
