/*
 * Serves a price series and a station's daily rows as CSV downloads, and builds the links to them.
 * Each handler reads the first page itself, so that a failure can still become an error status,
 * then hands that page to a PagedCsv with one function that reads the next page and one that
 * writes a row. The body is then pulled piece by piece, each page being asked for from the last
 * row of the one before. The text helpers keep region names, addresses and times valid inside CSV
 * fields, URLs and file names.
 */
#include "web/csv_export.hpp"

#include <functional>
#include <memory>
#include <vector>

#include "common/json_writer.hpp"
#include "common/timefmt.hpp"
#include "http/reply.hpp"
#include "store/db_errors.hpp"
#include "store/history.hpp"
#include "store/station_history.hpp"
#include "web/params.hpp"

namespace vorlane {

namespace {

constexpr const char* kCsvType = "text/csv; charset=utf-8";
constexpr std::size_t kSlugMax = 60;

// A price of 0 or less counts as missing and leaves the field empty, while the caller still writes
// the comma, so columns stay aligned.
void appendPrice(std::string& out, double price) {
    if (price > 0) (void)appendJsonNumber(out, price);  // stored prices are finite
}

void appendPrice(std::string& out, const std::optional<double>& price) {
    if (price) appendPrice(out, *price);
}

// Also counts the failure, so it must be called once per failed read. Both the handlers and the
// stream go through it.
Error pageError(const Error& err) {
    countDbError(DbStep::query);
    return wrapError("csv page", err);
}

// Rows of one kind, a page per piece: the header and the first page
// (read by the handler, so an error there is a proper 500), then one read
// per piece until a short page.
template <class Row>
class PagedCsv : public BodySource {
public:
    using ReadPage = std::function<Result<std::vector<Row>>(const Row* last)>;
    using WriteRow = std::function<void(std::string&, const Row&)>;
    PagedCsv(std::string header, std::vector<Row> first, ReadPage read, WriteRow write)
        : header_(std::move(header)), rows_(std::move(first)), read_(std::move(read)), write_(std::move(write)) {}

