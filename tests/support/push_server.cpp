/*
 * Plays a push service over plain HTTP. The listener hands each connection to serve(), which reads
 * one request, has open() decrypt it and check its VAPID token, records the result and sends the
 * reply queued for the path, or else the default. Test and connection threads share the state
 * under mu_; cv_ wakes both tests waiting for messages and replies being held. Subscribers and the
 * expected key must be set before a message arrives, since it is judged on arrival.
 */
#include "support/push_server.hpp"

#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <stdexcept>

#include "common/base64url.hpp"
#include "common/push_crypto.hpp"

namespace vorlane {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

PushServer::PushServer() {
    // listener_ is the last member declared, so all that serve() uses is built before the first
    // connection.
    listener_.start([this](int fd) { serve(fd); });
}

PushServer::~PushServer() {
    {
        // Held replies wait on cv_ and listener_.stop() joins their threads, so the flag and the
        // wake-up must come first; otherwise an unreleased reply would block the join forever.
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    listener_.stop();
}

std::string PushServer::origin() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }

PushSubscriber PushServer::subscriber(const std::string& path) {
    PushSubscriber s;
    auto key = generateP256();
    auto secret = randomBytes(16);
    if (!key || !secret) throw std::runtime_error("push server: no key");
    s.endpoint = origin() + path;
    s.key = key.value();
    s.authBytes = secret.value();
    s.p256dh = encodeBase64Url(p256PublicBytes(s.key));
    s.auth = encodeBase64Url(s.authBytes);
    std::lock_guard lock(mu_);
    // A second call for the same path replaces the keys, and messages encrypted to the earlier
    // ones no longer decrypt.
    subscribers_[path] = s;
    return s;
}

void PushServer::expectVapidKey(std::string publicKey) {
    std::lock_guard lock(mu_);
    vapidKey_ = std::move(publicKey);
}

void PushServer::reply(const std::string& path, std::vector<PushReply> replies) {
    std::lock_guard lock(mu_);
    auto& q = replies_[path];
    for (PushReply& r : replies) q.push_back(std::move(r));
}

void PushServer::replyByDefault(PushReply reply) {
    std::lock_guard lock(mu_);
    byDefault_ = std::move(reply);
}

void PushServer::release() {
    {
        std::lock_guard lock(mu_);
        // Stays set, so replies marked hold that come later go out at once.
        released_ = true;
    }
    cv_.notify_all();
}

std::vector<ReceivedPush> PushServer::messages() const {
    std::lock_guard lock(mu_);
    return messages_;
}

bool PushServer::waitForMessages(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    // n is the total since the server started, not the number that arrive after this call.
    return cv_.wait_for(lock, timeout, [&] { return messages_.size() >= n; });
}

std::size_t PushServer::connections() const { return listener_.accepted(); }

// Builds the record of one message. Decryption and the VAPID check are independent: a body that
// does not decrypt still has its token checked. The first failing check sets vapidProblem and
// returns with vapidValid still false.
ReceivedPush PushServer::open(const std::string& path, const std::map<std::string, std::string>& headers,
                              const std::string& body) {
    ReceivedPush m;
    m.path = path;
    m.headers = headers;
    m.at = std::chrono::steady_clock::now();
    PushSubscriber sub;
    std::string expectedKey;
    {
        // Copies what is needed under the lock, so the crypto and parsing below do not hold up
        // other connections.
        std::lock_guard lock(mu_);
        auto it = subscribers_.find(path);
        if (it != subscribers_.end()) sub = it->second;
        expectedKey = vapidKey_;
    }
    if (sub.key.get()) {
        auto plain = decryptPushMessage(body, sub.key, sub.authBytes);
        if (plain)
            m.plaintext = plain.value();
        else
            m.decryptError = plain.error().message;
    } else {
        m.decryptError = "no subscriber at " + path;
    }

    // "vapid t=<header.claims.signature>, k=<key>"
    auto auth = headers.find("authorization");
    std::string v = auth == headers.end() ? "" : auth->second;
    std::size_t t = v.find("t="), k = v.find("k=");
    if (!v.starts_with("vapid ") || t == std::string::npos || k == std::string::npos) {
        m.vapidProblem = "no vapid header";
        return m;
    }
    // In "vapid t=A.B.C, k=K" t is 6 and the comma is at 13, so this takes 5 characters from index
    // 8: "A.B.C". The key runs to the end of the header.
    std::string jwt = v.substr(t + 2, v.find(',', t) - t - 2);
    std::string key = v.substr(k + 2);
    if (key != expectedKey) {
        m.vapidProblem = "k is not the service's key";
        return m;
    }
    // For "A.B.C" d1 is 1 and d2 is 3. The signature covers "A.B", the still encoded text before
    // the last dot.
    std::size_t d1 = jwt.find('.'), d2 = jwt.rfind('.');
    auto pub = p256FromPublic(decodeBase64Url(key).value_or(""));
    auto sig = decodeBase64Url(jwt.substr(d2 + 1));
    auto claimsText = decodeBase64Url(jwt.substr(d1 + 1, d2 - d1 - 1));
    auto headText = decodeBase64Url(jwt.substr(0, d1));
    if (!pub || !sig || !claimsText || !headText || !verifyEs256(pub.value(), jwt.substr(0, d2), *sig)) {
        m.vapidProblem = "signature does not verify";
        return m;
    }
    std::error_code ec;
    auto head = boost::json::parse(*headText, ec);
    auto claims = boost::json::parse(*claimsText, ec);
    // The second parse overwrites ec; a header that failed to parse is null and is caught by
    // is_object().
    if (ec || !claims.is_object() || !head.is_object() || head.as_object()["alg"] != "ES256") {
        m.vapidProblem = "bad JWT";
        return m;
    }
    // On this mutable object [] adds a null for a missing name, so the type checks below also
    // catch absent claims.
    auto& c = claims.as_object();
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (!c["aud"].is_string() || c["aud"].as_string() != origin()) {
        m.vapidProblem = "aud is not the push service's origin";
        return m;
    }
    // Both times are in seconds: with now at 1000, values from 1001 to 44200 pass.
    if (!c["exp"].is_int64() || c["exp"].as_int64() <= now || c["exp"].as_int64() > now + 12 * 3600) {
        m.vapidProblem = "exp not within 12 hours";
        return m;
    }
    if (!c["sub"].is_string()) {
        m.vapidProblem = "no sub";
        return m;
    }
    m.expiresAt = c["exp"].as_int64();
    m.subject = std::string(c["sub"].as_string());
    m.vapidValid = true;
    return m;
}

void PushServer::serve(int fd) {
    asio::io_context io;
    asio::ip::tcp::socket sock(io);
    beast::error_code ec;
    // Once assigned, the socket owns the descriptor and closes it on return; only a failed assign
    // leaves that to the code here.
    sock.assign(asio::ip::tcp::v4(), fd, ec);
    if (ec) {
        ::close(fd);
        return;
    }
    beast::flat_buffer buf;
    http::request<http::string_body> req;
    http::read(sock, buf, req, ec);
    // An unreadable request leaves no record and uses up no queued reply.
    if (ec) return;
    std::map<std::string, std::string> headers;
    for (const auto& f : req) headers[lower(std::string(f.name_string()))] = std::string(f.value());
    const std::string path(req.target());
    ReceivedPush m = open(path, headers, req.body());
    PushReply r;
    {
        // Taking the reply and storing the message under one lock makes a path's replies follow
        // the order of its recorded messages.
        std::unique_lock lock(mu_);
        r = byDefault_;
        auto& q = replies_[path];
        if (!q.empty()) {
            r = q.front();
            q.pop_front();
        }
        // Set before the record is stored, because a test may read it while the reply is still
        // held.
        m.answered = r.raw.empty() && !r.reset ? r.status : 0;
        messages_.push_back(std::move(m));
        cv_.notify_all();
        // Waiting releases mu_, so other connections and messages() carry on meanwhile.
        if (r.hold) cv_.wait(lock, [this] { return released_ || stop_; });
    }
    if (r.reset) {
        // Linger with a zero timeout makes close() send a reset instead of an orderly end.
        sock.set_option(asio::socket_base::linger(true, 0), ec);
        sock.close(ec);
        return;
    }
    if (!r.raw.empty()) {
        asio::write(sock, asio::buffer(r.raw), ec);
        sock.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        return;
    }
    http::response<http::string_body> res{static_cast<http::status>(r.status), 11};
    if (!r.retryAfter.empty()) res.set(http::field::retry_after, r.retryAfter);
    res.set(http::field::connection, "close");
    res.prepare_payload();
    http::write(sock, res, ec);
    sock.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
}

}  // namespace vorlane
