/*
 * Decides whether a push URL may be posted to and which address to connect to. checkPushEndpoint
 * parses the URL, looks for an allowed prefix, then checks scheme, host and port; without a
 * matching prefix it also resolves the host and puts each address through isPublicAddress. That
 * verdict comes from publicV4 and publicV6, which work on the binary address and not on its
 * spelling. No state is kept between calls.
 */
#include "common/push_endpoint.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <array>
#include <boost/url/parse.hpp>
#include <cstring>

namespace vorlane {

namespace {

constexpr std::size_t kMaxUrl = 1024;

bool inV4(std::uint32_t a, std::uint32_t net, int bits) {
    std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t(0) << (32 - bits);
    return (a & mask) == net;
}

bool publicV4(std::uint32_t a) {
    struct Net {
        std::uint32_t net;
        int bits;
    };
    static constexpr Net kRefused[] = {
        {0x00000000, 8},  {0x0A000000, 8},  {0x64400000, 10}, {0x7F000000, 8},  {0xA9FE0000, 16},
        {0xAC100000, 12}, {0xC0000000, 24}, {0xC0000200, 24}, {0xC0A80000, 16}, {0xC6120000, 15},
        {0xC6336400, 24}, {0xCB007100, 24}, {0xE0000000, 4},  {0xF0000000, 4},
    };
    for (const Net& n : kRefused)
        if (inV4(a, n.net, n.bits)) return false;
    return true;
}

bool publicV6(const std::array<unsigned char, 16>& b) {
    // An IPv4 address written as IPv6 is judged as itself.
    static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(b.data(), kMapped, 12) == 0)
        return publicV4((std::uint32_t(b[12]) << 24) | (b[13] << 16) | (b[14] << 8) | b[15]);
    // Only global unicast (2000::/3), less documentation, Teredo and 6to4,
    // which tunnel to addresses that cannot be judged from here.
    if ((b[0] & 0xE0) != 0x20) return false;
    // 2001:db8::/32, then 2001::/32 and 2002::/16, all of which lie inside 2000::/3.
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8) return false;
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x00 && b[3] == 0x00) return false;
    if (b[0] == 0x20 && b[1] == 0x02) return false;
    return true;
}

// The prefix matches up to a path boundary, so "https://push.example/"
// never admits "https://push.example.evil/".
bool startsWithPrefix(std::string_view url, std::string_view prefix) {
    // An empty prefix would match every URL, and back() needs at least one character.
    if (prefix.empty() || !url.starts_with(prefix)) return false;
    return prefix.back() == '/' || url.size() == prefix.size() || url[prefix.size()] == '/';
}

}  // namespace

bool isPublicAddress(std::string_view numeric) {
    std::string text(numeric);
    in_addr v4{};
    // inet_pton writes network byte order; the table in publicV4 is in host order.
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return publicV4(ntohl(v4.s_addr));
    std::array<unsigned char, 16> v6{};
    if (inet_pton(AF_INET6, text.c_str(), v6.data()) == 1) return publicV6(v6);
    return false;
}

Result<std::vector<std::string>> resolveHost(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // With no socket type set, getaddrinfo may list the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res); rc != 0) return Error{gai_strerror(rc)};
    std::vector<std::string> out;
    for (addrinfo* p = res; p; p = p->ai_next) {
        char buf[INET6_ADDRSTRLEN] = {0};
        const void* where = p->ai_family == AF_INET
                                ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr)
                                : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(p->ai_addr)->sin6_addr);
        if ((p->ai_family == AF_INET || p->ai_family == AF_INET6) && inet_ntop(p->ai_family, where, buf, sizeof buf))
            out.emplace_back(buf);
    }
    freeaddrinfo(res);
    // Success therefore means at least one address, which checkPushEndpoint relies on when it
    // takes the first.
    if (out.empty()) return Error{"no address"};
    return out;
}

Result<PushTarget> checkPushEndpoint(std::string_view url, const std::vector<std::string>& allowedPrefixes,
                                     const HostResolver& resolve) {
    if (url.size() > kMaxUrl) return Error{"push endpoint: longer than 1024 characters"};
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed) return Error{"push endpoint: not a URL"};
    const auto& u = *parsed;
    PushTarget t;
    t.url = std::string(url);
    // Settled before the scheme test because a match both permits http and skips the address test.
    for (const std::string& p : allowedPrefixes)
        if (startsWithPrefix(url, p)) t.allowedByPrefix = true;
    const std::string scheme(u.scheme());
    if (scheme != "https" && !(t.allowedByPrefix && scheme == "http"))
        return Error{"push endpoint: only https:// URLs are accepted"};
    if (u.has_userinfo() || !u.has_authority() || u.host().empty())
        return Error{"push endpoint: a URL with a host and no user name is needed"};
    t.host = std::string(u.encoded_host_address());
    // The host is kept undecoded, so an escape would reach the resolver as literal text.
    if (t.host.find('%') != std::string::npos) return Error{"push endpoint: host not accepted"};
    t.port = u.has_port() ? u.port_number() : (scheme == "https" ? 443 : 80);
    if (t.port == 0) return Error{"push endpoint: bad port"};
    t.origin = scheme + "://" + std::string(u.encoded_host_and_port());
    // An allowed host may be a private one, so it is neither resolved nor pinned.
    if (t.allowedByPrefix) return t;

    const bool literal = u.host_type() == boost::urls::host_type::ipv4 || u.host_type() == boost::urls::host_type::ipv6;
    std::vector<std::string> addresses;
    if (literal) {
        addresses.push_back(t.host);
    } else {
        auto found = resolve(t.host);
        if (!found) return Error{"push endpoint: host not found"};
        addresses = std::move(found).value();
    }
    // Every address must pass: the connection could go to any of them.
    for (const std::string& a : addresses)
        if (!isPublicAddress(a)) return Error{"push endpoint: not a public address"};
    // Pinning the address just judged keeps a later lookup from giving another. A custom resolver
    // must report an error rather than return an empty list, since front() needs an element.
    if (!literal) t.pinnedAddress = addresses.front();
    return t;
}

std::vector<std::string> splitPrefixes(std::string_view setting) {
    std::vector<std::string> out;
    while (!setting.empty()) {
        std::size_t comma = setting.find(',');
        std::string_view one = setting.substr(0, comma);
        // After the last item `setting` becomes empty, which ends the loop.
        setting = comma == std::string_view::npos ? std::string_view() : setting.substr(comma + 1);
        while (!one.empty() && (one.front() == ' ' || one.front() == '\t')) one.remove_prefix(1);
        while (!one.empty() && (one.back() == ' ' || one.back() == '\t')) one.remove_suffix(1);
        // Blank items vanish: "a, ,b" gives two entries.
        if (!one.empty()) out.emplace_back(one);
    }
    return out;
}

}  // namespace vorlane
