#include "http/router.hpp"

#include <boost/url/url.hpp>
#include <vector>

#include "http/reply.hpp"

std::string cleanPath(std::string_view p) {
    if (p.empty()) return "/";
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < p.size()) {
        std::size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        std::string_view seg = p.substr(i, j - i);
        if (seg.empty() || seg == ".") {
        } else if (seg == "..") {
            if (!parts.empty()) parts.pop_back();
        } else {
            parts.push_back(seg);
        }
        i = j + 1;
    }
    std::string out;
    out.reserve(p.size() + 1);
    for (std::string_view seg : parts) out.append("/").append(seg);
    if (out.empty()) return "/";
    if (p.back() == '/') out.push_back('/');
    return out;
}

void Router::handle(std::string path, Handler h, Runs runs) {
    exact_[std::move(path)] = Route{std::move(h), runs};
}

void Router::fallback(Handler h, Runs runs) { fallback_ = Route{std::move(h), runs}; }

const Route* Router::select(const Request& req, Response& redirectOut) const {
    std::string clean = cleanPath(req.path);
    if (clean != req.path) {
        boost::urls::url u;
        u.set_path(clean);
        if (!req.query.empty())
            if (auto q = boost::urls::make_pct_string_view(req.query)) u.set_encoded_query(*q);
        redirectOut = redirect(301, std::string(u.buffer()));
        return nullptr;
    }
    auto it = exact_.find(req.path);
    return it != exact_.end() ? &it->second : &fallback_;
}
