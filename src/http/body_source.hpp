#pragma once
// A body made piece by piece while it is sent, for answers whose size grows
// with what they cover (a CSV of all history): memory stays at one piece
// whatever the length.
//
// Using it: a handler returns a Response with its status and headers as
// usual, no body, and `stream` set to its BodySource. The session then
//  - sends the header: no Content-Length; no entity tag unless the
//    handler gives one (a weak one, the bytes being unknown up front), which
//    a GET or HEAD naming it gets a 304 for, no piece made; chunked to an
//    HTTP/1.1 client, to an HTTP/1.0 one the body ends with the connection;
//    gzip-compressed on the fly (and Vary: Accept-Encoding) when the
//    Content-Type is text and the client takes gzip;
//  - calls next() on the pool the route's handler ran on, never on the
//    connection's thread, so next() may read the database; one call at a
//    time, each after the piece before it has been written, so a slow
//    reader holds one piece, not the whole answer;
//  - writes each piece under the same send time-out as every answer.
// HEAD sends the header only and never calls next(). An error from the
// first call makes the answer a 500; a later one is logged and the
// connection closed without the closing chunk, so the client sees the
// answer cut short rather than complete.
#include <string>

#include "common/result.hpp"

namespace vorlane {

class BodySource {
public:
    virtual ~BodySource() = default;
    // The next piece of the body; an empty one ends it. Pieces of tens of
    // kilobytes keep the per-write cost low.
    virtual Result<std::string> next() = 0;
};

}  // namespace vorlane
