/*
 * Turns a computed Advice into a French sentence, a JSON answer and the data of a page card.
 * makeAdviceAnswer writes a region's JSON ahead of the requests, and handleAdvice only looks the
 * region up and sends those shared bytes. adviceCard works from the Advice kept in the same
 * answer, and both take their text from adviceSentence, so page and API say the same. Figures in
 * the JSON are rounded on the way out, while the stored Advice keeps its full values.
 */
#include "web/advice.hpp"

#include <cmath>
#include <cstdio>

#include "common/json_writer.hpp"
#include "common/local_time.hpp"
#include "http/reply.hpp"
#include "store/db_errors.hpp"

namespace vorlane {

namespace {

constexpr const char* kJson = "application/json";
constexpr const char* kMethodHref = "/stats#advice-method";
// This and the next text end in "d'ici " with its space, so whatever dayWord returns must read
// well after it.
constexpr const char* kNowText = "Faites le plein maintenant : les prix montent souvent d'ici ";
constexpr const char* kWaitText = "Attendez si vous pouvez : les prix baissent habituellement d'ici ";
constexpr const char* kNoneText = "Pas de tendance fiable en ce moment";
// Indexed by the local weekday, so the list must start on Sunday as 0.
constexpr const char* kWeekdays[] = {"dimanche", "lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi"};

const char* kindName(AdviceKind k) {
    switch (k) {
        case AdviceKind::now: return "now";
        case AdviceKind::wait: return "wait";
        case AdviceKind::none: break;
    }
    return "none";
}

// Figures as people read them: no 0.9318181818181818.
std::optional<double> rounded(std::optional<double> v, int decimals) {
    // An absent figure stays absent rather than turning into 0.
    if (!v) return v;
    const double scale = std::pow(10.0, decimals);
    // With 3 decimals, 0.93181818 becomes 931.818, then 932, then 0.932.
    const double r = std::round(*v * scale) / scale;
    // -0.004 at 2 decimals rounds to -0, which compares equal to 0 and is replaced by a plain 0.0.
    return r == 0 ? 0.0 : r;  // no -0
}

std::string oneDecimal(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

// "demain", "mercredi": the day of `when` seen from `from`, in Québec.
std::string dayWord(std::int64_t from, std::int64_t when) {
    auto a = toLocal(from);
    auto b = toLocal(when);
    if (!a || !b) return "quelques jours";
    // Calendar days are counted, not spans of 24 hours: from 23:00 to 01:00 the next morning is 1,
    // hence "demain".
    const std::int64_t days = b->dayNumber() - a->dayNumber();
    // Also catches a `when` that lies before `from`.
    if (days <= 0) return "la fin de la journée";
    if (days == 1) return "demain";
    return kWeekdays[b->weekday];
}

void writeScore(JsonWriter& w, const Score& s) {
    w.beginObject();
    w.key("hitRate");
    w.optionalNumber(rounded(s.hitRate(), 3));
    w.key("meanSavingCents");
    w.optionalNumber(rounded(s.meanSaving(), 2));
    w.endObject();
}

// "8 fois sur 10"
std::string timesInTen(double rate) { return std::to_string(int(std::lround(rate * 10))) + " fois sur 10"; }

// 4 gives "ces 4 dernières semaines"; 1 or less takes the singular wording, which carries no
// number.
std::string period(int weeks) {
    return weeks <= 1 ? std::string("la dernière semaine") : "ces " + std::to_string(weeks) + " dernières semaines";
}

}  // namespace

std::string adviceSentence(const Advice& a) {
    switch (a.kind) {
        case AdviceKind::now: return kNowText + dayWord(a.at, a.dayAt);
        case AdviceKind::wait:
            // The words already say that prices fall, so the sign is dropped: a change of -3.24
            // reads as 3.2. An absent change reads as 0.0.
            return kWaitText + dayWord(a.at, a.dayAt) + ", d'environ " +
                   oneDecimal(std::abs(a.expectedChangeCents.value_or(0))) + " ¢/L";
        case AdviceKind::none: break;
    }
    return kNoneText;
}

AdviceAnswer makeAdviceAnswer(std::string region, std::string stamp, const Advice& a) {
    // region and stamp are moved from here, so the code below must read them through `out`. json
    // starts null and is set only at the end.
    AdviceAnswer out{std::move(region), std::move(stamp), a, nullptr};
    std::string body;
    JsonWriter w(body);
    w.beginObject();
    w.key("region");
    w.string(out.region);
    w.key("fuel");
    w.string("regular");
    w.key("at");
    if (out.stamp.empty())
        w.null();
    else
        w.string(out.stamp);
    w.key("advice");
    w.string(kindName(a.kind));
    w.key("text");
    w.string(adviceSentence(a));
    w.key("horizonHours");
    // Integer division: a horizon that is not a whole number of hours would be cut down.
    w.integer(kAdviceHorizonSeconds / 3600);
    w.key("expectedChangeCents");
    w.optionalNumber(rounded(a.expectedChangeCents, 1));
    w.key("backtest");
    w.beginObject();
    w.key("weeks");
    w.integer(a.backtest.weeks);
    w.key("moments");
    w.integer(a.backtest.moments);
    w.key("hitRate");
    w.optionalNumber(rounded(a.backtest.method.hitRate(), 3));
    w.key("meanSavingCents");
    w.optionalNumber(rounded(a.backtest.method.meanSaving(), 2));
    w.key("baselines");
    w.beginObject();
    w.key("alwaysNow");
    writeScore(w, a.backtest.alwaysNow);
    w.key("bestWeekday");
    writeScore(w, a.backtest.bestWeekday);
    w.endObject();
    w.endObject();
    w.endObject();
    body.push_back('\n');
    // If the writer failed, json stays null, which handleAdvice answers with a 500; the Advice
    // itself still serves the card.
    if (w.good()) out.json = shareBytes(std::move(body));
    return out;
}

Response handleAdvice(const Request& req, const Result<std::shared_ptr<const AdviceAnswers>>& answers) {
    if (!answers) {
        // Counted per request, so one failed result handed to several requests adds to the count
        // each time.
        countDbError(DbStep::query);
        return textError(500, "db query: " + answers.error().message);
    }
    auto it = (*answers)->find(req.queryValue("region"));
    if (it == (*answers)->end()) return textError(404, "region not found");
    if (!it->second.json) return textError(500, "encoding advice");
    return sharedReply(kJson, it->second.json);
}

TemplateData adviceCard(const AdviceAnswers* answers, const std::string& region) {
    auto it = answers ? answers->find(region) : AdviceAnswers::const_iterator();
    // Without a map the iterator belongs to no container and must not be compared, so the null
    // test has to come first.
    if (!answers || it == answers->end()) return TemplateData(false);
    const Advice& a = it->second.advice;
    const Backtest& b = a.backtest;
    TemplateData d{TemplateData::type::object};
    d.set("Kind", std::string(kindName(a.kind)));
    d.set("Place", region.empty() ? std::string("Toutes les régions") : region);
    d.set("Text", adviceSentence(a));
    d.set("MethodHref", std::string(kMethodHref));
    std::string record, why;
    if (a.kind != AdviceKind::none) {
        // Both figures are dereferenced, so a "now" or "wait" advice must come with a backtest
        // that has a hit rate and a mean saving. A rate of 0.74 reads as "7 fois sur 10".
        record = "Ce conseil a eu raison " + timesInTen(*b.method.hitRate()) + " " + period(b.weeks) +
                 " ; économie moyenne " + oneDecimal(*b.method.meanSaving()) + " ¢/L";
    } else if (a.reason == NoAdviceReason::shortHistory) {
        why = "Il faut au moins 4 semaines d'historique pour juger d'une tendance.";
    } else {
        why =
            "Aucune tendance ne fait mieux qu'une règle simple (faire le plein tout de suite, ou toujours le "
            "même jour de la semaine).";
        // With no moments tested there are no rates to quote, and the card shows the reason alone.
        // Otherwise the method's rate stands beside that of filling up at once, so that the reader
        // can compare them.
        if (b.moments)
            record = "Ce calcul aurait eu raison " + timesInTen(*b.method.hitRate()) + " " + period(b.weeks) +
                     " ; faire le plein tout de suite : " + timesInTen(*b.alwaysNow.hitRate());
    }
    // Mustache shows a section for any text: an empty one is left out as false.
    d.set("Record", record.empty() ? TemplateData(false) : TemplateData(record));
    // Why is filled only when there is no advice, so a "now" or "wait" card leaves this section
    // out.
    d.set("Why", why.empty() ? TemplateData(false) : TemplateData(why));
    return d;
}

}  // namespace vorlane
