// Price alerts end to end in-process: creation through the route table,
// polls of a local feed, messages opened and their VAPID header checked by
// a local push service.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <future>
#include <map>
#include <memory>

#include "app/poll.hpp"
#include "app/routes.hpp"
#include "app/services.hpp"
#include "common/base64url.hpp"
#include "http/server.hpp"
#include "support/ask_route.hpp"
#include "support/feed_doc.hpp"
#include "support/feed_server.hpp"
#include "support/gzip.hpp"
#include "support/ports.hpp"
#include "support/push_server.hpp"
#include "support/raw_client.hpp"
#include "support/temp_db.hpp"

using namespace vorlane;

using namespace std::chrono_literals;

namespace {

constexpr const char* kAddress = "12 rue Principale";
constexpr const char* kHost = "vorlane.test";

// Host names and their addresses for the resolver that start() installs. The lock is needed
// because the push sender may resolve a name on its own thread while a test changes the table.
struct Names {
    std::mutex mu;
    std::map<std::string, std::vector<std::string>> table;
};

// Runs the real services against a local feed, a local push service and a temporary database. A
// test usually polls once to make the station live, creates alerts, polls again at another price,
// then waits for the sender before counting messages, outcomes or rows.
class Alerts : public testing::Test {
protected:
    void SetUp() override {
        // Made before start(), whose resolver takes its own share of the table; a restart keeps
        // the same table.
        dns = std::make_shared<Names>();
        start();
    }
    // Ends the services while the feed, push server and database they work with still exist.
    void TearDown() override { services.reset(); }

    // Builds services and routes on the fixture's database. Settings are read here once, so a test
    // that changes sendTimeout has to call restart() for it to count.
    void start() {
        PushSettings ps;
        // The push server is on plain http, which is refused for other endpoints, so its origin is
        // allowed by prefix. The closing slash matters: "/allowedx/s" must not match.
        ps.allowedPrefixes = {push.origin() + "/allowed/"};
        // Sharing ownership of the table keeps it valid for as long as the resolver lives. An
        // unknown host is an error, not an empty list.
        ps.resolve = [names = dns](const std::string& host) -> Result<std::vector<std::string>> {
            std::lock_guard lock(names->mu);
            auto it = names->table.find(host);
            if (it == names->table.end()) return Error{"not found"};
            return it->second;
        };
        ps.allowedPrefixes.push_back(downOrigin + "/");
        // A short first wait lets the retry tests finish quickly.
        ps.firstBackoff = 100ms;
        ps.workers = 4;
        ps.sendTimeout = sendTimeout;
        auto db = initDB(tdb.path());
        ASSERT_TRUE(db) << db.error().message;
        auto made = makeServices(db.value(), ps);
        ASSERT_TRUE(made) << made.error().message;
        services = std::move(made).value();
        // The routes are built on this very Services object, so a new one needs a new router.
        router = buildRoutes(*services);
        // Lets the push server check each message's VAPID header against the key now in use.
        push.expectVapidKey(services->pushPublicKey);
    }
    // What a stop and a start on the same file do.
    void restart() {
        // The old services must be gone before new ones open the same file, as with two processes
        // in turn.
        services.reset();
        start();
    }

    // One new generation with the station at that regular price.
    void poll(double regular) {
        // The address is the one alertBody() names by default, so alerts made with it find this
        // station.
        FeedStation st;
        st.name = "Chez Paul";
        st.address = kAddress;
        char price[32];
        // One decimal, as in the feed's own texts: 170.9 becomes "170.9".
        std::snprintf(price, sizeof price, "%.1f", regular);
        st.regular = price;
        st.diesel = "180.9";
        char stamp[32];
        // Each poll is stamped a minute after the one before: generation 0 gives 00:00 and
        // generation 75 gives 01:15. The new stamp is what makes it a new generation.
        std::snprintf(stamp, sizeof stamp, "2026-12-20T%02d:%02d:00Z", generation / 60, generation % 60);
        ++generation;
        feed.setReply(FeedReply::ok(gzipString(feedDocument(stamp, {st}))));
        // Returns with the poll finished, so the station is live and due alerts are decided;
        // sending goes on in the background until settle().
        pollOnce(*services, feed.url());
    }
    // Needed before checking that nothing more was sent: without the wait, a message still on its
    // way would be missed. The assertion ends only this helper, though the failure is still
    // recorded.
    void settle() { ASSERT_TRUE(services->push->waitIdle(20s)); }
    // Reads the counters by name, so that a test can compare a copy taken before with one taken
    // after.
    std::map<std::string, std::uint64_t> outcomeCounts() const {
        const PushOutcomes& o = services->push->outcomes();
        return {{"sent", o.sent.value()},       {"gone", o.gone.value()},       {"failed", o.failed.value()},
                {"refused", o.refused.value()}, {"unknown", o.unknown.value()}, {"retried", o.retried.value()}};
    }

