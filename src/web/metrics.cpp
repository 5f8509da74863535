/*
 * Builds the text of one metrics scrape from counters kept elsewhere, without changing them.
 * handleMetrics passes one MetricsText through the write functions in turn, which add the families
 * for polls and feed, database errors, HTTP, push and the process. A family is opened with its
 * type and help text first, and its samples follow directly. A figure that is not there is written
 * as 0 or left out together with its family, depending on the figure.
 */
#include "web/metrics.hpp"

#include "common/process_stats.hpp"
#include "common/timefmt.hpp"
#include "common/version.hpp"
#include "http/reply.hpp"
#include "store/db_errors.hpp"

namespace vorlane {

namespace {

// Indexed by the place in RouteStats::byClass, so the order must match it and the list must be at
// least as long.
constexpr const char* kClasses[] = {"1xx", "2xx", "3xx", "4xx", "5xx"};

// A duration in double keeps the fraction of a second, which a cast to whole seconds would drop.
double epochSeconds(std::chrono::system_clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

void writePoll(MetricsText& t, const MetricsInputs& in) {
    t.family("vorlane_polls_total", "counter", "Feed polls, by outcome (error: nothing was published).");
    t.sample("vorlane_polls_total", {{"outcome", "ok"}}, in.poll.ok.value());
    t.sample("vorlane_polls_total", {{"outcome", "error"}}, in.poll.failed.value());
    t.family("vorlane_poll_duration_seconds", "histogram", "Time of one poll: download, parse, publish, record.");
    t.histogram("vorlane_poll_duration_seconds", {}, in.poll.pollSeconds);
    t.family("vorlane_record_duration_seconds", "histogram", "Time of recording one generation in the database.");
    t.histogram("vorlane_record_duration_seconds", {}, in.poll.recordSeconds);

    const PollView& v = in.poll.last;
    t.family("vorlane_last_poll_success_timestamp_seconds", "gauge",
             "When the last successful poll ended (0: none yet).");
    t.sample("vorlane_last_poll_success_timestamp_seconds", {}, v.lastSuccessAt ? epochSeconds(*v.lastSuccessAt) : 0.0);

    // Both stay 0 without a live response. The count does not depend on the stamp, so an
    // unreadable LastUpdated gives time 0 with the real station count.
    double generated = 0;
    std::uint64_t stations = 0;
    if (in.live && in.live->response) {
        if (auto at = parseRfc3339(in.live->response->LastUpdated))
            generated = static_cast<double>(at->unixSeconds) + at->nanos / 1e9;
        stations = in.live->response->Stations.size();
    }
    t.family("vorlane_feed_generated_timestamp_seconds", "gauge",
             "The generation time the live feed states (0: none, or unreadable).");
    t.sample("vorlane_feed_generated_timestamp_seconds", {}, generated);
    t.family("vorlane_live_stations", "gauge", "Stations in the live generation.");
    t.sample("vorlane_live_stations", {}, stations);
}

void writeDb(MetricsText& t) {
    t.family("vorlane_db_errors_total", "counter", "Database errors, by step.");
    // A step gets its sample whatever its count, so its series exists before the first error.
    for (DbStep s : kDbSteps) t.sample("vorlane_db_errors_total", {{"step", dbStepName(s)}}, dbErrorCount(s));
}

void writeHttp(MetricsText& t, const MetricsInputs& in) {
    // Walks the named routes and then the none entry, which is kept outside the list. It runs once
    // per family, because the text format wants a family's samples in one group; writing both
    // families in one walk would mix them.
    auto each = [&](auto&& fn) {
        for (const auto& [name, stats] : in.routes.routes) fn(std::string_view(name), *stats);
        fn(std::string_view("none"), *in.routes.none);
    };
    t.family("vorlane_http_requests_total", "counter",
             "Answers, by route and status class (route none: redirects to the clean path, refused requests).");
    each([&](std::string_view route, const RouteStats& s) {
        for (std::size_t i = 0; i < s.byClass.size(); ++i)
            t.sample("vorlane_http_requests_total", {{"route", route}, {"code", kClasses[i]}}, s.byClass[i].value());
    });
    t.family("vorlane_http_request_duration_seconds", "histogram",
             "From the request read to the answer written, by route.");
    each([&](std::string_view route, const RouteStats& s) {
        t.histogram("vorlane_http_request_duration_seconds", {{"route", route}}, s.seconds);
    });
    t.family("vorlane_open_connections", "gauge", "Client connections open now.");
    // One number read on its own needs no ordering with other memory, so a relaxed load is enough.
    t.sample("vorlane_open_connections", {}, static_cast<double>(in.connections.open.load(std::memory_order_relaxed)));
    t.family("vorlane_kept_answer_bytes", "gauge", "Bytes of the answers kept between requests.");
    t.sample("vorlane_kept_answer_bytes", {}, static_cast<double>(in.keptAnswerBytes));
}

void writePush(MetricsText& t, const PushFigures& p) {
    t.family("vorlane_push_messages_total", "counter", "Push messages, by outcome (retried counts each new try).");
    for (const auto& [outcome, n] : p.messages) t.sample("vorlane_push_messages_total", {{"outcome", outcome}}, n);
    // Without a count the gauge is left out, as a 0 would claim that no alerts are stored. A
    // family added below this line would be left out with it.
    if (!p.alerts) return;
    t.family("vorlane_alerts", "gauge", "Price alerts stored.");
    t.sample("vorlane_alerts", {}, static_cast<std::uint64_t>(*p.alerts));
}

void writeProcess(MetricsText& t) {
    auto p = readProcessStats();
    // Without process figures this group is missing from the text, and the rest of the scrape is
    // still answered.
    if (!p) return;
    auto one = [&t](std::string_view name, std::string_view type, std::string_view help, auto value) {
        t.family(name, type, help);
        t.sample(name, {}, value);
    };
    one("process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.", p->cpuSeconds);
    one("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.", p->residentBytes);
    one("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.", p->virtualBytes);
    one("process_open_fds", "gauge", "Number of open file descriptors.", p->openFds);
    one("process_max_fds", "gauge", "Maximum number of open file descriptors.", p->maxFds);
    one("process_start_time_seconds", "gauge", "Start time of the process since unix epoch in seconds.",
        p->startTimeSeconds);
}

}  // namespace

Response handleMetrics(const MetricsInputs& in) {
    MetricsText t;
    t.family("vorlane_build_info", "gauge", "The running build, by version (always 1).");
    t.sample("vorlane_build_info", {{"version", vorlaneVersion()}}, std::uint64_t{1});
    writePoll(t, in);
    writeDb(t);
    writeHttp(t, in);
    writePush(t, in.push);
    writeProcess(t);
    Response r = sharedReply("text/plain; version=0.0.4; charset=utf-8", shareBytes(t.text(), 1));
    // The counters move between scrapes; a kept answer would show old ones.
    r.setHeader("Cache-Control", "no-store");
    return r;
}

}  // namespace vorlane
