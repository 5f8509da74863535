#pragma once
// Request framing beyond what the HTTP parser checks: a body whose end the
// server cannot find must not leave its bytes to be read as the next request.
#include <boost/beast/http/fields.hpp>

#include <optional>

namespace vorlane {

// The status to refuse a request with when its transfer coding is anything
// but exactly one "chunked" (RFC 9112, section 6): 400 when the body's length
// cannot be known (chunked not last or twice, an empty coding, HTTP/1.0),
// 501 for a coding this server does not implement. parsedAsChunked is the
// parser's own reading, which must agree.
std::optional<unsigned> refusedTransferCoding(const boost::beast::http::fields& header, unsigned version,
                                              bool parsedAsChunked);

}  // namespace vorlane