    Request request(std::string method, std::string path, std::string body = {}) {
        Request r;
        r.method = std::move(method);
        r.path = std::move(path);
        r.body = std::move(body);
        r.peer = "192.0.2.10";
        // The order is relied on: tests change Origin as headers[1] and Content-Type as
        // headers[2].
        r.headers = {{"Host", kHost}, {"Origin", std::string("http://") + kHost}, {"Content-Type", "application/json"}};
        return r;
    }
    // Has the shape a browser gives a push subscription in JSON, null expirationTime included,
    // with the alert's own fields beside it.
    static std::string alertBody(const PushSubscriber& sub, double below, const std::string& fuel = "regular",
                                 const std::string& address = kAddress) {
        boost::json::object o{{"subscription",
                               {{"endpoint", sub.endpoint},
                                {"expirationTime", nullptr},
                                {"keys", {{"p256dh", sub.p256dh}, {"auth", sub.auth}}}}},
                              {"alert", {{"address", address}, {"fuel", fuel}, {"below", below}}}};
        return boost::json::serialize(o);
    }
    Response create(const PushSubscriber& sub, double below, const std::string& token = "") {
        Request r = request("POST", "/api/alerts", alertBody(sub, below));
        // An empty token sends no Authorization header at all, as for a subscriber's first alert.
        if (!token.empty()) r.headers.emplace_back("Authorization", "Bearer " + token);
        return askRequest(router, r);
    }
    // {"id","token"} of a creation that must go through.
    boost::json::object created(const PushSubscriber& sub, double below, const std::string& token = "") {
        // A failed creation is reported but does not stop the test; a body that is not a JSON
        // object comes back as an empty one.
        Response r = create(sub, below, token);
        EXPECT_EQ(r.status, 201u) << r.bodyView();
        std::error_code ec;
        auto v = boost::json::parse(r.bodyView(), ec);
        return v.is_object() ? v.as_object() : boost::json::object{};
    }
    Response withToken(std::string method, std::string path, const std::string& token) {
        Request r = request(std::move(method), std::move(path));
        r.headers.emplace_back("Authorization", "Bearer " + token);
        return askRequest(router, r);
    }
    long long rows(const char* table) { return tdb.side().count(table); }

    TestDb tdb;
    FeedServer feed;
    PushServer push;
    std::shared_ptr<Names> dns;
    std::unique_ptr<Services> services;
    Router router;
    // Kept across restart(), so stamps go on rising on the same database.
    int generation = 0;
    std::chrono::milliseconds sendTimeout = 10s;
    const std::string downOrigin = "http://127.0.0.1:" + std::to_string(freePort());  // nothing listens there
};

// True once the condition holds, checked every few milliseconds.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
    // The steady clock keeps the deadline right if the system time is changed; the condition is
    // tried at least once, even with no time allowed.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

}  // namespace

TEST_F(Alerts, OneMessagePerCrossingAndNoneTwiceAcrossARestart) {
    poll(170.9);
    PushSubscriber sub = push.subscriber("/allowed/s1");
    created(sub, 165);

    poll(170.9);  // above: nothing
    // Without this wait the zero below could merely mean that the sender had not got to it yet.
    settle();
    EXPECT_EQ(push.messages().size(), 0u);

    poll(164.9);  // the crossing
    ASSERT_TRUE(push.waitForMessages(1, 20s));
    settle();
    ReceivedPush m = push.messages().at(0);
    EXPECT_EQ(m.decryptError, "");
    EXPECT_TRUE(m.vapidValid) << m.vapidProblem;
    // start() sets no subject, so this is the default contact.
    EXPECT_EQ(m.subject, "mailto:root@localhost");
    EXPECT_EQ(m.headers["ttl"], "3600");
    EXPECT_EQ(m.headers["urgency"], "normal");
    EXPECT_EQ(m.headers["content-encoding"], "aes128gcm");
    // Both sides are parsed so that key order and spacing do not matter. The address is
    // percent-encoded in the url and plain in its own field.
    EXPECT_EQ(boost::json::parse(m.plaintext),
              boost::json::parse(R"({"title":"Régulier à 164.9 ¢/L","body":"Chez Paul, 12 rue Principale",)"
                                 R"("url":"/station?address=12%20rue%20Principale","address":"12 rue Principale",)"
                                 R"("fuel":"regular","price":164.9})"));

    poll(163.9);  // still under: nothing more
    // Services built afresh know only what the database holds, so the crossing already reported
    // must have been stored there.
    restart();
    poll(162.9);  // under again after a restart: still nothing
    settle();
    EXPECT_EQ(push.messages().size(), 1u);

    poll(165.1);  // above again, then under: one more
    // Exactly at the threshold counts as under: 165.1 makes the alert ready again and 165.0 sets
    // it off.
    poll(165.0);
    ASSERT_TRUE(push.waitForMessages(2, 20s));
    settle();
    EXPECT_EQ(push.messages().size(), 2u);
    EXPECT_EQ(services->push->outcomes().sent.value(), 1u);  // counted since the restart
}

