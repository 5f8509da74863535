#pragma once
// Which form of a body goes out: gzip when the client asks for it and it
// pays off (larger than about 1 kB, a text type), the plain bytes otherwise.
#include "http/message.hpp"

namespace vorlane {

bool acceptsGzip(const Request& req);

struct EncodingChoice {
    bool vary = false;          // the answer depends on Accept-Encoding
    bool gzip = false;          // send the gzip form
    bool mustCompress = false;  // that form is not made yet: pool work
};

EncodingChoice chooseEncoding(const Request& req, const Response& resp);
// The same for a body made while it is sent (Response::stream): any
// length, so gzip whenever the type is text and the client takes it;
// mustCompress stays false (pieces are compressed as they are made).
EncodingChoice chooseStreamEncoding(const Request& req, const Response& resp);

}  // namespace vorlane
