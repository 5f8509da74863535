// Which push endpoints the service may POST to: https on public addresses
// only (every address of the name), or an operator's allowed prefix.
#include "common/push_endpoint.hpp"

#include <gtest/gtest.h>

#include <map>

using namespace vorlane;

namespace {

// Names and their addresses; any other name is not found.
HostResolver fakeDns(std::map<std::string, std::vector<std::string>> names, int* asked = nullptr) {
    // The names are copied into the resolver, but the counter is only pointed to, so the caller's
    // int must outlive it.
    return [names, asked](const std::string& host) -> Result<std::vector<std::string>> {
        // Counted before the search, so a lookup that finds nothing counts too.
        if (asked) ++*asked;
        auto it = names.find(host);
        if (it == names.end()) return Error{"not found"};
        return it->second;
    };
}

}  // namespace

TEST(PushEndpoint, ClassifiesAddresses) {
    for (const char* a : {"8.8.8.8", "1.1.1.1", "2606:4700::1111", "::ffff:8.8.8.8", "100.63.255.255"})
        EXPECT_TRUE(isPublicAddress(a)) << a;
    for (const char* a : {"127.0.0.1",
                          "10.1.2.3",
                          "172.16.0.1",
                          "172.31.255.255",
                          "192.168.1.1",
                          "169.254.169.254",
                          "100.64.0.1",
                          "0.0.0.0",
                          "224.0.0.1",
                          "255.255.255.255",
                          "192.0.2.1",
                          "::",
                          "::1",
                          "fe80::1",
                          "fc00::1",
                          "fd12::1",
                          "ff02::1",
                          "::ffff:127.0.0.1",
                          "::ffff:10.0.0.1",
                          "2001:db8::1",
                          "2002:a00:1::",
                          "not an address",
                          ""})
        EXPECT_FALSE(isPublicAddress(a)) << a;
}

TEST(PushEndpoint, AcceptsHttpsOnPublicAddressesAndPinsTheOneChecked) {
    int asked = 0;
    auto dns = fakeDns({{"push.example.net", {"203.0.114.7", "2606:4700::1"}}}, &asked);
    auto t = checkPushEndpoint("https://push.example.net:8443/w/abc?x=1", {}, dns);
    ASSERT_TRUE(t) << t.error().message;
    // The origin keeps the explicit port and drops the path and query.
    EXPECT_EQ(t->origin, "https://push.example.net:8443");
    EXPECT_EQ(t->host, "push.example.net");
    EXPECT_EQ(t->port, 8443u);
    // Both addresses of the name pass, and the first one is pinned. A later lookup could answer
    // differently, so the checked address is handed on with the result.
    EXPECT_EQ(t->pinnedAddress, "203.0.114.7");
    EXPECT_FALSE(t->allowedByPrefix);
    EXPECT_EQ(asked, 1);

    auto literal = checkPushEndpoint("https://[2606:4700::1]/w", {}, dns);
    ASSERT_TRUE(literal) << literal.error().message;
    EXPECT_EQ(literal->origin, "https://[2606:4700::1]");
    // A literal address needs no lookup, so there is nothing to pin.
    EXPECT_EQ(literal->pinnedAddress, "");
}

TEST(PushEndpoint, RefusesWhatCouldReachThisNetwork) {
    int asked = 0;
    // The mixed name has one public and one loopback address: a single bad address is enough to
    // refuse the name, whichever comes first in the answer.
    auto dns = fakeDns({{"push.example.net", {"203.0.114.7"}},
                        {"inside.example.net", {"10.0.0.5"}},
                        {"mixed.example.net", {"203.0.114.7", "127.0.0.1"}},
                        {"localhost", {"127.0.0.1", "::1"}}},
                       &asked);
    struct Case {
        const char* url;
        bool resolves;  // whether a lookup is worth making for it
    } cases[] = {
        {"http://push.example.net/w", false},
        {"ftp://push.example.net/w", false},
        {"https://user:pw@push.example.net/w", false},
        {"https:///w", false},
        {"not a url", false},
        {"https://127.0.0.1/w", false},
        {"https://[::1]/w", false},
        {"https://169.254.169.254/latest", false},
        {"https://[::ffff:192.168.0.1]/w", false},
        {"https://inside.example.net/w", true},
        {"https://mixed.example.net/w", true},
        {"https://localhost/w", true},
        {"https://nowhere.example.net/w", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // The counter runs on over all the cases, so each one looks at its own difference. URLs
        // wrong in scheme, user info or literal address must be refused without a lookup.
        const int before = asked;
        auto t = checkPushEndpoint(c.url, {}, dns);
        EXPECT_FALSE(t);
        if (!t) {
            EXPECT_TRUE(t.error().message.starts_with("push endpoint: ")) << t.error().message;
        }
        EXPECT_EQ(asked - before, c.resolves ? 1 : 0);
    }
    // This name resolves to a public address, so what refuses the URL is its length: 25 characters
    // of prefix and 1100 of path.
    EXPECT_FALSE(checkPushEndpoint("https://push.example.net/" + std::string(1100, 'a'), {}, dns));
}

TEST(PushEndpoint, AllowedPrefixesAdmitWhatTheyNameUpToAPathBoundary) {
    // This resolver knows no names, so push.internal can pass below only if a matching prefix
    // skips the lookup. The prefix also admits plain http and a loopback address.
    auto dns = fakeDns({});
    // Spaces around each entry are trimmed, but a trailing slash is kept.
    const std::vector<std::string> allow = splitPrefixes(" http://127.0.0.1:9000 , https://push.internal/ ");
    ASSERT_EQ(allow, (std::vector<std::string>{"http://127.0.0.1:9000", "https://push.internal/"}));
    for (const char* ok : {"http://127.0.0.1:9000/s/1", "https://push.internal/s/1"}) {
        auto t = checkPushEndpoint(ok, allow, dns);
        ASSERT_TRUE(t) << ok << ": " << t.error().message;
        EXPECT_TRUE(t->allowedByPrefix);
        EXPECT_EQ(t->pinnedAddress, "");
    }
    // The first two begin with the text of an allowed prefix, but the next character is 1 or a dot
    // and not a slash, so a plain starts-with test would wrongly let them in.
    for (const char* refused : {"http://127.0.0.1:90001/s", "http://127.0.0.1:9000.evil/s", "http://127.0.0.1:9001/s",
                                "https://push.internal.evil/s"})
        EXPECT_FALSE(checkPushEndpoint(refused, allow, dns)) << refused;
}
