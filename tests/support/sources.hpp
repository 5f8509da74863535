#pragma once
// What a handler reads, over a test database: a publication the test sets
// up, the kept price-change pairs, the read gate, the templates.
#include <memory>

#include "common/timefmt.hpp"
#include "domain/publication.hpp"
#include "store/db.hpp"
#include "store/delta_cache.hpp"
#include "store/read_gate.hpp"
#include "web/sources.hpp"

namespace vorlane {

struct TestSources {
    TestSources(Db& db, const Templates& tmpl) : db(db), tmpl(tmpl) {}

    // At the service's current time, or another.
    Sources operator()() { return at(serviceNow()); }
    Sources at(std::chrono::system_clock::time_point now) {
        return Sources{std::make_shared<const Publication>(pub), db, deltas, gate, tmpl, now};
    }
    void publishLive(std::shared_ptr<const Generation> g) {
        pub.live = std::move(g);
        ++pub.number;
    }

    Db& db;
    const Templates& tmpl;
    Publication pub;  // changes and regions unset: the handlers read the store
    DeltaCache deltas;
    ReadGate gate;
};

}  // namespace vorlane
