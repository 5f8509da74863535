/*
 * Builds the SQL for the aggregates from kAggregateColumns and moves their values in and out of
 * statements. Text, binding and reading walk that table in the same order, so names and positions
 * agree as long as statements use aggregateColumnList.
 */
#include "store/aggregate_sql.hpp"

#include "store/sqlite_stmt.hpp"

namespace vorlane {

namespace {

std::string insertSql(std::string_view table, std::string_view secondKey) {
    std::string sql = "INSERT OR IGNORE INTO " + std::string(table) + " (generated_at, " + std::string(secondKey) +
                      ", " + aggregateColumnList() + ") VALUES (?, ?";
    // The two keys already have their marks, so the aggregates start at parameter 3.
    for (std::size_t i = 0; i < std::size(kAggregateColumns); ++i) sql += ", ?";
    return sql + ")";
}

// `step` for each column and its parameter or column index from `first`
// on, up to the first failure.
template <class Step>
Status eachColumn(int first, Step step) {
    // Counts on from first: with 3, the first column gets index 3 and the next 4.
    int index = first;
    for (const AggregateColumn& c : kAggregateColumns)
        if (Status st = step(c, index++); !st) return st;
    return {};
}

}  // namespace

const std::string& aggregateColumnList() {
    static const std::string list = [] {
        std::string out;
        for (const AggregateColumn& c : kAggregateColumns) out.append(out.empty() ? "" : ", ").append(c.column);
        return out;
    }();
    return list;
}

std::string aggregateColumnDefinitions(int step) {
    std::string out;
    // Columns of other steps are left out; a step without columns gives an empty string.
    for (const AggregateColumn& c : kAggregateColumns)
        if (c.step == step) out.append(out.empty() ? "" : ", ").append(c.column).append(c.price ? " REAL" : " INTEGER");
    return out;
}

const std::string& insertAggregatesSql(bool fleet) {
    static const std::string fleetSql = insertSql("snapshots", "fetched_at");
    static const std::string regionSql = insertSql("region_snapshots", "region");
    return fleet ? fleetSql : regionSql;
}

Status bindAggregates(sqlite3_stmt* s, int first, const Aggregates& a) {
    return eachColumn(first, [&](const AggregateColumn& c, int index) {
        // A column with a price member is a REAL; otherwise its count member is used.
        return c.price ? bindDouble(s, index, a.*c.price) : bindInt64(s, index, a.*c.count);
    });
}

Status readAggregates(sqlite3_stmt* s, int first, Aggregates& a) {
    return eachColumn(first, [&](const AggregateColumn& c, int col) {
        return c.price ? columnDouble(s, col, a.*c.price) : columnInt64(s, col, a.*c.count);
    });
}

}  // namespace vorlane
