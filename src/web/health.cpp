#include "web/health.hpp"

#include "common/json_writer.hpp"
#include "common/timefmt.hpp"
#include "http/reply.hpp"

Response handleHealth(const HealthInputs& in) {
    const bool live = in.live && in.live->response;
    const std::string* generatedAt = live && !in.live->response->LastUpdated.empty() ? &in.live->response->LastUpdated : nullptr;
    std::string out;
    JsonWriter w(out);
    w.beginObject();
    w.key("status");
    w.string(live ? "ok" : "starting");
    w.key("generatedAt");
    if (generatedAt) w.string(*generatedAt); else w.null();
    w.key("stations");
    w.integer(live ? static_cast<std::int64_t>(in.live->response->Stations.size()) : 0);
    w.key("lastPollAt");
    if (in.poll.lastPollAt) w.string(formatUtc(*in.poll.lastPollAt)); else w.null();
    w.key("lastPollOk");
    w.boolean(in.poll.lastOk);
    w.key("lastError");
    if (in.poll.lastError) w.string(*in.poll.lastError); else w.null();
    w.key("feedAgeSeconds");
    std::optional<Instant> generated = generatedAt ? parseRfc3339(*generatedAt) : std::nullopt;
    if (generated) {
        const auto nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(in.now.time_since_epoch()).count();
        w.integer(nowSeconds - generated->unixSeconds);
    } else {
        w.null();
    }
    w.key("stale");
    w.boolean(in.poll.lastSuccessAt && in.now - *in.poll.lastSuccessAt > in.staleAfter);
    w.endObject();
    Response r = jsonReply(std::move(out));
    r.status = live ? 200 : 503;
    // A load balancer must see the state of this instant, never a copy.
    r.setHeader("Cache-Control", "no-store");
    return r;
}
