#pragma once
// Whether the service may POST to a push endpoint a client handed it. The
// endpoint is outside input that could point into the service's own
// network, so only https:// URLs whose host resolves to public addresses
// alone pass, unless the URL starts with one of the operator's allowed
// prefixes. The check runs at subscription and again before each send, and
// the send goes to the address checked, never to a second lookup's.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace vorlane {

struct PushTarget {
    std::string url;
    std::string origin;  // scheme://host[:port], the VAPID audience
    std::string host;    // as in the URL, without brackets
    unsigned port = 0;
    // The address to connect to ("" for an allowed prefix or an IP literal:
    // nothing to pin then).
    std::string pinnedAddress;
    bool allowedByPrefix = false;
};

// Numeric addresses of a host name, or why there are none.
using HostResolver = std::function<Result<std::vector<std::string>>(const std::string& host)>;
Result<std::vector<std::string>> resolveHost(const std::string& host);

// Public unicast: not loopback, private, shared, link-local, multicast,
// unspecified, documentation or otherwise reserved. False for a text that
// is no address.
bool isPublicAddress(std::string_view numeric);

// Refusals read as a short sentence for the client ("push endpoint: ...").
Result<PushTarget> checkPushEndpoint(std::string_view url, const std::vector<std::string>& allowedPrefixes,
                                     const HostResolver& resolve = resolveHost);

// "a, b ,c" -> {"a","b","c"}: the VORLANE_PUSH_ALLOW setting.
std::vector<std::string> splitPrefixes(std::string_view setting);

}  // namespace vorlane
