/*
 * Checks the French advice sentences against fixed instants. The cases are written as local times
 * in November 2026 and converted, because the day words depend on the local date.
 */
#include <gtest/gtest.h>

#include "common/local_time.hpp"
#include "web/advice.hpp"

using namespace vorlane;

TEST(AdviceSentence, NamesTheDayInQuebecTime) {
    if (!toLocal(0)) GTEST_SKIP() << "no America/Toronto in the time-zone database";
    auto at = [](int day, int hour, int minute = 0) { return *fromLocal(2026, 11, day, hour, minute); };
    struct Case {
        AdviceKind kind;
        std::int64_t from, to;
        double change;
        const char* text;
    };
    // 1 November 2026 (a Sunday) is the day the clocks go back.
    const Case cases[] = {
        {AdviceKind::wait, at(1, 7), at(1, 20), -2.04,
         "Attendez si vous pouvez : les prix baissent habituellement d'ici la fin de la journée, d'environ 2.0 ¢/L"},
        // 23:30 to 00:30 local: the same UTC date, the next local one.
        {AdviceKind::now, at(2, 23, 30), at(3, 0, 30), 6,
         "Faites le plein maintenant : les prix montent souvent d'ici demain"},
        {AdviceKind::now, at(1, 0, 30), at(3, 10), 11,
         "Faites le plein maintenant : les prix montent souvent d'ici mardi"},
        {AdviceKind::none, at(1, 7), 0, 0, "Pas de tendance fiable en ce moment"},
    };
    for (const Case& c : cases) {
        Advice a;
        a.kind = c.kind;
        a.at = c.from;
        // The 3rd is a Tuesday: seen from the 1st it is named mardi, seen from the 2nd it is
        // demain.
        a.dayAt = c.to;
        // Only the wait sentence shows the amount, -2.04 as 2.0; the 6 and 11 of the other cases
        // do not appear in their texts.
        if (c.kind != AdviceKind::none) a.expectedChangeCents = c.change;
        EXPECT_EQ(adviceSentence(a), c.text);
    }
}
