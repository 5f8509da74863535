/*
 * Turns the poll loop's view and the live generation into one JSON answer and its status code.
 * Whether a generation with a response is held decides between 200 and 503; failing recordings and
 * old data change the body but not the code. The clock and the staleness limit come in with the
 * inputs, so the answer depends on no time read here.
 */
#include "web/health.hpp"

#include "common/json_writer.hpp"
#include "common/timefmt.hpp"
#include "common/version.hpp"
#include "http/reply.hpp"

namespace vorlane {

namespace {

void optionalString(JsonWriter& w, const std::optional<std::string>& s) {
    if (s)
        w.string(*s);
    else
        w.null();
}

}  // namespace

Response handleHealth(const HealthInputs& in) {
    const bool live = in.live && in.live->response;
    std::optional<std::string> generatedAt;
    if (live && !in.live->response->LastUpdated.empty()) generatedAt = in.live->response->LastUpdated;
    std::optional<std::string> lastPollAt;
    if (in.poll.lastPollAt) lastPollAt = formatUtc(*in.poll.lastPollAt);

    std::string out;
    JsonWriter w(out);
    w.beginObject();
    w.key("status");
    // An empty optional does not equal false, so a live service that has not recorded yet reports
    // "ok", not "degraded".
    const bool recordFails = in.poll.lastRecordOk == false;
    w.string(!live ? "starting" : recordFails ? "degraded" : "ok");
    w.key("version");
    w.string(vorlaneVersion());
    w.key("generatedAt");
    optionalString(w, generatedAt);
    w.key("stations");
    w.integer(live ? static_cast<std::int64_t>(in.live->response->Stations.size()) : 0);
    w.key("lastPollAt");
    optionalString(w, lastPollAt);
    w.key("lastPollOk");
    w.boolean(in.poll.lastOk);
    w.key("lastError");
    optionalString(w, in.poll.lastError);
    w.key("lastRecordOk");
    if (in.poll.lastRecordOk)
        w.boolean(*in.poll.lastRecordOk);
    else
        w.null();
    w.key("lastRecordError");
    optionalString(w, in.poll.lastRecordError);
    // A stamp of 12:00:00 read at 12:05:00 gives 300; a stamp ahead of this clock gives a negative
    // age, and a missing or unreadable one gives null.
    w.key("feedAgeSeconds");
    // The feed's own stamp against this machine's clock: how old the data is.
    if (auto stamp = generatedAt ? parseRfc3339(*generatedAt) : std::nullopt)
        w.integer(std::chrono::duration_cast<std::chrono::seconds>(in.now.time_since_epoch()).count() -
                  stamp->unixSeconds);
    else
        w.null();
    w.key("stale");
    // Without a successful poll there is no age to compare, so this is false.
    w.boolean(in.poll.lastSuccessAt && in.now - *in.poll.lastSuccessAt > in.staleAfter);
    w.endObject();

    Response r = jsonReply(std::move(out));
    r.status = live ? 200 : 503;
    // A load balancer must see this instant's state, never a kept copy.
    r.setHeader("Cache-Control", "no-store");
    return r;
}

}  // namespace vorlane
