/*
 * Reads a series page by page and turns each page into JSON text that joins onto the piece before
 * it. The body hands out the piece it was given, then asks for the page after the last row it
 * sent, through the shared pieces when there are some, until a piece is marked as the end. The
 * generation of that last row is the only reading position it keeps.
 */
#include "web/series_pieces.hpp"

#include <utility>

#include "common/json_writer.hpp"
#include "store/db_errors.hpp"

namespace vorlane {

namespace {

Result<std::shared_ptr<const SeriesPiece>> readPiece(Db& db, const SeriesWindow& window, const std::string& after) {
    auto rows = querySeriesPage(db, window, after, kSeriesPageRows);
    if (!rows) {
        countDbError(DbStep::query);
        return wrapError("series page", rows.error());
    }
    auto piece = std::make_shared<SeriesPiece>();
    const bool opening = after.empty();
    if (opening) piece->text = kSeriesHead;
    // Just the very first row of the series goes without a comma; a later page starts with one,
    // since it continues an array already sent.
    for (std::size_t i = 0; i < rows->size(); ++i)
        if (!appendSeriesRow(piece->text, (*rows)[i], opening && i == 0)) return Error{"series page: encoding a row"};
    if (!rows->empty()) {
        piece->first = rows->front().GeneratedAt;
        piece->last = rows->back().GeneratedAt;
    }
    // A series of exactly 2000 rows fills two pages, so a third read finds nothing and its piece
    // holds the closing alone.
    piece->ends = rows->size() < kSeriesPageRows;
    if (piece->ends) piece->text.append(kSeriesTail);
    return std::shared_ptr<const SeriesPiece>(std::move(piece));
}

class SeriesBody : public BodySource {
public:
    SeriesBody(Db& db, SeriesPieces* shared, std::uint64_t publication, SeriesWindow window,
               std::shared_ptr<const SeriesPiece> first)
        : db_(db), shared_(shared), publication_(publication), window_(std::move(window)), next_(std::move(first)) {}

    Result<std::string> next() override {
        if (ended_) return std::string();
        if (!next_) {
            auto piece = seriesPiece(db_, shared_, publication_, window_, last_);
            if (!piece) return piece.error();
            next_ = std::move(piece).value();
        }
        std::string out = next_->text;  // the session owns what it writes
        ended_ = next_->ends;
        // Copied before the reset, which may free the piece when nobody else shares it.
        last_ = next_->last;
        next_.reset();
        return out;
    }

private:
    Db& db_;
    SeriesPieces* shared_;
    std::uint64_t publication_;
    SeriesWindow window_;
    std::shared_ptr<const SeriesPiece> next_;
    std::string last_;
    bool ended_ = false;
};

}  // namespace

bool appendSeriesRow(std::string& out, const Snapshot& row, bool first) {
    if (!first) out.push_back(',');
    JsonWriter w(out);
    writeSnapshotJson(w, row);
    return w.good();
}

std::size_t seriesPieceBytes(const SeriesPiece& p) {
    return sizeof p + p.text.capacity() + p.first.capacity() + p.last.capacity();
}

Result<std::shared_ptr<const SeriesPiece>> seriesPiece(Db& db, SeriesPieces* shared, std::uint64_t publication,
                                                       const SeriesWindow& window, const std::string& after) {
    if (!shared) return readPiece(db, window, after);
    // A window's first page is known by where the window starts, a later
    // one by the row before it.
    const std::string key =
        window.region + '\n' + (after.empty() ? "from " + window.since.value_or("") : "after " + after);
    // A later page's key leaves out the window's start, so readers of a 7-day and a 30-day window
    // of one region share pages once they have passed the same row.
    return shared->get(key, publication, [&] { return readPiece(db, window, after); });
}

std::shared_ptr<BodySource> seriesBody(Db& db, SeriesPieces* shared, std::uint64_t publication, SeriesWindow window,
                                       std::shared_ptr<const SeriesPiece> first) {
    return std::make_shared<SeriesBody>(db, shared, publication, std::move(window), std::move(first));
}

}  // namespace vorlane
