#pragma once
// The aggregates' columns as SQL: the text of the tables and statements
// that hold them and their binding, all made from kAggregateColumns.
#include <sqlite3.h>

#include <string>

#include "common/result.hpp"
#include "domain/aggregate_columns.hpp"

namespace vorlane {

// "regular_avg, regular_min, …, station_count".
const std::string& aggregateColumnList();
// "regular_avg REAL, …, station_count INTEGER": the columns that schema step made.
std::string aggregateColumnDefinitions(int step);
// The fleet's row (generated_at, fetched_at, the aggregates) or a
// region's (generated_at, region, the aggregates), an existing row kept.
const std::string& insertAggregatesSql(bool fleet);

// The aggregates bound to parameters, or read from a row's columns, from
// index `first` on in the list's order.
Status bindAggregates(sqlite3_stmt* s, int first, const Aggregates& a);
Status readAggregates(sqlite3_stmt* s, int first, Aggregates& a);

}  // namespace vorlane
