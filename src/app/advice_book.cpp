#include "app/advice_book.hpp"

#include "common/log.hpp"
#include "store/history.hpp"

namespace vorlane {

namespace {
// Rows written out of order (a stamp older than the newest) are read in
// by a whole read of the window, about once a day of polls.
constexpr unsigned kUpdatesPerWholeRead = 288;
}  // namespace

Result<std::shared_ptr<const AdviceAnswers>> computeAdvice(Db& db, const std::vector<std::string>& regions,
                                                           AdviceSeriesSet& series) {
    if (Status st = updateAdviceSeries(db, series); !st) return wrapError("advice series", st.error());
    // A region with no aggregate in the window still gets its answer.
    for (const std::string& name : regions) (void)series.byRegion[name];
    (void)series.byRegion[""];
    auto answers = std::make_shared<AdviceAnswers>();
    for (const auto& [region, s] : series.byRegion) {
        AdviceAnswer a = makeAdviceAnswer(region, s.latestStamp, adviceFor(s.points()));
        answers->emplace(region, std::move(a));
    }
    return std::shared_ptr<const AdviceAnswers>(std::move(answers));
}

Result<std::shared_ptr<const AdviceAnswers>> AdviceBook::current(Db& db, const Publication& pub) {
    std::lock_guard lock(mu_);
    if (kept_ && number_ == pub.number) return kept_;
    if (++updates_ % kUpdatesPerWholeRead == 0) series_ = {};
    std::vector<std::string> regions;
    if (pub.regions) {
        regions = *pub.regions;
    } else if (auto read = queryRegions(db)) {
        regions = std::move(read).value();
    }
    auto made = computeAdvice(db, regions, series_);
    if (!made) return made.error();
    kept_ = *made;
    number_ = pub.number;
    return made;
}

std::shared_ptr<const AdviceAnswers> AdviceBook::currentOrNull(Db& db, const Publication& pub) {
    auto answers = current(db, pub);
    if (answers) return *answers;
    logLine("advice: " + answers.error().message);
    return nullptr;
}

}  // namespace vorlane
