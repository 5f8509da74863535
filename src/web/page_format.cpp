/*
 * Decides how prices read on a page and whether htmx sent the request.
 */
#include "web/page_format.hpp"

#include <cstdio>

namespace vorlane {

bool isHTMX(const Request& req) {
    auto v = req.header("HX-Request");
    return v && *v == "true";
}

std::string fmtPrice(double price) {
    // Written as a negation so that NaN gives the dash too.
    if (!(price > 0)) return "—";
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%.1f", price);
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string fmtPriceCents(double price) {
    std::string s = fmtPrice(price);
    if (s != "—") s += "¢";
    return s;
}

}  // namespace vorlane