    // An empty string marks the end of the body. The first piece always carries the header, so a
    // result without rows still sends one.
    Result<std::string> next() override {
        if (ended_) return std::string();
        std::string out;
        if (!started_) {
            started_ = true;
            out = std::move(header_);
        } else {
            // Only reached after a full page, so last_ has been set from a real row by then.
            auto page = read_(&last_);
            if (!page) return pageError(page.error());
            rows_ = std::move(page).value();
        }
        // A page with fewer rows than asked for is the last. When the total is an exact multiple
        // of the page size, one more read comes back empty, and the empty piece it produces ends
        // the body.
        ended_ = rows_.size() < kCsvPageRows;
        // 96 bytes a row is only a guess to save reallocations; longer rows still fit.
        out.reserve(out.size() + rows_.size() * 96);
        for (const Row& row : rows_) write_(out, row);
        // Kept before the rows are cleared, as the next read starts from it. The row has already
        // been written, so it can be moved from.
        if (!rows_.empty()) last_ = std::move(rows_.back());
        rows_.clear();
        return out;
    }

private:
    std::string header_;
    std::vector<Row> rows_;
    Row last_;
    ReadPage read_;
    WriteRow write_;
    bool started_ = false;
    bool ended_ = false;
};

// The fleet's rows carry their fetch time; a region's, the region's name
// (already a CSV field), as a region row has no fetch time of its own.
void writeSeriesRow(std::string& out, const Snapshot& s, const std::string& regionField) {
    // An empty regionField is what marks a fleet row. The price and count columns follow the order
    // of kAggregateColumns, the same table the header is built from, so a change there moves both
    // together.
    out.append(utcIso(s.GeneratedAt)).push_back(',');
    out.append(regionField.empty() ? utcIso(s.FetchedAt) : regionField);
    for (const AggregateColumn& c : kAggregateColumns) {
        out.push_back(',');
        if (c.price)
            appendPrice(out, s.*c.price);
        else
            out.append(std::to_string(s.*c.count));
    }
    out.append("\r\n");
}

// Fuels run on the outside and min, max, last on the inside, which must match the header text in
// handleStationCsv. Each price is followed by its comma, so the closing time needs none in front.
void writeDayRow(std::string& out, const DailyRow& d) {
    out.append(d.day).push_back(',');
    for (const FuelDay* f : {&d.regular, &d.super, &d.diesel})
        for (const std::optional<double>* v : {&f->min, &f->max, &f->last}) {
            appendPrice(out, *v);
            out.push_back(',');
        }
    out.append(utcIso(d.lastGeneratedAt)).append("\r\n");
}

// A query value as encodeURIComponent writes it.
std::string queryValue(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        // Works on bytes, so a UTF-8 letter becomes several escapes: "é" gives %C3%A9. The
        // unsigned type keeps c >> 4 within 0 to 15 as an index into kHex.
        const unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            std::string_view("-_.!~*'()").find(ch) != std::string_view::npos) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

// The slug is empty when the text holds no letter or digit that fileSlug keeps, and the file name
// would then lack its middle part.
std::string slugOr(std::string_view text, std::string_view fallback) {
    std::string slug = fileSlug(text);
    return slug.empty() ? std::string(fallback) : slug;
}

// The file name goes between the quotes unescaped, so callers must build it from fixed text and
// slugs, which hold only a-z, 0-9 and dashes.
Response csvReply(std::string fileName, std::shared_ptr<BodySource> source) {
    Response r;
    r.headers = {{"Content-Type", kCsvType}, {"Content-Disposition", "attachment; filename=\"" + fileName + "\""}};
    r.stream = std::move(source);
    return r;
}

}  // namespace

std::string statsCsvHref(std::int64_t days, std::string_view region) {
    std::string href = "/api/stats.csv?days=" + std::to_string(days);
    // An empty region means the fleet, which handleStatsCsv recognises by the missing parameter.
    if (!region.empty()) href.append("&region=").append(queryValue(region));
    return href;
}

std::string stationCsvHref(std::string_view address) { return "/api/station.csv?address=" + queryValue(address); }

// Quotes are added only around text holding a comma, a quote or a line break, and inner quotes are
// doubled: a"b becomes "a""b".
void appendCsvField(std::string& out, std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        out.append(text);
        return;
    }
    out.push_back('"');
    for (char c : text) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

// Text that does not parse as a time is passed through as a CSV field rather than dropped, so the
// result can be appended to a row in either case.
std::string utcIso(std::string_view stored) {
    auto t = parseRfc3339(stored);
    if (!t) {
        std::string out;
        appendCsvField(out, stored);
        return out;
    }
    std::string out = formatUtcSeconds(t->unixSeconds);
    if (t->nanos != 0) {
        // Adding 1000000000 and cutting off the leading 1 keeps the zeros in front: 45000000 ns
        // gives "045000000", trimmed to "045". The trimming stops because nanos is not 0 here.
        std::string frac = std::to_string(1000000000 + static_cast<std::int64_t>(t->nanos)).substr(1);
        while (frac.back() == '0') frac.pop_back();
        // Goes in front of the final character, the zone mark that closes the formatted time.
        out.insert(out.size() - 1, "." + frac);
    }
    return out;
}

// Lowercases ASCII letters, strips accents and turns each run of other bytes into one dash:
// "Saint-Jérôme (QC)" gives "saint-jerome-qc".
std::string fileSlug(std::string_view text) {
    std::string out;
    bool dash = false;
    for (std::size_t i = 0; i < text.size() && out.size() < kSlugMax; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        char keep = 0;
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            keep = static_cast<char>(c);
        else if (c >= 'A' && c <= 'Z')
            keep = static_cast<char>(c - 'A' + 'a');
        else if (c == 0xC3 && i + 1 < text.size()) {
            // The Latin-1 letters of French names: their base letter.
            static constexpr std::string_view base = "aaaaaaaceeeeiiiidnooooo/ouuuuyty";
            const unsigned char n = static_cast<unsigned char>(text[i + 1]);
            // Capitals sit 0x20 below their small letters, so both use one table: É is C3 89,
            // raised to A9, and é is already A9; entry 9 is "e". The slash stands at the
            // multiplication and division signs, which are no letters.
            const unsigned char low = n >= 0x80 && n < 0xA0 ? n + 0x20 : n;
            if (low >= 0xA0 && low <= 0xBF && base[low - 0xA0] != '/') keep = base[low - 0xA0];
            ++i;
        }
        if (keep) {
            // The dash is written only once another kept character follows, so a slug neither
            // starts nor ends with one.
            if (dash && !out.empty()) out.push_back('-');
            out.push_back(keep);
            dash = false;
        } else {
            dash = true;
        }
    }
    return out;
}

Response handleStatsCsv(const Request& req, Db& db) {
    const Params p = readParams(req);
    const std::string& region = p.region;
    // The window is fixed once here, so later pages cover the same period however long the
    // download takes.
    const SeriesWindow window = seriesWindow(region, p.days, std::chrono::system_clock::now());
    auto first = querySeriesPage(db, window, "", kCsvPageRows);
    if (!first) return textError(500, pageError(first.error()).message);
    const bool fleet = region.empty();
    std::string header = fleet ? "generatedAt,fetchedAt" : "generatedAt,region";
    for (const AggregateColumn& c : kAggregateColumns) header.append(",").append(c.key);
    header.append("\r\n");
    // db is captured by reference and used while the body is being sent, so it must outlive the
    // response.
    auto read = [&db, window](const Snapshot* last) {
        return querySeriesPage(db, window, last->GeneratedAt, kCsvPageRows);
    };
    // Escaped once for the whole download, since the same name is repeated in each row.
    std::string regionField;
    if (!fleet) appendCsvField(regionField, region);
    auto write = [regionField](std::string& out, const Snapshot& s) { writeSeriesRow(out, s, regionField); };
    // Seven days of the fleet give "vorlane-stats-quebec-7d.csv".
    const std::string period = p.days.allTime ? std::string("all") : std::to_string(p.days.count) + "d";
    std::string name =
        "vorlane-stats-" + (fleet ? std::string("quebec") : slugOr(region, "region")) + "-" + period + ".csv";
    return csvReply(std::move(name), std::make_shared<PagedCsv<Snapshot>>(std::move(header), std::move(first).value(),
                                                                          std::move(read), std::move(write)));
}

Response handleStationCsv(const Request& req, Db& db) {
    const std::string address = req.queryValue("address");
    if (address.empty()) return textError(400, "missing address");
    auto first = queryStationDaysPage(db, address, "", kCsvPageRows);
    if (!first) return textError(500, pageError(first.error()).message);
    // Unlike a series, which may be a header alone, an address without any days is answered as
    // unknown.
    if (first->empty()) return textError(404, "station not found");
    std::string header =
        "day,regularMin,regularMax,regularLast,superMin,superMax,superLast,dieselMin,dieselMax,dieselLast,"
        "lastGeneratedAt\r\n";
    auto read = [&db, address](const DailyRow* last) {
        return queryStationDaysPage(db, address, last->day, kCsvPageRows);
    };
    std::string name = "vorlane-station-" + slugOr(address, "address") + "-days.csv";
    return csvReply(std::move(name), std::make_shared<PagedCsv<DailyRow>>(std::move(header), std::move(first).value(),
                                                                          std::move(read), writeDayRow));
}

}  // namespace vorlane