TEST_F(Alerts, UnderFromTheFirstGenerationSendsAtOnceAndAMessageDecidedBeforeAStopIsSentAfter) {
    poll(160.9);
    PushSubscriber sub = push.subscriber("/allowed/s1");
    // The price, 160.9, is already under 165 here, so the alert has no crossing to wait for.
    created(sub, 165);
    // Decided, then the process stops before the sender took it.
    services->push.reset();
    // With the sender gone the poll can still decide. It stores the message in the alert's row,
    // where the next start finds it.
    poll(160.9);
    EXPECT_EQ(tdb.side().scalar("SELECT COUNT(*) FROM push_alerts WHERE pending_payload IS NOT NULL"), "1");
    restart();
    ASSERT_TRUE(push.waitForMessages(1, 20s));
    settle();
    EXPECT_EQ(push.messages().size(), 1u);
    // The stored message is cleared once sent; left in place, it would go out again at the next
    // start.
    EXPECT_EQ(tdb.side().scalar("SELECT COUNT(*) FROM push_alerts WHERE pending_payload IS NOT NULL"), "0");
}

TEST_F(Alerts, GoneSubscriptionLosesItsAlerts) {
    poll(170.9);
    PushSubscriber sub = push.subscriber("/allowed/gone");
    std::string token = std::string(created(sub, 165)["token"].as_string());
    // The token puts this second alert on the same subscription. At 190 it is already met, so the
    // next poll makes both due.
    created(sub, 190, token);
    PushSubscriber other = push.subscriber("/allowed/other");
    created(other, 190);
    // One 410 is queued for this path; later requests to it would get the usual 201.
    push.reply("/allowed/gone", {{410, "", false}});
    poll(164.9);
    // The subscription's second message goes only if it left before the 410 came.
    ASSERT_TRUE(push.waitForMessages(2, 20s));
    settle();
    std::size_t toOther = 0;
    // Counted by path because the total may be two or three, depending on whether the second
    // message overtook the 410.
    for (const ReceivedPush& m : push.messages()) toOther += m.path == "/allowed/other";
    EXPECT_EQ(toOther, 1u);
    EXPECT_EQ(services->push->outcomes().gone.value(), 1u);
    // Both alerts of the gone subscription are deleted with it, and the other subscriber's row
    // stays. The token then opens nothing, hence the 404.
    EXPECT_EQ(rows("push_alerts"), 1);
    EXPECT_EQ(rows("push_subscriptions"), 1);
    EXPECT_EQ(withToken("GET", "/api/alerts", token).status, 404u);
}

TEST_F(Alerts, TooManyRequestsWaitsItsRetryAfterAndServerErrorsAreTriedAgain) {
    poll(170.9);
    PushSubscriber slow = push.subscriber("/allowed/429");
    PushSubscriber flaky = push.subscriber("/allowed/500");
    created(slow, 165);
    created(flaky, 165);
    // The second value is the Retry-After header, here one second.
    push.reply("/allowed/429", {{429, "1"}});
    push.reply("/allowed/500", {{500, "", false}, {503, "", false}});
    poll(164.9);
    // Five requests: 429 then 201 on one path, and 500, 503 then 201 on the other.
    ASSERT_TRUE(push.waitForMessages(5, 20s));
    settle();
    std::vector<ReceivedPush> at429, at500;
    for (const ReceivedPush& m : push.messages()) (m.path == "/allowed/429" ? at429 : at500).push_back(m);
    ASSERT_EQ(at429.size(), 2u);
    ASSERT_EQ(at500.size(), 3u);
    // The first back-off is only 100 ms, so a gap near one second shows that Retry-After was
    // followed. The missing 50 ms allow for timing differences.
    EXPECT_GE(at429[1].at - at429[0].at, 950ms);
    EXPECT_EQ(at429[1].plaintext, at429[0].plaintext);
    EXPECT_EQ(services->push->outcomes().sent.value(), 2u);
    // One retry after the 429 and two after the server errors.
    EXPECT_EQ(services->push->outcomes().retried.value(), 3u);
}

