#include "store/delta_cache.hpp"

#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/timefmt.hpp"
#include "store/db.hpp"

namespace vorlane {

namespace {

// The last row of the greatest address, then of the greatest address below
// a given one: walking the key backwards visits each address once.
constexpr const char* kLastOverall =
    "SELECT address, generated_at, regular, super, diesel FROM station_prices "
    "ORDER BY address DESC, generated_at DESC LIMIT 1";
constexpr const char* kLastBelow =
    "SELECT address, generated_at, regular, super, diesel FROM station_prices "
    "WHERE address < ?1 ORDER BY address DESC, generated_at DESC LIMIT 1";
constexpr const char* kFirstInWindow =
    "SELECT generated_at, regular, super, diesel FROM station_prices "
    "WHERE address = ?1 AND generated_at >= ?2 ORDER BY generated_at ASC LIMIT 1";
constexpr const char* kWindowByTime =
    "SELECT address, generated_at, regular, super, diesel FROM station_prices "
    "WHERE generated_at >= ?1 ORDER BY generated_at ASC";
constexpr const char* kOneGeneration =
    "SELECT address, regular, super, diesel FROM station_prices WHERE generated_at = ?1";

Status readPrices(sqlite3_stmt* s, int first, PriceRow& row) {
    Status st = columnText(s, first, row.generatedAt);
    if (st) st = columnDouble(s, first + 1, row.regular);
    if (st) st = columnDouble(s, first + 2, row.super);
    if (st) st = columnDouble(s, first + 3, row.diesel);
    return st;
}

// The address's first row at or after since; false when it has none.
Result<bool> seekFirst(Stmt& stmt, const std::string& address, const std::string& since, PriceRow& out) {
    sqlite3_stmt* s = stmt.get();
    stmt.rewind();
    Status bound = bindText(s, 1, address);
    if (bound) bound = bindText(s, 2, since);
    if (!bound) return bound.error();
    auto found = stepRow(s);
    if (!found) return found.error();
    if (!*found) return false;
    if (Status st = readPrices(s, 0, out); !st) return st.error();
    return true;
}

template <class Entries>
DeltaMap deltasOf(const Entries& entries) {
    DeltaMap out;
    for (const auto& [address, rows] : entries)
        if (auto d = deltaBetween(rows.old, rows.cur)) out.emplace_hint(out.end(), address, *d);
    return out;
}

}  // namespace

void DeltaCache::noteRecording(std::string generatedAt, std::string cutoff) {
    std::lock_guard lock(noteMu_);
    pending_.push_back(Recording{std::move(generatedAt), std::move(cutoff)});
}

void DeltaCache::forget() {
    std::lock_guard lock(noteMu_);
    pending_.clear();
    forget_ = true;
}

Status DeltaCache::loadAll(sqlite3* conn, Stmt& last, bool hasRow, const std::string& since, Entries& out) {
    auto below = prepare(conn, kLastBelow);
    if (!below) return below.error();
    sqlite3_stmt* s = last.get();
    std::string address;
    while (hasRow) {
        PriceRow cur;
        Status st = columnText(s, 0, address);
        if (st) st = readPrices(s, 1, cur);
        if (!st) return st;
        // An address whose last row is older than the window has no row in it.
        if (cur.generatedAt >= since) out.emplace_hint(out.begin(), address, Rows{PriceRow{}, std::move(cur)});
        below->rewind();
        if (Status b = bindText(below->get(), 1, address); !b) return b;
        auto more = stepRow(below->get());
        if (!more) return more.error();
        hasRow = *more;
        s = below->get();
    }
    // Every old row is still empty text, so below any window start.
    return findFirstRows(conn, out, since, since);
}

// Sets old to the first row at or after since for every entry whose old
// row sorts before bound, and drops the entries left with no row there.
Status DeltaCache::findFirstRows(sqlite3* conn, Entries& entries, const std::string& since, const std::string& bound) {
    std::unordered_map<std::string_view, Rows*> want;
    for (auto& [address, rows] : entries)
        if (rows.old.generatedAt < bound) want.emplace(address, &rows);
    if (want.empty()) return {};

    // In time order the first row met of an address is its first in the
    // window, and nearly every address shows up in the window's first
    // generation: a short walk finds most of them, the rest are sought one
    // by one.
    auto walk = prepare(conn, kWindowByTime);
    if (!walk) return walk.error();
    sqlite3_stmt* s = walk->get();
    if (Status b = bindText(s, 1, since); !b) return b;
    bool exhausted = false;
    std::string address;
    for (std::size_t budget = want.size() * 4 + 16; budget > 0 && !want.empty(); --budget) {
        auto more = stepRow(s);
        if (!more) return more.error();
        if (!*more) {
            exhausted = true;
            break;
        }
        if (Status st = columnText(s, 0, address); !st) return st;
        auto it = want.find(address);
        if (it == want.end()) continue;
        if (Status st = readPrices(s, 1, it->second->old); !st) return st;
        want.erase(it);
    }

    std::vector<std::string> gone;
    if (!want.empty() && !exhausted) {
        auto first = prepare(conn, kFirstInWindow);
        if (!first) return first.error();
        for (auto& [addr, rows] : want) {
            std::string key(addr);
            auto found = seekFirst(*first, key, since, rows->old);
            if (!found) return found.error();
            if (!*found) gone.push_back(std::move(key));
        }
    } else {
        for (const auto& [addr, rows] : want) gone.emplace_back(addr);
    }
    for (const std::string& key : gone) entries.erase(key);
    return {};
}

Status DeltaCache::applyRecordings(sqlite3* conn, const std::vector<Recording>& recordings, const std::string& since) {
    std::string bound = since;
    bool changed = false;
    // An address whose last row left the window has no row in it; should a
    // recording not merged yet have added one, that one is its first and last.
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.cur.generatedAt < since) {
            it = entries_.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    for (const Recording& rec : recordings) {
        // Rows of a stamp before the window are neither the first nor the
        // last row in it of any address.
        if (rec.generatedAt >= since) {
            auto stmt = prepare(conn, kOneGeneration);
            if (!stmt) return stmt.error();
            sqlite3_stmt* s = stmt->get();
            if (Status b = bindText(s, 1, rec.generatedAt); !b) return b;
            std::string address;
            for (;;) {
                auto more = stepRow(s);
                if (!more) return more.error();
                if (!*more) break;
                PriceRow row{rec.generatedAt};
                Status st = columnText(s, 0, address);
                if (st) st = columnDouble(s, 1, row.regular);
                if (st) st = columnDouble(s, 2, row.super);
                if (st) st = columnDouble(s, 3, row.diesel);
                if (!st) return st;
                auto it = entries_.find(address);
                if (it == entries_.end())
                    entries_.emplace(address, Rows{row, row});
                else if (row.generatedAt > it->second.cur.generatedAt)
                    it->second.cur = std::move(row);
                else if (row.generatedAt < it->second.old.generatedAt)
                    it->second.old = std::move(row);
            }
            changed = true;
        }
        if (!rec.cutoff.empty()) {
            // Every row before the cut-off is gone, so is an address whose
            // last row was one; first rows before it are sought again.
            for (auto it = entries_.begin(); it != entries_.end();) {
                if (it->second.cur.generatedAt < rec.cutoff) {
                    it = entries_.erase(it);
                    changed = true;
                } else {
                    ++it;
                }
            }
            if (rec.cutoff > bound) bound = rec.cutoff;
        }
    }
    if (changed || minOld_ < bound) {
        if (Status st = findFirstRows(conn, entries_, since, bound); !st) return st;
        rebuild();
    }
    return {};
}

void DeltaCache::rebuild() {
    auto out = std::make_shared<PriceChanges>();
    out->map = deltasOf(entries_);
    minOld_.clear();
    bool first = true;
    for (const auto& [address, rows] : entries_) {
        if (first || rows.old.generatedAt < minOld_) minOld_ = rows.old.generatedAt;
        first = false;
    }
    out->oldest = minOld_;
    changes_ = std::move(out);
}

Result<std::shared_ptr<const PriceChanges>> DeltaCache::at(Db& db, const std::string& since) {
    std::lock_guard lock(mu_);
    std::vector<Recording> recordings;
    {
        std::lock_guard notes(noteMu_);
        recordings.swap(pending_);
        if (forget_) valid_ = false;
        forget_ = false;
    }
    // A window start that went back (the clock moved) could bring rows back in.
    const bool kept = valid_ && since >= since_;
    if (kept && recordings.empty() && (entries_.empty() || minOld_ >= since)) {
        since_ = since;
        return changes_;
    }

    auto conn = db.acquire();
    if (!conn) return conn.error();
    sqlite3* c = conn->get();
    if (Status st = execSql(c, "BEGIN"); !st) return st.error();
    // Read-only, so ending it by rollback is the same as a commit.
    TxnGuard txn(c);

    if (kept) {
        if (Status st = applyRecordings(c, recordings, since); !st) {
            valid_ = false;
            return st.error();
        }
        since_ = since;
        return changes_;
    }

    auto last = prepare(c, kLastOverall);
    if (!last) return last.error();
    auto hasRow = stepRow(last->get());
    if (!hasRow) return hasRow.error();
    Entries entries;
    if (Status st = loadAll(c, *last, *hasRow, since, entries); !st) return st.error();
    entries_ = std::move(entries);
    rebuild();
    valid_ = true;
    since_ = since;
    return changes_;
}

Result<std::shared_ptr<const PriceChanges>> priceChangesAt(Db& db, DeltaCache& cache,
                                                           std::chrono::system_clock::time_point now) {
    return cache.at(db, utcMinus(now, kDeltaWindow));
}

}  // namespace vorlane
