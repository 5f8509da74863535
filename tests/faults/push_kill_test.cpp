// SIGKILL while alert messages are being sent, three times: with every
// message waiting for a later try (its push service said 429), with every
// sender waiting on the push service's answer, and in the middle of a
// stream of quick answers. After the restarts no message was taken twice,
// none that was waiting was lost, and at most the one in its sending
// moment never arrived.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <thread>

#include "support/push_server.hpp"
#include "support/service_env.hpp"
#include "support/service_process.hpp"
#include "support/temp_db.hpp"

using namespace vorlane;

namespace {

using namespace std::chrono_literals;

constexpr int kMessages = 150;
constexpr std::size_t kSenders = 32;  // the service's workers

// Alerts whose messages are decided and waiting, one subscriber each.
void queueMessages(const std::string& dbPath, PushServer& push) {
    RawConn raw(dbPath);
    raw.exec("BEGIN");
    for (int i = 1; i <= kMessages; ++i) {
        const std::string n = std::to_string(i);
        PushSubscriber sub = push.subscriber("/k/" + n);
        raw.exec("INSERT INTO push_subscriptions (id, token_hash, endpoint, p256dh, auth, created_at) VALUES (" + n +
                 ", 't" + n + "', '" + sub.endpoint + "', '" + sub.p256dh + "', '" + sub.auth +
                 "', '2026-12-01T00:00:00Z')");
        raw.exec(
            "INSERT INTO push_alerts (id, subscription_id, address, fuel, below, created_at, phase, "
            "pending_payload) VALUES ('a" +
            n + "', " + n + ", '1 rue A', 'regular', 165, '2026-12-01T00:00:00Z', 2, 'message " + n + "')");
    }
    raw.exec("COMMIT");
}

bool waitForScalar(RawConn& raw, const std::string& sql, const std::string& value) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (raw.scalar(sql) != value) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

void killNow(ServiceProcess& svc) {
    svc.kill(SIGKILL);
    ASSERT_NE(svc.waitExit(10s), -1);
}

TEST(KilledWhileSending, NothingTwiceNothingWaitingLostAtMostTheOneBeingSent) {
    ServiceEnv env;
    PushServer push;
    ASSERT_TRUE(mustInit(env.dbPath));
    queueMessages(env.dbPath, push);
    RawConn raw(env.dbPath);
    sqlite3_busy_timeout(raw.get(), 5000);  // read beside the service's writes
    auto vars = env.vars();
    vars["VORLANE_PUSH_ALLOW"] = push.origin() + "/k/";

    push.replyByDefault({429, "10"});
    {
        // The first 429 holds back every other message to that push service.
        ServiceProcess svc(vars);
        ASSERT_TRUE(push.waitForMessages(1, 60s)) << svc.log();
        ASSERT_TRUE(waitForScalar(raw,
                                  "SELECT COUNT(*) FROM push_alerts WHERE pending_payload IS NOT NULL AND "
                                  "send_state = 0 AND next_try_at > 0",
                                  std::to_string(kMessages)))
            << svc.log();
        killNow(svc);
    }
    const std::size_t refused = push.messages().size();
    push.replyByDefault({201, "", true});
    {
        // Ten seconds on, every sender waits on an answer.
        ServiceProcess svc(vars);
        ASSERT_TRUE(push.waitForMessages(refused + kSenders, 60s)) << svc.log();
        killNow(svc);
    }
    EXPECT_EQ(push.messages().size(), refused + kSenders);
    push.release();  // from now on every answer comes at once
    {
        ServiceProcess svc(vars);
        EXPECT_TRUE(svc.waitForLog("push: 32 messages were being sent at the last stop", 30s)) << svc.log();
        ASSERT_TRUE(push.waitForMessages(refused + kSenders + 40, 60s)) << svc.log();
        killNow(svc);  // in the middle of the stream
    }
    {
        ServiceProcess svc(vars);
        EXPECT_TRUE(waitForScalar(raw, "SELECT COUNT(*) FROM push_alerts WHERE pending_payload IS NOT NULL", "0"))
            << svc.log();
    }

    std::map<std::string, int> taken;
    for (int i = 1; i <= kMessages; ++i) taken["/k/" + std::to_string(i)] = 0;
    for (const ReceivedPush& m : push.messages()) {
        EXPECT_EQ(m.plaintext, "message " + m.path.substr(3)) << m.decryptError;
        taken[m.path] += m.answered == 201;
    }
    int lost = 0;
    for (const auto& [path, n] : taken) {
        EXPECT_LE(n, 1) << path << " taken twice";
        lost += n == 0;
    }
    EXPECT_LE(lost, 1);
}

}  // namespace
