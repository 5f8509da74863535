#pragma once
// The statistics and a station's days as CSV downloads: RFC 4180 (CRLF
// line ends, a field quoted when it holds a comma, quote or line break),
// a header row, UTF-8, times in UTC ISO 8601, a point for decimals, an
// empty field for a missing price (0 or less, as stored). Written piece by
// piece while sent (http/body_source.hpp), one page of rows at a time, so
// memory does not grow with the history.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/message.hpp"
#include "store/db.hpp"

namespace vorlane {

// Rows per piece: about 100 kB of text.
inline constexpr std::size_t kCsvPageRows = 1000;

// /api/stats.csv?days=&region=: the rows of /api/stats (no region) or of
// /api/stats/region, the same days rule (0: all history, default 7).
Response handleStatsCsv(const Request& req, Db& db);
// /api/station.csv?address=: the station's kept days, oldest first; 404
// when it has none.
Response handleStationCsv(const Request& req, Db& db);

// The pages' download links: a period (0: all history) and a region (empty:
// the whole province), or a station's address.
std::string statsCsvHref(std::int64_t days, std::string_view region);
std::string stationCsvHref(std::string_view address);

// One CSV field as written: quoted when it must be.
void appendCsvField(std::string& out, std::string_view text);
// A stored time in UTC ISO 8601 ("2026-04-04T22:15:00Z"); a text that does
// not read as RFC 3339 stays as stored.
std::string utcIso(std::string_view stored);
// A file name's part from free text: ASCII letters and digits, accents
// dropped, every other run as one '-', at most 60 characters.
std::string fileSlug(std::string_view text);

}  // namespace vorlane
