#pragma once
// A push service for tests: a local HTTP server that opens each message
// with its subscriber's private key and auth secret, checks the VAPID
// header's signature and claims against the service's public key, and
// answers as the test says (201 by default; 410, 429 with Retry-After,
// 500, held until released, bytes that are not HTTP, or a reset).
//
//   PushServer push;
//   PushSubscriber sub = push.subscriber("/s/1");
//   ... the service sends ...
//   ASSERT_TRUE(push.waitForMessages(1, 5s));
//   EXPECT_EQ(push.messages()[0].plaintext, "...");
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/p256.hpp"
#include "support/loopback_listener.hpp"

namespace vorlane {

struct PushSubscriber {
    std::string endpoint;
    std::string p256dh;  // base64url, as a browser gives them
    std::string auth;
    P256Key key;
    std::string authBytes;
};

struct PushReply {
    PushReply(int status = 201, std::string retryAfter = {}, bool hold = false)
        : status(status), retryAfter(std::move(retryAfter)), hold(hold) {}
    int status;
    std::string retryAfter;  // sent when not empty
    bool hold;               // answer only once release() is called
    std::string raw;         // when not empty, written instead of an HTTP answer
    bool reset = false;      // no answer: the connection is reset once the message is read
};

struct ReceivedPush {
    std::string path;
    std::map<std::string, std::string> headers;  // names lower-case
    std::string plaintext;                       // empty when it did not decrypt
    std::string decryptError;
    bool vapidValid = false;  // signature by the expected key, aud, exp, sub all right
    std::string vapidProblem;
    std::string subject;
    std::int64_t expiresAt = 0;
    std::chrono::steady_clock::time_point at;
    int answered = 0;  // the status answered (or to be, when held); 0 for no HTTP answer
};

class PushServer {
public:
    PushServer();
    ~PushServer();
    PushServer(const PushServer&) = delete;
    PushServer& operator=(const PushServer&) = delete;

    // "http://127.0.0.1:<port>"
    std::string origin() const;
    // A fresh key pair and secret for the endpoint at that path.
    PushSubscriber subscriber(const std::string& path);
    // The service's VAPID public key (base64url) the signatures must verify with.
    void expectVapidKey(std::string publicKey);
    // Answers for the next messages to a path, in order; then the default.
    void reply(const std::string& path, std::vector<PushReply> replies);
    // The answer to a message whose path has none of its own (201 at first).
    void replyByDefault(PushReply reply);
    void release();

    std::vector<ReceivedPush> messages() const;
    bool waitForMessages(std::size_t n, std::chrono::milliseconds timeout) const;
    // Connections accepted so far (a refused endpoint makes none).
    std::size_t connections() const;

private:
    void serve(int fd);
    ReceivedPush open(const std::string& path, const std::map<std::string, std::string>& headers,
                      const std::string& body);

    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    bool stop_ = false;
    bool released_ = false;
    std::string vapidKey_;
    std::map<std::string, PushSubscriber> subscribers_;
    std::map<std::string, std::deque<PushReply>> replies_;
    PushReply byDefault_;
    std::vector<ReceivedPush> messages_;
    LoopbackListener listener_{"push server"};
};

}  // namespace vorlane
