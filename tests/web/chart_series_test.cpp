/*
 * Checks how a long series of snapshots is folded into at most a given number of records for a
 * chart. Rows are built from second offsets, passed through summariseSeries, and the results
 * reduced to a comparable summary. The cases cover means and extremes, gaps, missing prices,
 * unreadable or unordered times, and the limit itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/timefmt.hpp"
#include "web/chart_series.hpp"

using namespace vorlane;

namespace {

// 2026-01-01T00:00:00Z plus the seconds; a negative count gives text that is no time.
std::string at(int seconds) { return seconds < 0 ? "not-a-time" : formatUtcSeconds(1767225600 + seconds); }

// The fetch time carries the offset, "f60" for 60, so a folded record shows which row it took its
// times from.
Snapshot row(int seconds, double avg, double min, double max, double super, double diesel, int count) {
    Snapshot s;
    s.GeneratedAt = at(seconds);
    s.FetchedAt = "f" + std::to_string(seconds);
    s.RegularAvg = avg;
    s.RegularMin = min;
    s.RegularMax = max;
    s.SuperAvg = super;
    s.DieselAvg = diesel;
    s.StationCount = count;
    return s;
}

// What a test reads back of a record: times, count and the five prices.
struct Summary {
    std::string generatedAt, fetchedAt;
    double avg, min, max, super, diesel;
    long long count;
    // Compares the doubles exactly. That holds because the expected means are whole or half
    // numbers: 150 and 152 give 151, 1 and 2 give 1.5.
    bool operator==(const Summary&) const = default;
};

std::vector<Summary> summaries(const std::vector<Snapshot>& records) {
    std::vector<Summary> out;
    for (const Snapshot& s : records)
        out.push_back({s.GeneratedAt, s.FetchedAt, s.RegularAvg, s.RegularMin, s.RegularMax, s.SuperAvg, s.DieselAvg,
                       s.StationCount});
    return out;
}

// Makes its time with the same at() as row, so expected and folded records match as text.
Summary sum(int seconds, const std::string& fetched, double avg, double min, double max, double super, double diesel,
            long long count) {
    return {at(seconds), fetched, avg, min, max, super, diesel, count};
}

// gtest finds this by argument-dependent lookup and prints readable records when a comparison
// fails.
std::ostream& operator<<(std::ostream& os, const Summary& s) {
    return os << s.generatedAt << " " << s.fetchedAt << " " << s.avg << "/" << s.min << "/" << s.max << "/" << s.super
              << "/" << s.diesel << " n=" << s.count;
}

TEST(ChartSeries, SpansOfTimeFoldTheirAggregates) {
    struct Case {
        const char* name;
        std::vector<Snapshot> rows;
        std::size_t limit;
        std::vector<Summary> want;
    };
    // With a period of 0..300 s and a limit of 4, the spans are about 75 s wide.
    const Case cases[] = {
        {"two aggregates per span: mean, lowest, highest, the last one's time and count",
         {row(0, 150, 140, 160, 170, 180, 10), row(60, 152, 138, 165, 172, 182, 11),
          row(80, 154, 141, 161, 174, 184, 12), row(140, 156, 142, 162, 176, 186, 13),
          row(160, 158, 143, 163, 178, 188, 14), row(220, 160, 144, 170, 180, 190, 15),
          row(240, 162, 145, 164, 182, 192, 16), row(300, 164, 146, 165, 184, 194, 17)},
         4,
         {sum(60, "f60", 151, 138, 165, 171, 181, 11), sum(140, "f140", 155, 141, 162, 175, 185, 13),
          sum(220, "f220", 159, 143, 170, 179, 189, 15), sum(300, "f300", 163, 145, 165, 183, 193, 17)}},
        {"a span without aggregates makes no record: the gap stays a gap",
         {row(0, 150, 140, 160, 170, 180, 1), row(10, 152, 140, 160, 170, 180, 2), row(20, 154, 140, 160, 170, 180, 3),
          row(290, 160, 150, 170, 180, 190, 4), row(300, 162, 150, 170, 180, 190, 5)},
         4,
         {sum(20, "f20", 152, 140, 160, 170, 180, 3), sum(300, "f300", 161, 150, 170, 180, 190, 5)}},
        {"prices of 0 are missing values: left out of means and extremes, 0 when none is left",
         {row(0, 150, 0, 160, 0, 180, 1), row(10, 0, 140, 0, 0, 182, 2), row(20, 154, 141, 170, 170, 0, 3),
          row(300, 160, 150, 170, 180, 190, 4), row(301, 160, 150, 170, 180, 190, 5)},
         2,
         {sum(20, "f20", 152, 140, 170, 170, 181, 3), sum(301, "f301", 160, 150, 170, 180, 190, 5)}},
        {"a time that does not read stays with the row before it",
         {row(0, 150, 140, 160, 170, 180, 1), row(-1, 160, 130, 170, 180, 190, 2), row(200, 154, 140, 160, 170, 180, 3),
          row(300, 156, 140, 160, 170, 180, 4)},
         3,
         {Summary{"not-a-time", "f-1", 155, 130, 170, 175, 185, 2}, sum(200, "f200", 154, 140, 160, 170, 180, 3),
          sum(300, "f300", 156, 140, 160, 170, 180, 4)}},
        {"no more records than the limit, the newest aggregate closing the last one",
         {row(0, 1, 1, 1, 1, 1, 1), row(1, 2, 2, 2, 2, 2, 2), row(2, 3, 3, 3, 3, 3, 3)},
         2,
         {sum(1, "f1", 1.5, 1, 2, 1.5, 1.5, 2), sum(2, "f2", 3, 3, 3, 3, 3, 3)}},
    };
    // In the case with prices of 0, the rows at 0, 10 and 20 s fold into one record. Regular 150,
    // 0 and 154 average 152 over two values, the lowest of 0, 140 and 141 is 140, and diesel 180,
    // 182 and 0 give 181. Counting the zeros would pull the means down and make the minimum 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(summaries(summariseSeries(c.rows, c.limit)), c.want);
    }
}

TEST(ChartSeries, ShortSeriesUnchangedAndOrderKept) {
    std::vector<Snapshot> rows;
    for (int i = 0; i < 5; ++i) rows.push_back(row(i * 300, 150 + i, 140, 160, 170, 180, i));
    // Five rows under a limit of 5 come back one for one; folding starts only above the limit.
    EXPECT_EQ(summaries(summariseSeries(rows, 5)), summaries(rows));
    EXPECT_TRUE(summariseSeries({}, 5).empty());

    // Text order is not time order when offsets differ: a row that reads
    // earlier than the one before it never opens an earlier span.
    std::vector<Snapshot> mixed = {row(0, 150, 140, 160, 170, 180, 1), row(600, 151, 140, 160, 170, 180, 2),
                                   row(300, 152, 140, 160, 170, 180, 3), row(900, 153, 140, 160, 170, 180, 4),
                                   row(1200, 154, 140, 160, 170, 180, 5)};
    std::vector<std::string> times;
    for (const Snapshot& s : summariseSeries(mixed, 4)) times.push_back(s.GeneratedAt);
    // The row at 600 s opens the second span. The one at 300 s comes after it and stays there, and
    // as the last row in that span it gives the record its time, hence 300 and not 600.
    EXPECT_EQ(times, (std::vector<std::string>{at(0), at(300), at(900), at(1200)}));

    // A year of five-minute aggregates gives exactly the limit of records.
    std::vector<Snapshot> year;
    // 12 rows an hour over 365 days make 105120.
    for (int i = 0; i < 105120; ++i) year.push_back(row(i * 300, 150, 140, 160, 170, 180, i));
    auto records = summariseSeries(year, kChartRecords);
    // The rows are evenly spaced, so no span may come out empty and the size has to equal the
    // limit, not just stay within it.
    EXPECT_EQ(records.size(), kChartRecords);
    // The last record must carry the newest row's time, or the chart would end early.
    EXPECT_EQ(records.back().GeneratedAt, year.back().GeneratedAt);
}

}  // namespace
