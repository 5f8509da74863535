/*
 * Answers the HTTP requests that list, create and delete price alerts, and hands out the public
 * push key. There are no accounts: a random bearer token stands for the owner of a list of alerts,
 * and the store is given only its hash. The alert handlers check that the service is available,
 * then the method, and for a change then require JSON from the site's own origin. A creation also
 * takes one unit from a limit per client address, which is given back if the request is refused
 * later or the store fails.
 */
#include "web/alerts_api.hpp"

#include "common/base64url.hpp"
#include "common/digest.hpp"
#include "common/json_writer.hpp"
#include "common/log.hpp"
#include "common/p256.hpp"
#include "common/push_endpoint.hpp"
#include "common/text.hpp"
#include "common/timefmt.hpp"
#include "domain/alert_request.hpp"
#include "domain/station_rank.hpp"
#include "http/reply.hpp"

namespace vorlane {

namespace {

constexpr std::string_view kPrefix = "/api/alerts/";
// Incoming ids and tokens must decode to exactly this length, so changing it would turn away those
// already handed out.
constexpr std::size_t kIdBytes = 16;  // 128 bits, ids and tokens alike

// These answers can carry a token or one person's alerts, so no cache may keep them.
Response privateAnswer(Response r) {
    r.setHeader("Cache-Control", "no-store");
    return r;
}

Response refuse(unsigned status, std::string_view message) { return privateAnswer(textError(status, message)); }

// A missing token, an unknown one and an unknown id all get this same answer, so the caller cannot
// tell which it was.
Response notFound() { return refuse(404, "no such alert"); }

std::string_view trim(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
}

// Decides whether the X-Forwarded headers count at all. The last form is an IPv4 loopback address
// seen through an IPv6 socket.
bool isLoopback(std::string_view peer) {
    return peer.starts_with("127.") || peer == "::1" || peer.starts_with("::ffff:127.");
}

// The scheme this request reached the service by: a proxy on this
// machine says so in X-Forwarded-Proto, anyone else spoke plain HTTP here.
std::string ownOrigin(const Request& req) {
    std::string scheme = "http";
    if (isLoopback(req.peer))
        if (auto proto = req.header("X-Forwarded-Proto"); proto && equalsIgnoreCase(trim(*proto), "https"))
            scheme = "https";
    auto host = req.header("Host");
    // Without a Host the origin is empty, which refusedStateChange treats as a refusal.
    return host ? scheme + "://" + std::string(trim(*host)) : std::string();
}

// Same-origin JSON only: a form or a page elsewhere cannot send either.
std::optional<Response> refusedStateChange(const Request& req) {
    auto type = req.header("Content-Type");
    // Parameters are cut off first, so "application/json; charset=utf-8" passes as
    // "application/json".
    std::string_view media = type ? trim(type->substr(0, type->find(';'))) : std::string_view();
    if (!equalsIgnoreCase(media, "application/json")) return refuse(403, "Content-Type must be application/json");
    auto origin = req.header("Origin");
    const std::string own = ownOrigin(req);
    // A missing Origin is refused as well, so a client that is not a browser has to send the
    // header itself.
    if (!origin || own.empty() || !equalsIgnoreCase(trim(*origin), own))
        return refuse(403, "Origin must be this site's own");
    return std::nullopt;
}

std::optional<std::string> bearerToken(const Request& req) {
    auto auth = req.header("Authorization");
    if (!auth) return std::nullopt;
    std::string_view v = trim(*auth);
    // "Bearer " is 7 characters long, so anything of that length or less holds no token.
    if (v.size() <= 7 || !equalsIgnoreCase(v.substr(0, 7), "Bearer ")) return std::nullopt;
    std::string_view token = trim(v.substr(7));
    auto raw = decodeBase64Url(token);
    // A malformed token counts as none: listing and deleting then answer 404, while a creation
    // goes on and hands out a new token.
    if (!raw || raw->size() != kIdBytes) return std::nullopt;
    return std::string(token);
}

// The hash is taken over the token's text, not its decoded bytes, here and at creation alike;
// mixing the two would make stored hashes unmatchable.
std::string tokenHash(std::string_view token) {
    Sha256 h = sha256(token);
    return base64Url(h.data(), h.size());
}

Result<std::string> newId() {
    auto raw = randomBytes(kIdBytes);
    if (!raw) return raw.error();
    return encodeBase64Url(raw.value());
}

// The detail goes to the log only; the client gets a general message.
Response storeFailed(const Error& e) {
    logLine("alerts: " + e.message);
    return refuse(503, "alerts are unavailable for a moment");
}

Response listAlertsAnswer(const Request& req, const AlertApiInputs& in) {
    auto token = bearerToken(req);
    if (!token) return notFound();
    auto listed = listAlerts(in.db, tokenHash(*token));
    if (!listed) return storeFailed(listed.error());
    // Two levels are checked: the Result fails when the store does, while the empty optional
    // inside it means there is no list for this token.
    if (!listed->has_value()) return notFound();
    std::string out;
    JsonWriter w(out);
    w.beginObject();
    w.key("alerts");
    w.beginArray();
    for (const StoredAlert& a : **listed) {
        w.beginObject();
        w.key("id");
        w.string(a.id);
        w.key("address");
        w.string(a.address);
        w.key("fuel");
        w.string(fuelKey(a.fuel));
        w.key("below");
        w.number(a.below);
        w.key("createdAt");
        w.string(a.createdAt);
        // An alert whose station has left the live list is still listed, with null for name and
        // price. A price of 0 or less is written as null too.
        const Station* st = in.live ? findLiveStation(*in.live->response, a.address) : nullptr;
        w.key("name");
        if (st)
            w.string(st->Name);
        else
            w.null();
        w.key("price");
        if (st && priceFor(*st, a.fuel) > 0)
            w.number(priceFor(*st, a.fuel));
        else
            w.null();
        w.endObject();
    }
    w.endArray();
    w.endObject();
    return privateAnswer(jsonReply(std::move(out)));
}

Response createAlertAnswer(const Request& req, const AlertApiInputs& in) {
    // This check and the size check come before the limit, so requests refused by them use up no
    // creation.
    if (auto refused = refusedStateChange(req)) return *refused;
    if (req.body.size() > kMaxAlertBody) return refuse(413, "body over 4096 bytes");
    const std::string client = clientAddress(req);
    const auto now = CreationLimit::Clock::now();
    // A value means the limit is reached and tells how many seconds to wait; otherwise one
    // creation has now been taken.
    if (auto wait = in.creations.take(client, now)) {
        Response r = refuse(429, "at most 30 alerts an hour from one address");
        r.setHeader("Retry-After", std::to_string(wait->count()));
        return r;
    }
    // From here every refusal gives the creation back.
    auto refuseTaken = [&](unsigned status, std::string_view message) {
        in.creations.giveBack(client);
        return refuse(status, message);
    };
    auto parsed = parseAlertRequest(req.body);
    if (!parsed) return refuseTaken(400, parsed.error().message);
    const AlertRequest& a = parsed.value();
    if (!in.live || !in.live->response) return refuseTaken(503, "the station list is not loaded yet");
    if (!findLiveStation(*in.live->response, a.address))
        return refuseTaken(400, "alert.address is not a station of the live list");
    if (!p256FromPublic(a.p256dh)) return refuseTaken(400, "subscription.keys.p256dh is not a P-256 point");
    // Last, as it may resolve a name: nothing is looked up for a request
    // refused on its form.
    auto target = checkPushEndpoint(a.endpoint, in.allowedPrefixes, in.resolve);
    if (!target) return refuseTaken(400, target.error().message);

    auto id = newId();
    // A new token is made even when the request brought one, because only the outcome of
    // createAlert tells which of the two applies.
    auto token = newId();
    if (!id || !token) return refuseTaken(503, "alerts are unavailable for a moment");
    NewAlert n;
    n.id = id.value();
    n.tokenHash = tokenHash(token.value());
    auto given = bearerToken(req);
    if (given) n.givenTokenHash = tokenHash(*given);
    n.endpoint = a.endpoint;
    // The keys are encoded again from their decoded bytes, so the store gets one uniform spelling
    // whatever the client sent.
    n.p256dh = encodeBase64Url(a.p256dh);
    n.auth = encodeBase64Url(a.auth);
    n.address = a.address;
    n.fuel = a.fuel;
    n.below = a.below;
    n.createdAt = nowUtc();
    auto made = createAlert(in.db, n, in.limits);
    if (!made) {
        // storeFailed builds its own answer without refuseTaken, so the creation has to be given
        // back by hand.
        in.creations.giveBack(client);
        return storeFailed(made.error());
    }
    switch (made.value()) {
        case CreateOutcome::subscriptionFull: return refuseTaken(429, "at most 20 alerts a subscription");
        case CreateOutcome::serviceFull: return refuseTaken(503, "the service holds as many alerts as it can");
        case CreateOutcome::created:
        case CreateOutcome::addedToGiven: break;
    }
    // The running count is optional and moves only after the store has accepted the alert;
    // handleAlertById takes one off in the same way.
    if (in.stored) in.stored->fetch_add(1);
    std::string out;
    JsonWriter w(out);
    w.beginObject();
    w.key("id");
    w.string(n.id);
    w.key("token");
    // When the alert joined the list of the token sent along, that token is returned and the new
    // one is dropped. Otherwise this answer is where the client learns its token, which cannot be
    // recovered from the hash kept in the store.
    w.string(made.value() == CreateOutcome::addedToGiven ? *given : token.value());
    w.endObject();
    Response r = privateAnswer(jsonReply(std::move(out)));
    r.status = 201;
    return r;
}

Response methodNotAllowed(std::string allow) {
    Response r = refuse(405, "method not allowed");
    r.setHeader("Allow", std::move(allow));
    return r;
}

}  // namespace

// The key for the creation limit. Behind a proxy on this machine every peer would look the same,
// so the forwarded address is used instead.
std::string clientAddress(const Request& req) {
    if (isLoopback(req.peer))
        if (auto fwd = req.header("X-Forwarded-For")) {
            std::string_view v = *fwd;
            std::size_t comma = v.rfind(',');
            // The last entry is the one added by the nearest proxy, while earlier ones may come
            // from the client: "a, b" gives "b".
            std::string_view last = trim(comma == std::string_view::npos ? v : v.substr(comma + 1));
            // An empty entry or one over 64 characters falls back to the peer, which also bounds
            // the length of a key taken from the header.
            if (!last.empty() && last.size() <= 64) return std::string(last);
        }
    return req.peer;
}

Response handlePushKey(const Request& req, const std::string& publicKey) {
    (void)req;
    if (publicKey.empty()) return refuse(503, "alerts are unavailable");
    std::string out;
    JsonWriter w(out);
    w.beginObject();
    w.key("publicKey");
    w.string(publicKey);
    w.endObject();
    // The key is the same for every caller, so this answer does not go through privateAnswer as
    // the alert answers do.
    return jsonReply(std::move(out));
}

Response handleAlerts(const Request& req, const AlertApiInputs& in) {
    if (!in.available) return refuse(503, "alerts are unavailable");
    if (req.method == "GET" || req.method == "HEAD") return listAlertsAnswer(req, in);
    if (req.method == "POST") return createAlertAnswer(req, in);
    return methodNotAllowed("GET, HEAD, POST");
}

Response handleAlertById(const Request& req, const AlertApiInputs& in) {
    if (!in.available) return refuse(503, "alerts are unavailable");
    if (req.method != "DELETE") return methodNotAllowed("DELETE");
    if (auto refused = refusedStateChange(req)) return *refused;
    // The path must begin with kPrefix, which the routing has to ensure: on a shorter path substr
    // throws.
    std::string_view id = std::string_view(req.path).substr(kPrefix.size());
    auto raw = decodeBase64Url(id);
    auto token = bearerToken(req);
    // The id is decoded only to check its form; the store is asked with the text as it came.
    if (!raw || raw->size() != kIdBytes || !token) return notFound();
    auto gone = deleteAlert(in.db, tokenHash(*token), std::string(id));
    if (!gone) return storeFailed(gone.error());
    // Token hash and id are passed together, and when nothing was deleted the count below must
    // stay as it is.
    if (!gone.value()) return notFound();
    if (in.stored) in.stored->fetch_sub(1);
    Response r;
    r.status = 204;
    return privateAnswer(std::move(r));
}

}  // namespace vorlane
