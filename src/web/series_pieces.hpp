#pragma once
// The JSON of an aggregate series, and its pieces when it is too long to
// build whole and is written while sent (http/body_source.hpp): one page
// of rows per piece, each read on its own. The clients reading one series
// at the same time share its pieces: each page is read and encoded once
// for everyone at that point of it and kept a little while, so a crowd on
// one all-history series costs about one read, and memory stays at a few
// pages whatever the history.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/single_flight.hpp"
#include "domain/snapshot.hpp"
#include "http/body_source.hpp"
#include "store/db.hpp"
#include "store/history.hpp"

namespace vorlane {

// {"snapshots":[row,row,...]} and a line feed, or null without a row.
inline constexpr const char* kSeriesHead = "{\"snapshots\":[";
inline constexpr const char* kSeriesTail = "]}\n";
inline constexpr const char* kNoSeries = "{\"snapshots\":null}\n";
// One row of the array, after a comma unless it is the first; false when
// it cannot be written (a price that is not a number).
bool appendSeriesRow(std::string& out, const Snapshot& row, bool first);

// Rows per piece: about 230 kB of JSON.
inline constexpr std::size_t kSeriesPageRows = 1000;

// One page of a series as sent: the array's opening before the first
// page's rows, a comma before every other row, the closing after a short page.
struct SeriesPiece {
    std::string text;
    std::string first, last;  // generations of its first and last rows; empty without rows
    bool ends = false;        // the series ends with it
};
// Pieces shared by publication and place in a series; about 35 of them,
// so clients a few pages apart still share.
using SeriesPieces = SingleFlight<SeriesPiece>;
inline constexpr std::size_t kSeriesPieceBytes = std::size_t(8) << 20;
std::size_t seriesPieceBytes(const SeriesPiece& p);

// The page after `after` (empty: the window's first page) as of this
// publication, read and encoded here or shared with the clients asking
// for it meanwhile (none shared without `shared`).
Result<std::shared_ptr<const SeriesPiece>> seriesPiece(Db& db, SeriesPieces* shared, std::uint64_t publication,
                                                       const SeriesWindow& window, const std::string& after);

// The series as a body written while sent, from its first piece on.
std::shared_ptr<BodySource> seriesBody(Db& db, SeriesPieces* shared, std::uint64_t publication, SeriesWindow window,
                                       std::shared_ptr<const SeriesPiece> first);

}  // namespace vorlane
