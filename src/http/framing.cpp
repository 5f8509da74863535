/*
 * Judges a request's Transfer-Encoding by first joining the codings of every such field into one
 * list, then testing it. The 400 tests on the list come before the 501 one, so their order decides
 * which status a mixed list gets.
 */
#include "http/framing.hpp"

#include <boost/beast/core/string.hpp>

#include <string_view>
#include <vector>

namespace vorlane {

namespace http = boost::beast::http;

std::optional<unsigned> refusedTransferCoding(const http::fields& header, unsigned version, bool parsedAsChunked) {
    auto [first, last] = header.equal_range(http::field::transfer_encoding);
    if (first == last) return std::nullopt;
    // Every field's comma-separated list, in order, empty elements dropped.
    std::vector<std::string_view> codings;
    for (auto f = first; f != last; ++f) {
        std::string_view list = f->value();
        while (!list.empty()) {
            std::size_t comma = list.find(',');
            std::string_view item = list.substr(0, comma);
            list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
            while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
            while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
            if (!item.empty()) codings.push_back(item);
        }
    }
    // The field is present here, so an empty list means it held only blanks or commas. HTTP/1.0 is
    // version 10 and is refused whatever the coding.
    if (version < 11 || codings.empty()) return 400u;
    std::size_t chunked = 0;
    for (std::string_view c : codings) chunked += boost::beast::iequals(c, "chunked");
    bool chunkedLast = boost::beast::iequals(codings.back(), "chunked");
    if ((chunked > 0 && !chunkedLast) || chunked > 1) return 400u;
    // "gzip, chunked" and a lone "gzip" both end here, while "chunked, gzip" already got 400
    // above.
    if (codings.size() > 1 || !chunkedLast) return 501u;
    if (!parsedAsChunked) return 400u;
    return std::nullopt;
}

}  // namespace vorlane