TEST_F(Alerts, RetriesEndWhenTheirAttemptsRunOut) {
    poll(170.9);
    PushSubscriber sub = push.subscriber("/allowed/down");
    created(sub, 165);
    // Five failures are queued but four requests expected, one try and three retries, so the
    // sender stops by its own limit and not because a 201 came.
    push.reply("/allowed/down", std::vector<PushReply>(5, PushReply{500, "", false}));
    poll(164.9);
    ASSERT_TRUE(push.waitForMessages(4, 20s));
    settle();
    EXPECT_EQ(push.messages().size(), 4u);
    EXPECT_EQ(services->push->outcomes().failed.value(), 1u);
    EXPECT_EQ(rows("push_alerts"), 1);  // kept: only 404 and 410 say the subscription is gone
}

// What each way of failing comes to: a bounded number of requests, the
// message counted once under one outcome, never taken twice, nothing left
// queued. A message the push service may have received is not sent again.
TEST_F(Alerts, EachWayAPushServiceFailsEndsWithinItsTriesAndNeverSendsTwice) {
    // Shortened so that the time-out case ends soon; the restart makes the services take it up.
    sendTimeout = 1500ms;
    restart();
    PushReply garbage;
    // Sent as it stands in place of an HTTP response.
    garbage.raw = "SSH-2.0-OpenSSH_9.2\r\n";
    PushReply reset;
    reset.reset = true;
    // One way of failing and what must come of it. An empty list of replies means 201 at once, and
    // down replaces the endpoint with a port where nothing listens.
    struct Case {
        const char* name;
        std::vector<PushReply> replies;  // then 201
        std::size_t requests;            // that reached the push service
        const char* outcome;
        std::uint64_t retried;
        bool down = false;
    };
    // What decides is whether the message may have arrived. A refused connection delivered nothing
    // and a 429 or 503 says it was not taken, so those are retried. After a time-out, a garbled
    // answer or a reset it may have been received, so there is one request and the outcome is
    // unknown.
    const Case cases[] = {
        {"nothing listening", {}, 0, "failed", 3, true},
        {"slower than the time-out", {{201, "", true}}, 1, "unknown", 0},
        {"bytes that are not HTTP", {garbage}, 1, "unknown", 0},
        {"reset once it has the message", {reset}, 1, "unknown", 0},
        {"429 without Retry-After, then taken", {{429}}, 2, "sent", 1},
        {"503 twice, then taken", {{503}, {503}}, 3, "sent", 2},
    };
    poll(170.9);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A path of its own keeps each case's queued replies and request count apart from the
        // others.
        const std::string path = "/allowed/fault" + std::to_string(++n);
        PushSubscriber sub = push.subscriber(path);
        if (c.down) sub.endpoint = downOrigin + path;
        created(sub, 165);
        push.reply(path, c.replies);
        // The counters run on through all cases, so only the change across this one can be
        // checked.
        const auto before = outcomeCounts();
        poll(164.9);
        settle();
        poll(164.8);  // still under: nothing more
        settle();
        std::size_t requests = 0;
        for (const ReceivedPush& m : push.messages()) requests += m.path == path;
        EXPECT_EQ(requests, c.requests);
        auto moved = outcomeCounts();
        for (auto& [name, count] : moved) count -= before.at(name);
        // Exactly one outcome rises by one, retried rises by the expected number and the rest stay
        // put. For "503 twice" that is sent 1, retried 2.
        for (const auto& [name, count] : moved)
            EXPECT_EQ(count, name == c.outcome ? 1u : name == "retried" ? c.retried : 0u) << name;
        EXPECT_EQ(tdb.side().scalar("SELECT COUNT(*) FROM push_alerts WHERE pending_payload IS NOT NULL"), "0");
        // Leaves no alert behind to fire in the next case.
        tdb.exec("DELETE FROM push_alerts; DELETE FROM push_subscriptions");
        // Back above 165, so the next alert again starts from a price that does not meet it.
        poll(170.9);
    }
    // The time-out case's reply is still being held by the push server.
    push.release();
}

