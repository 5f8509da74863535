// Request paths and query strings from the wire, arbitrary bytes included.
// Input: path, a NUL byte, query, a NUL byte, key (missing parts are empty).
#include <boost/url/parse.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/message.hpp"
#include "http/router.hpp"

using namespace vorlane;

namespace {

// Splits one input into a path, a query and a key, then checks path cleaning on its own, route
// selection with its redirect, and query decoding. Each check is a property that must hold for
// arbitrary bytes; a broken one prints the input with the result and aborts, so the fuzzer keeps
// the case. The route check takes cleanPath as its measure of a clean path, so cleanPath is tested
// before it.
[[noreturn]] void fail(const char* what, std::string_view in, std::string_view out = {}) {
    std::fprintf(stderr, "%s: \"%.*s\" -> \"%.*s\"\n", what, static_cast<int>(in.size()), in.data(),
                 static_cast<int>(out.size()), out.data());
    std::abort();
}

// Without a NUL, substr(0, npos) takes all that is left and rest becomes empty, so later calls
// give empty parts. "a", NUL, "b" yields "a", "b" and then "".
std::string_view nextPart(std::string_view& rest) {
    std::size_t nul = rest.find('\0');
    std::string_view part = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    return part;
}

// Built on the first call and kept for the life of the process, so later runs share it.
const Router& router() {
    static const Router r = [] {
        Router x;
        x.handle("/map", [](const Request&) { return Response{}; });
        x.handle("/api/stations", [](const Request&) { return Response{}; });
        // With a fallback an unknown path still has a route, so checkSelect can read a null route
        // as a redirect.
        x.fallback([](const Request&) { return Response{}; });
        return x;
    }();
    return r;
}

void checkPath(std::string_view path) {
    std::string clean = cleanPath(path);
    if (clean.empty() || clean.front() != '/') fail("cleanPath does not start with '/'", path, clean);
    if (cleanPath(clean) != clean) fail("cleanPath is not idempotent", path, clean);
    if (clean.find("//") != std::string::npos) fail("cleanPath left a doubled slash", path, clean);
    // The one extra byte is for a leading '/' that has to be added, as when "a" becomes "/a".
    if (clean.size() > path.size() + 1) fail("cleanPath grew the path", path, clean);
}

void checkSelect(std::string_view rawPath, std::string_view query) {
    // The server hands the router decoded paths of origin-form targets.
    std::string path = "/" + std::string(rawPath);
    Request req;
    req.method = "GET";
    req.path = path;
    req.query = std::string(query);
    Response redirect;
    const Route* route = router().select(req, redirect);
    std::string clean = cleanPath(path);
    if (route) {
        if (clean != path) fail("unclean path routed", path);
        return;
    }
    if (clean == path) fail("clean path redirected", path);
    if (redirect.status != 301) fail("redirect is not a 301", path);
    auto location = redirect.header("Location");
    if (!location) fail("redirect without Location", path);
    // The query goes back as the client sent it; the path must be a valid
    // origin-form path that decodes to the clean one.
    std::string_view loc = *location;
    std::string_view locPath = loc.substr(0, loc.find('?'));
    // With an empty query the path must fill the whole Location, so even a bare trailing '?'
    // fails.
    if (query.empty() ? locPath.size() != loc.size() : loc.substr(locPath.size()) != "?" + std::string(query))
        fail("redirect does not keep the query", path, loc);
    auto parsed = boost::urls::parse_origin_form(locPath);
    if (!parsed || parsed->has_query()) fail("redirect Location path is not a valid target", path, loc);
    if (std::string(parsed->path()) != clean) fail("redirect Location leads elsewhere", path, loc);
    // Following the redirect must reach a handler, not another redirect.
    Request next;
    next.path = parsed->path();
    Response again;
    if (!router().select(next, again)) fail("redirect leads to another redirect", path, *location);
}

void checkQuery(std::string_view query, std::string_view key) {
    auto decoded = decodeQueryComponent(query);
    bool plain = query.find_first_of("%+") == std::string_view::npos;
    if (plain && (!decoded || *decoded != query)) fail("plain text changed by decoding", query);
    if (decoded && decoded->size() > query.size()) fail("decoding grew the text", query, *decoded);

    Request req;
    req.query = std::string(query);
    std::string value = req.queryValue(key);
    if (value.size() > query.size()) fail("query value longer than the query", query, value);
    // A query made of this one pair alone must give the value back.
    if (decoded && key.find_first_of("%+&=;") == std::string_view::npos) {
        Request one;
        one.query = std::string(key) + "=" + std::string(query);
        // '&' or ';' in the value may end the pair early, so the comparison is left out for such
        // queries.
        if (query.find_first_of("&;") == std::string_view::npos && one.queryValue(key) != *decoded)
            fail("single pair does not give its value back", one.query, one.queryValue(key));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::string_view path = nextPart(rest);
    std::string_view query = nextPart(rest);
    std::string_view key = nextPart(rest);
    checkPath(path);
    checkSelect(path, query);
    checkQuery(query, key);
    // The path bytes serve as a second query with the query as key, so one input exercises the
    // decoder twice.
    checkQuery(path, query);
    return 0;
}
