#include "store/region_list.hpp"

#include <algorithm>

#include "common/json_writer.hpp"
#include "store/db.hpp"
#include "store/history.hpp"

namespace {

// Whether a list made at write sequence number `kept` still holds at `now`.
// While a recording runs (odd), the list from just before it still counts:
// a reader may see a generation's fleet row before its region rows anyway.
bool matches(std::uint64_t kept, std::uint64_t now) {
    if (now % 2 == 0) return kept == now;
    return kept + 1 == now || kept == now + 1;
}

}  // namespace

std::shared_ptr<const Regions> makeRegions(std::vector<std::string> names) {
    auto r = std::make_shared<Regions>();
    r->names = std::move(names);
    std::string json;
    JsonWriter w(json);
    if (r->names.empty()) {
        w.null();
    } else {
        w.beginArray();
        for (const std::string& n : r->names) w.string(n);
        w.endArray();
    }
    json.push_back('\n');
    r->body = shareBytes(std::move(json));
    return r;
}

std::shared_ptr<const Regions> RegionList::peek(const Db& db) {
    std::lock_guard lock(mu_);
    return list_ && matches(seq_, db.writeSeq()) ? list_ : nullptr;
}

Result<std::shared_ptr<const Regions>> RegionList::get(Db& db) {
    auto kept = [&] { return peek(db); };
    if (auto hit = kept()) return hit;
    // Requests arriving during a read wait for it instead of scanning too.
    std::lock_guard load(loadMu_);
    if (auto hit = kept()) return hit;
    const std::uint64_t seq = db.writeSeq();
    auto names = queryRegions(db);
    if (!names) return names.error();
    auto list = makeRegions(std::move(names).value());
    if (seq % 2 == 0 && db.writeSeq() == seq) {
        std::lock_guard lock(mu_);
        list_ = list;
        seq_ = seq;
    }
    return list;
}

void RegionList::noteRecording(std::uint64_t writeSeq, const std::vector<std::string>& regions) {
    std::lock_guard lock(mu_);
    if (!list_ || seq_ + 1 != writeSeq) return;
    std::vector<std::string> names = list_->names;
    for (const std::string& r : regions) {
        auto at = std::lower_bound(names.begin(), names.end(), r);
        if (at == names.end() || *at != r) names.insert(at, r);
    }
    if (names.size() != list_->names.size()) list_ = makeRegions(std::move(names));
    seq_ = writeSeq + 1;
}
