#include "store/delta_cache.hpp"

#include "store/db.hpp"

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
    bindText(s, 1, address);
    bindText(s, 2, since);
    auto found = stepRow(s);
    if (!found) return found.error();
    if (!*found) return false;
    if (Status st = readPrices(s, 0, out); !st) return st.error();
    return true;
}

}  // namespace

bool DeltaCache::fresh(std::uint64_t generation, const std::string& since) const {
    // Odd: a recording may be committing, so what the cache holds and what a
    // seek would read could belong to different states. A window start that
    // went back (the clock moved) could bring rows back in.
    return valid_ && generation == generation_ && generation % 2 == 0 && since >= since_;
}

Status DeltaCache::loadAll(sqlite3* conn, Stmt& last, bool hasRow, const std::string& since,
                           std::vector<Entry>& out) {
    auto below = prepare(conn, kLastBelow);
    if (!below) return below.error();
    auto first = prepare(conn, kFirstInWindow);
    if (!first) return first.error();
    sqlite3_stmt* s = last.get();
    while (hasRow) {
        Entry e;
        Status st = columnText(s, 0, e.address);
        if (st) st = readPrices(s, 1, e.cur);
        if (!st) return st;
        // An address whose last row is older than the window has no row in it.
        if (e.cur.generatedAt >= since) {
            auto found = seekFirst(*first, e.address, since, e.old);
            if (!found) return found.error();
            if (*found) out.push_back(e);
        }
        below->rewind();
        bindText(below->get(), 1, e.address);
        auto more = stepRow(below->get());
        if (!more) return more.error();
        hasRow = *more;
        s = below->get();
    }
    return {};
}

Status DeltaCache::refresh(sqlite3* conn, const std::string& since) {
    auto first = prepare(conn, kFirstInWindow);
    if (!first) return first.error();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        Entry& e = entries_[i];
        if (e.old.generatedAt < since) {
            auto found = seekFirst(*first, e.address, since, e.old);
            if (!found) {
                valid_ = false;
                return found.error();
            }
            deltas_.erase(e.address);
            if (!*found) continue;  // no row left in the window
            if (auto d = deltaBetween(e.old, e.cur)) deltas_.emplace(e.address, *d);
        }
        if (kept != i) entries_[kept] = std::move(e);
        ++kept;
    }
    entries_.resize(kept);
    return {};
}

void DeltaCache::keep(std::uint64_t generation, const std::string& since, std::vector<Entry> entries,
                      DeltaMap deltas) {
    valid_ = true;
    generation_ = generation;
    since_ = since;
    entries_ = std::move(entries);
    deltas_ = std::move(deltas);
}

Result<DeltaMap> DeltaCache::build(Db& db, const std::string& since) {
    std::lock_guard lock(mu_);
    auto minOld = [&] {
        std::string m;
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (i == 0 || entries_[i].old.generatedAt < m) m = entries_[i].old.generatedAt;
        return m;
    };
    if (fresh(db.writeGeneration(), since) && (entries_.empty() || minOld_ >= since)) {
        since_ = since;
        return deltas_;
    }

    auto conn = db.acquire();
    if (!conn) return conn.error();
    sqlite3* c = conn->get();
    if (Status st = execSql(c, "BEGIN"); !st) return st.error();
    // Read-only, so ending it by rollback is the same as a commit.
    TxnGuard txn(c);

    auto last = prepare(c, kLastOverall);
    if (!last) return last.error();
    // This first read takes the shared lock; until the transaction ends no
    // write can commit, so the generation read after it describes exactly
    // the rows this transaction sees.
    auto hasRow = stepRow(last->get());
    if (!hasRow) return hasRow.error();
    std::uint64_t generation = db.writeGeneration();

    if (fresh(generation, since)) {
        if (Status st = refresh(c, since); !st) return st.error();
        since_ = since;
        minOld_ = minOld();
        return deltas_;
    }

    std::vector<Entry> entries;
    if (Status st = loadAll(c, *last, *hasRow, since, entries); !st) return st.error();
    DeltaMap deltas;
    // entries run from the greatest address down, so each key goes first.
    for (const Entry& e : entries)
        if (auto d = deltaBetween(e.old, e.cur)) deltas.emplace_hint(deltas.begin(), e.address, *d);
    if (generation % 2 != 0) return deltas;
    keep(generation, since, std::move(entries), deltas);
    minOld_ = minOld();
    return deltas;
}

Result<DeltaMap> buildDeltasSince(Db& db, const std::string& since) { return db.deltaCache().build(db, since); }