// A push service's 429 speaks for all it holds: a message decided for
// another of its subscriptions meanwhile waits as long.
TEST_F(Alerts, A429HoldsThePushServicesOtherMessagesForItsRetryAfter) {
    poll(170.9);
    created(push.subscriber("/allowed/first"), 165);
    // The threshold of 160 keeps this alert quiet at 164.9, so only the first one meets the 429.
    created(push.subscriber("/allowed/second"), 160);
    push.reply("/allowed/first", {{429, "1"}});
    poll(164.9);
    // Waits until the sender has handled the 429; decided sooner, the second message could leave
    // before the hold began.
    ASSERT_TRUE(eventually([&] { return services->push->outcomes().retried.value() == 1; }));
    poll(159.9);
    ASSERT_TRUE(push.waitForMessages(3, 20s));
    // Three requests: the refused one, its retry and the second alert's message. The last two may
    // come in either order, so only their distance from the first is checked.
    settle();
    const std::vector<ReceivedPush> got = push.messages();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].path, "/allowed/first");
    for (std::size_t i = 1; i < got.size(); ++i) EXPECT_GE(got[i].at - got[0].at, 950ms) << got[i].path;
    EXPECT_EQ(services->push->outcomes().sent.value(), 2u);
}

TEST_F(Alerts, ASlowPushServiceHoldsNeitherThePollNorAnyAnswer) {
    poll(170.9);
    PushSubscriber sub = push.subscriber("/allowed/slow");
    std::string token = std::string(created(sub, 165)["token"].as_string());
    // The last value makes the push server keep its answer back until release().
    push.reply("/allowed/slow", {{201, "", true}});
    poll(164.9);
    ASSERT_TRUE(push.waitForMessages(1, 20s));  // and held there
    // Run on another thread so that waiting for it has a limit and a blocked poll shows up as a
    // failure.
    auto nextPoll = std::async(std::launch::async, [&] { poll(190.9); });
    ASSERT_EQ(nextPoll.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(withToken("GET", "/api/alerts", token).status, 200u);
    EXPECT_EQ(askRoute(router, "/api/push/key").status, 200u);
    EXPECT_EQ(create(push.subscriber("/allowed/s2"), 160).status, 201u);
    // Must come before settle(), which waits for the message still in flight.
    push.release();
    settle();
}

TEST_F(Alerts, AnEndpointThatNoLongerPassesAtSendTimeIsNotContacted) {
    // An address outside the private ranges, so the endpoint is accepted when the alert is
    // created.
    dns->table["push.example.net"] = {"203.0.114.7"};
    poll(170.9);
    PushSubscriber sub = push.subscriber("/s");
    // Not under an allowed prefix, so this endpoint is judged by what its name resolves to.
    sub.endpoint = "https://push.example.net/s";
    created(sub, 165);
    {
        std::lock_guard lock(dns->mu);
        // The same name now leads to loopback. The sender has to resolve it again, as the answer
        // from creation no longer holds.
        dns->table["push.example.net"] = {"127.0.0.1"};
    }
    poll(164.9);
    settle();
    EXPECT_EQ(services->push->outcomes().refused.value(), 1u);
    EXPECT_EQ(push.connections(), 0u);
}

TEST_F(Alerts, EachRefusalStoresNothingAndContactsNoOne) {
    dns->table["inside.example.net"] = {"10.0.0.5"};
    poll(170.9);
    PushSubscriber sub = push.subscriber("/allowed/s");
    // Refused endpoints use the push server's real port, so that a request sent by mistake would
    // show in connections().
    const std::string port = push.origin().substr(push.origin().rfind(':') + 1);
    // Keeps the valid keys and changes the endpoint alone, so the endpoint must be the reason for
    // the refusal.
    auto withEndpoint = [&](const std::string& endpoint) {
        PushSubscriber s = sub;
        s.endpoint = endpoint;
        return alertBody(s, 165);
    };
    // Each case spoils one thing in a request that would otherwise be accepted. The oversized body
    // is padded with spaces and stays valid JSON, so its length alone brings the 413.
    struct Case {
        const char* name;
        std::function<void(Request&)> change;
        unsigned status;
    } cases[] = {
        {"no content type", [](Request& r) { r.headers.erase(r.headers.begin() + 2); }, 403},
        {"a form's content type", [](Request& r) { r.headers[2].second = "application/x-www-form-urlencoded"; }, 403},
        {"no origin", [](Request& r) { r.headers.erase(r.headers.begin() + 1); }, 403},
        {"another site", [](Request& r) { r.headers[1].second = "https://evil.example"; }, 403},
        {"another scheme", [](Request& r) { r.headers[1].second = std::string("https://") + kHost; }, 403},
        {"a forwarded scheme not from a local proxy",
         [](Request& r) {
             r.headers[1].second = std::string("https://") + kHost;
             r.headers.emplace_back("X-Forwarded-Proto", "https");
         },
         403},
        {"body over 4 KiB", [](Request& r) { r.body.append(4096, ' '); }, 413},
        {"not JSON", [](Request& r) { r.body = "{"; }, 400},
        {"below under 50", [&](Request& r) { r.body = alertBody(sub, 49); }, 400},
        {"unknown fuel", [&](Request& r) { r.body = alertBody(sub, 165, "e85"); }, 400},
        {"not a live station", [&](Request& r) { r.body = alertBody(sub, 165, "regular", "99 rue Nulle"); }, 400},
        {"key off the curve",
         [&](Request& r) {
             PushSubscriber s = sub;
             // Has the right form, the 0x04 mark of an uncompressed point and 64 bytes of
             // coordinates, so only the check against the curve can reject it.
             s.p256dh = encodeBase64Url("\x04" + std::string(64, '\x01'));
             r.body = alertBody(s, 165);
         },
         400},
        {"plain http", [&](Request& r) { r.body = withEndpoint("http://localhost:" + port + "/s"); }, 400},
        {"loopback over https", [&](Request& r) { r.body = withEndpoint("https://127.0.0.1:" + port + "/s"); }, 400},
        {"a name on a private address", [&](Request& r) { r.body = withEndpoint("https://inside.example.net/s"); },
         400},
        {"a name not found", [&](Request& r) { r.body = withEndpoint("https://nowhere.example.net/s"); }, 400},
        {"outside the allowed prefix", [&](Request& r) { r.body = withEndpoint(push.origin() + "/allowedx/s"); }, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Request r = request("POST", "/api/alerts", alertBody(sub, 165));
        c.change(r);
        Response resp = askRequest(router, r);
        EXPECT_EQ(resp.status, c.status) << resp.bodyView();
        EXPECT_FALSE(resp.bodyView().empty());
        // Without this header a browser will not let a page from another site read the answer.
        EXPECT_FALSE(resp.header("Access-Control-Allow-Origin"));
    }
    EXPECT_EQ(rows("push_alerts"), 0);
    EXPECT_EQ(rows("push_subscriptions"), 0);
    EXPECT_EQ(push.connections(), 0u);

    // Behind a proxy on this machine that says the page came over https.
    Request proxied = request("POST", "/api/alerts", alertBody(sub, 165));
    // The same headers as the refused forwarded case; only the peer differs, and that is enough
    // for a 201.
    proxied.peer = "127.0.0.1";
    proxied.headers[1].second = std::string("https://") + kHost;
    proxied.headers.emplace_back("X-Forwarded-Proto", "https");
    EXPECT_EQ(askRequest(router, proxied).status, 201u);
}

TEST_F(Alerts, LimitsOfASubscriptionOfTheServiceAndOfAnAddress) {
    poll(170.9);
    PushSubscriber sub = push.subscriber("/allowed/full");
    std::string token = std::string(created(sub, 165)["token"].as_string());
    // Adds 19 to the first, making 20. Even numbers go without the token and still count for the
    // same subscription, so leaving it out does not get round the limit.
    for (int i = 1; i < 20; ++i) created(sub, 165, i % 2 ? token : "");  // with or without its token
    Response full = create(sub, 165, token);
    // 429 is for limits of the caller's own; a full service answers 503 below.
    EXPECT_EQ(full.status, 429u);
    EXPECT_EQ(rows("push_alerts"), 20);

    // One place is left after the 20 stored, and the next creation takes it.
    services->alertLimits.total = 21;
    created(push.subscriber("/allowed/one"), 165);
    Response serviceFull = create(push.subscriber("/allowed/two"), 165);
    EXPECT_EQ(serviceFull.status, 503u) << serviceFull.bodyView();
    EXPECT_EQ(rows("push_alerts"), 21);

    // 21 went through for this address, and two refusals cost nothing; the
    // 30th is the last one of the hour.
    services->alertLimits.total = 50000;
    // Nine more make 30. Each has a new subscription, so only the limit per address can apply.
    for (int i = 22; i <= 30; ++i) created(push.subscriber("/allowed/n" + std::to_string(i)), 165);
    Response limited = create(push.subscriber("/allowed/late"), 165);
    EXPECT_EQ(limited.status, 429u);
    ASSERT_TRUE(limited.header("Retry-After"));
    // The window is an hour, so close to 3600 seconds remain; 3000 leaves room for the time the
    // test has taken.
    EXPECT_GT(std::stoi(std::string(*limited.header("Retry-After"))), 3000);
    EXPECT_EQ(rows("push_alerts"), 30);

    Request elsewhere = request("POST", "/api/alerts", alertBody(push.subscriber("/allowed/else"), 165));
    // From another address the same kind of request passes, so the count is kept per peer.
    elsewhere.peer = "198.51.99.1";
    EXPECT_EQ(askRequest(router, elsewhere).status, 201u);
}

TEST_F(Alerts, TokensListAndDeleteOnlyTheirOwnAndEveryMissReadsAsNotFound) {
    poll(170.9);
    PushSubscriber mine = push.subscriber("/allowed/mine");
    auto first = created(mine, 165);
    const std::string token = std::string(first["token"].as_string());
    auto second = created(mine, 150, token);
    // Adding to a subscription gives back the token it already has, so the client keeps one for
    // all its alerts.
    EXPECT_EQ(second["token"].as_string(), token);
    auto theirs = created(push.subscriber("/allowed/theirs"), 160);
    const std::string theirId = std::string(theirs["id"].as_string());
    // Properly encoded, but not a token that any creation handed out.
    const std::string strange = encodeBase64Url(std::string(16, 'z'));

    Response list = withToken("GET", "/api/alerts", token);
    ASSERT_EQ(list.status, 200u);
    EXPECT_EQ(list.header("Cache-Control"), "no-store");
    auto alerts = boost::json::parse(list.bodyView()).as_object()["alerts"].as_array();
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0].as_object()["address"], kAddress);
    EXPECT_EQ(alerts[0].as_object()["name"], "Chez Paul");
    EXPECT_EQ(alerts[0].as_object()["price"], 170.9);
    // Alerts are listed in the order they were created: 165 first, then 150.
    EXPECT_EQ(alerts[1].as_object()["below"], 150);

    // No token, an unknown or malformed one, and another subscriber's id all get the same 404, so
    // an answer does not tell whether an alert exists.
    EXPECT_EQ(askRequest(router, request("GET", "/api/alerts")).status, 404u);
    EXPECT_EQ(withToken("GET", "/api/alerts", strange).status, 404u);
    EXPECT_EQ(withToken("GET", "/api/alerts", "not-a-token").status, 404u);
    EXPECT_EQ(withToken("DELETE", "/api/alerts/" + theirId, token).status, 404u);
    EXPECT_EQ(withToken("DELETE", "/api/alerts/" + std::string(first["id"].as_string()), strange).status, 404u);
    EXPECT_EQ(askRequest(router, request("DELETE", "/api/alerts/" + theirId)).status, 404u);
    EXPECT_EQ(rows("push_alerts"), 3);

    Request foreign = request("DELETE", "/api/alerts/" + std::string(first["id"].as_string()));
    // The token is right, but the origin is checked as well, so another site cannot delete with
    // it. This gives 403, not 404.
    foreign.headers[1].second = "https://evil.example";
    foreign.headers.emplace_back("Authorization", "Bearer " + token);
    EXPECT_EQ(askRequest(router, foreign).status, 403u);

    const std::string path = "/api/alerts/" + std::string(first["id"].as_string());
    EXPECT_EQ(withToken("DELETE", path, token).status, 204u);
    EXPECT_EQ(withToken("DELETE", path, token).status, 404u);
    EXPECT_EQ(withToken("DELETE", "/api/alerts/" + std::string(second["id"].as_string()), token).status, 204u);
    EXPECT_EQ(withToken("GET", "/api/alerts", token).status, 404u);  // its subscription went with the last alert
    // The one left belongs to the other subscriber.
    EXPECT_EQ(rows("push_subscriptions"), 1);
}

