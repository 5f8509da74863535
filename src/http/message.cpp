/*
 * Finds and edits headers and query values by walking their lists in order, so the first usable
 * match wins. queryValue decodes both halves of a pair with decodeQueryComponent, which gives keys
 * and values the same escape rules.
 */
#include "http/message.hpp"

#include <boost/url/pct_string_view.hpp>

#include "common/text.hpp"

namespace vorlane {

std::optional<std::string_view> Request::header(std::string_view name) const {
    // The view points into the stored header string, so it must not be kept beyond a change to
    // headers.
    for (const auto& [k, v] : headers)
        if (equalsIgnoreCase(k, name)) return std::string_view(v);
    return std::nullopt;
}

std::optional<std::string> decodeQueryComponent(std::string_view raw) {
    // Boost.URL checks the escapes; '+' means a space in a query.
    auto checked = boost::urls::make_pct_string_view(raw);
    if (!checked) return std::nullopt;
    boost::urls::encoding_opts opts;
    opts.space_as_plus = true;
    std::string out;
    out.reserve(checked->decoded_size());
    checked->decode(opts, boost::urls::string_token::assign_to(out));
    return out;
}

std::string Request::queryValue(std::string_view key) const {
    std::string_view rest = query;
    while (!rest.empty()) {
        std::size_t amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        // A raw ';' drops the whole pair, so "a=1;b=2&c=3" yields only c; an escaped %3B passes,
        // as decoding comes later.
        if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
        std::size_t eq = pair.find('=');
        auto k = decodeQueryComponent(pair.substr(0, eq));
        if (!k || *k != key) continue;
        auto v = decodeQueryComponent(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        // The search goes on past a bad value: "a=%zz&a=1" gives "1".
        if (!v) continue;
        return *v;
    }
    return {};
}

void Response::setHeader(std::string name, std::string value) {
    // Only the first match is replaced, keeping its place and its name's spelling.
    for (auto& [k, v] : headers) {
        if (equalsIgnoreCase(k, name)) {
            v = std::move(value);
            return;
        }
    }
    headers.emplace_back(std::move(name), std::move(value));
}

std::optional<std::string_view> Response::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (equalsIgnoreCase(k, name)) return std::string_view(v);
    return std::nullopt;
}

}  // namespace vorlane
