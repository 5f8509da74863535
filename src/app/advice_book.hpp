#pragma once
// The advice of every region, computed once per publication (after each
// recording that changed rows) and kept until the next.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "domain/publication.hpp"
#include "store/advice_series.hpp"
#include "store/db.hpp"
#include "web/advice.hpp"

namespace vorlane {

class AdviceBook {
public:
    // The answers for the publication: the kept ones, or one computation
    // that everyone asking meanwhile waits for.
    Result<std::shared_ptr<const AdviceAnswers>> current(Db& db, const Publication& pub);
    // The same, null on failure (logged): the pages then leave the card out.
    std::shared_ptr<const AdviceAnswers> currentOrNull(Db& db, const Publication& pub);

private:
    std::mutex mu_;  // guards everything below; held while computing
    std::shared_ptr<const AdviceAnswers> kept_;
    std::uint64_t number_ = 0;  // the publication kept_ was made for
    AdviceSeriesSet series_;
    unsigned updates_ = 0;
};

// Every region's advice (and the province's) from the store, after
// bringing `series` up to date with it; `regions`: every recorded region.
Result<std::shared_ptr<const AdviceAnswers>> computeAdvice(Db& db, const std::vector<std::string>& regions,
                                                           AdviceSeriesSet& series);

}  // namespace vorlane