TEST_F(Alerts, KeyIsMadeOnceAndAlertsIdleForAYearGo) {
    Response key = askRoute(router, "/api/push/key");
    ASSERT_EQ(key.status, 200u);
    auto publicKey = boost::json::parse(key.bodyView()).as_object()["publicKey"];
    EXPECT_EQ(publicKey.as_string(), services->pushPublicKey);
    // 65 bytes is an uncompressed P-256 point: one leading byte and two coordinates of 32.
    EXPECT_EQ(decodeBase64Url(services->pushPublicKey).value_or("").size(), 65u);
    restart();
    // Browsers tie a subscription to the key it was made with, so a new key at each start would
    // make the stored ones useless.
    EXPECT_EQ(services->pushPublicKey, publicKey.as_string());
    EXPECT_EQ(rows("push_key"), 1);

    poll(170.9);
    created(push.subscriber("/allowed/old"), 165);
    created(push.subscriber("/allowed/recent"), 165);
    tdb.exec("UPDATE push_alerts SET created_at = '2025-01-01T00:00:00Z' WHERE rowid = 1");
    // As old as the first, but with a message sent a day ago, which is what counts as use.
    tdb.exec("UPDATE push_alerts SET created_at = '2025-01-01T00:00:00Z', last_sent_at = '" +
             agoUtc(std::chrono::hours(24)) + "' WHERE rowid = 2");
    // The clearing out is part of a poll. The subscription left without alerts goes too.
    poll(170.9);
    EXPECT_EQ(rows("push_alerts"), 1);
    EXPECT_EQ(rows("push_subscriptions"), 1);
    EXPECT_EQ(tdb.side().scalar("SELECT rowid FROM push_alerts"), "2");
}

