#include "domain/alert_request.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cmath>

#include "common/base64url.hpp"

namespace vorlane {

namespace json = boost::json;

namespace {

constexpr std::size_t kMaxAddress = 512;

const json::value* member(const json::object& o, std::string_view key) {
    auto it = o.find(key);
    return it == o.end() ? nullptr : &it->value();
}

const json::object* objectAt(const json::object& o, std::string_view key) {
    const json::value* v = member(o, key);
    return v ? v->if_object() : nullptr;
}

const json::string* stringAt(const json::object& o, std::string_view key) {
    const json::value* v = member(o, key);
    return v ? v->if_string() : nullptr;
}

Result<std::string> keyBytes(const json::object& keys, std::string_view name, std::size_t size) {
    const json::string* s = stringAt(keys, name);
    if (!s) return Error{"subscription.keys." + std::string(name) + " is missing"};
    auto bytes = decodeBase64Url(*s);
    if (!bytes || bytes->size() != size)
        return Error{"subscription.keys." + std::string(name) + " must be " + std::to_string(size) +
                     " bytes in base64url"};
    return std::move(*bytes);
}

}  // namespace

Result<AlertRequest> parseAlertRequest(std::string_view body) {
    if (body.size() > kMaxAlertBody) return Error{"body over 4096 bytes"};
    json::parse_options opt;
    opt.max_depth = 8;
    std::error_code ec;
    json::value doc = json::parse(body, ec, {}, opt);
    if (ec) return Error{"body is not JSON"};
    const json::object* root = doc.if_object();
    if (!root) return Error{"body must be a JSON object"};
    const json::object* sub = objectAt(*root, "subscription");
    const json::object* alert = objectAt(*root, "alert");
    if (!sub) return Error{"subscription is missing"};
    if (!alert) return Error{"alert is missing"};

    AlertRequest r;
    const json::string* endpoint = stringAt(*sub, "endpoint");
    if (!endpoint || endpoint->empty()) return Error{"subscription.endpoint is missing"};
    r.endpoint = std::string(*endpoint);
    const json::object* keys = objectAt(*sub, "keys");
    if (!keys) return Error{"subscription.keys is missing"};
    auto p256dh = keyBytes(*keys, "p256dh", 65);
    if (!p256dh) return p256dh.error();
    if (p256dh.value()[0] != '\x04') return Error{"subscription.keys.p256dh must be an uncompressed point"};
    auto auth = keyBytes(*keys, "auth", 16);
    if (!auth) return auth.error();
    r.p256dh = std::move(p256dh).value();
    r.auth = std::move(auth).value();

    const json::string* address = stringAt(*alert, "address");
    if (!address || address->empty() || address->size() > kMaxAddress) return Error{"alert.address is missing"};
    r.address = std::string(*address);
    const json::string* fuel = stringAt(*alert, "fuel");
    auto f = fuel ? parseFuel(*fuel) : std::nullopt;
    if (!f) return Error{"alert.fuel must be regular, super or diesel"};
    r.fuel = *f;
    const json::value* below = member(*alert, "below");
    if (!below || !below->is_number()) return Error{"alert.below must be a number"};
    std::error_code nec;
    r.below = below->to_number<double>(nec);
    if (nec || !std::isfinite(r.below) || r.below < kMinBelow || r.below > kMaxBelow)
        return Error{"alert.below must be between 50 and 400"};
    return r;
}

}  // namespace vorlane
