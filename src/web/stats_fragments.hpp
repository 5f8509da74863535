#pragma once
// Statistics answers kept between requests, one build per distinct answer,
// each with its gzip form made once:
// - content fragments: rebuilding one reads (and for a long period folds)
//   every aggregate of the period, and the answer stays the same until a
//   write, or (for a window of days) until its oldest aggregate leaves it;
// - the page shell, which changes only with the region list.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/shared_bytes.hpp"
#include "common/single_flight.hpp"
#include "http/message.hpp"
#include "store/region_list.hpp"

struct Templates;

class StatsFragments {
public:
    struct Shell {
        std::shared_ptr<const Regions> regions;
        const Templates* tmpl = nullptr;
        std::shared_ptr<const SharedBytes> html;
    };
    std::shared_ptr<const Shell> findShell(bool fragment, const Regions* regions, const Templates* tmpl);
    void keepShell(bool fragment, std::shared_ptr<const Shell> shell);

    // One build of a content fragment for everyone who asks while it is
    // built, kept until the next write or until the window's start passes
    // the oldest aggregate it shows (windowStart: empty for all history). A
    // build reports that oldest aggregate; a failed one is not shared (each
    // caller answers its own).
    using Build = std::function<Response(std::string& oldest)>;
    Response once(const std::string& key, std::uint64_t writeSeq, const std::string& windowStart, const Build& build);
    std::uint64_t builds() const { return flights_.builds(); }

private:
    struct Built {
        Response response;
        std::string oldest;
    };
    static std::size_t bytes(const Built& b) { return sizeof b + b.response.bodyView().size(); }
    SingleFlight<Built> flights_{std::size_t(64) << 20, bytes};
    std::mutex mu_;
    std::shared_ptr<const Shell> shells_[2];
};