TEST_F(Alerts, MetricsCountMessagesByOutcomeAndAlertsStored) {
    poll(170.9);
    created(push.subscriber("/allowed/m"), 165);
    poll(164.9);
    ASSERT_TRUE(push.waitForMessages(1, 20s));
    settle();
    std::string text(askRoute(router, "/metrics").bodyView());
    EXPECT_NE(text.find("vorlane_push_messages_total{outcome=\"sent\"} 1\n"), std::string::npos) << text;
    // An outcome that has not occurred is still listed, with 0.
    EXPECT_NE(text.find("vorlane_push_messages_total{outcome=\"gone\"} 0\n"), std::string::npos);
    EXPECT_NE(text.find("vorlane_alerts 1\n"), std::string::npos);
    // Counted in memory: a creation shows before the next poll.
    created(push.subscriber("/allowed/m2"), 165);
    text = std::string(askRoute(router, "/metrics").bodyView());
    EXPECT_NE(text.find("vorlane_alerts 2\n"), std::string::npos) << text;
}

// Over a real connection: the body reaches the route, the peer is the
// client's, a 204 carries no length and the connection lives on after it.
TEST_F(Alerts, OverTheWireCreateAndDeleteOnOneConnection) {
    poll(170.9);
    ServerOptions opt;
    opt.ioThreads = 1;
    opt.handlerThreads = 2;
    HttpServer server(router, serviceServerOptions(*services, opt));
    // Port 0 lets the system choose a free one, read back through port().
    ASSERT_TRUE(server.listen("0"));
    // run() blocks until stop(), so it needs a thread of its own.
    std::thread serving([&] { (void)server.run(); });
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    const std::string body = alertBody(push.subscriber("/allowed/wire"), 165);
    // The one client connection carries all three requests, so each also shows that the answer
    // before it ended where it should.
    RawClient c(server.port());
    ASSERT_TRUE(c.send("POST /api/alerts HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                       "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\n\r\n" + body));
    auto made = c.read();
    ASSERT_TRUE(made);
    ASSERT_EQ(made->status, 201u) << made->body;
    EXPECT_EQ(made->header("Cache-Control"), "no-store");
    auto o = boost::json::parse(made->body).as_object();
    ASSERT_TRUE(c.send("DELETE /api/alerts/" + std::string(o["id"].as_string()) + " HTTP/1.1\r\nHost: " + host +
                       "\r\nOrigin: http://" + host + "\r\nContent-Type: application/json\r\nAuthorization: Bearer " +
                       std::string(o["token"].as_string()) + "\r\n\r\n"));
    auto gone = c.read();
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, 204u);
    // HTTP forbids Content-Length on a 204; the client must know from the status alone that no
    // body follows.
    EXPECT_FALSE(gone->header("Content-Length"));
    ASSERT_TRUE(c.send("GET /api/push/key HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
    auto key = c.read();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->status, 200u);
    EXPECT_EQ(rows("push_alerts"), 0);
    // Stopping makes run() return; joining first would wait forever.
    server.stop();
    serving.join();
}
