#pragma once
// One build per distinct answer. Callers name what they want by a key (the
// normalised query) and the version of the data it is made from (the
// store's write sequence). The first caller builds; callers that come while
// it builds wait for that build and share its immutable value instead of
// building their own; later callers get the kept value until a newer
// version is asked for. A failed build is shared with those who waited for
// it and kept by no one.
//
// A value may also go stale before its version does (a window whose start
// moved past its oldest row): a `fresh` test then makes a kept value be
// built again, and a caller that waited for one that is not fresh for it
// builds its own.
//
// What is kept is bounded in bytes: past the budget, the values used least
// recently go (a value still in use lives on with its users), so clients
// asking for many distinct answers cannot make it grow.
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "common/result.hpp"

namespace vorlane {

template <class T>
class SingleFlight {
public:
    using Value = Result<std::shared_ptr<const T>>;
    using Build = std::function<Value()>;
    using SizeOf = std::function<std::size_t(const T&)>;
    using Fresh = std::function<bool(const T&)>;

    SingleFlight(std::size_t budgetBytes, SizeOf sizeOf) : budget_(budgetBytes), sizeOf_(std::move(sizeOf)) {}
    SingleFlight(const SingleFlight&) = delete;
    SingleFlight& operator=(const SingleFlight&) = delete;

    // The value for the key at this version or a newer one: kept, being
    // built by another caller (then this one waits), or built here.
    Value get(const std::string& key, std::uint64_t version, const Build& build, const Fresh& fresh = {}) {
        std::shared_ptr<Flight> flight;
        bool mine = false;
        {
            std::unique_lock lock(mu_);
            auto it = entries_.find(key);
            if (it != entries_.end() && it->second.flight->version >= version && !(fresh && stale(*it, fresh))) {
                flight = it->second.flight;
                lru_.splice(lru_.begin(), lru_, it->second.lru);  // used now
                ++shared_;
            } else {
                if (it != entries_.end()) drop(it);
                flight = std::make_shared<Flight>(version);
                lru_.push_front(key);
                entries_.emplace(key, Entry{flight, lru_.begin(), 0});
                mine = true;
                ++builds_;
            }
        }
        if (!mine) {
            Value v = flight->wait();
            if (v && fresh && !fresh(**v)) return runBuild(build);  // not for this caller
            return v;
        }

        Value v = runBuild(build);
        std::size_t bytes = v ? sizeOf_(**v) : 0;
        {
            std::unique_lock lock(mu_);
            auto it = entries_.find(key);
            if (it != entries_.end() && it->second.flight == flight) {
                if (v) {
                    it->second.bytes = bytes;
                    kept_ += bytes;
                    trim(key);
                } else {
                    drop(it);
                }
            }
        }
        flight->finish(v);
        return v;
    }

    // The kept value for the key at this version or a newer one, when it is
    // finished and fresh; never builds, never waits.
    std::shared_ptr<const T> peek(const std::string& key, std::uint64_t version, const Fresh& fresh = {}) {
        std::shared_ptr<Flight> flight;
        {
            std::lock_guard lock(mu_);
            auto it = entries_.find(key);
            if (it == entries_.end() || it->second.flight->version < version) return nullptr;
            flight = it->second.flight;
            lru_.splice(lru_.begin(), lru_, it->second.lru);
        }
        auto done = flight->peek();
        if (!done || !*done || (fresh && !fresh(***done))) return nullptr;
        return **done;
    }

    // Lets go of every finished value made for a version below `version`:
    // no caller will ask for it again.
    void dropOlderThan(std::uint64_t version) {
        std::lock_guard lock(mu_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            auto next = std::next(it);
            if (it->second.bytes > 0 && it->second.flight->version < version) drop(it);
            it = next;
        }
    }

    // How many builds have started (for tests and benchmarks).
    std::uint64_t builds() const {
        std::lock_guard lock(mu_);
        return builds_;
    }
    // How many callers took another caller's build, finished or not.
    std::uint64_t shared() const {
        std::lock_guard lock(mu_);
        return shared_;
    }
    std::size_t keptBytes() const {
        std::lock_guard lock(mu_);
        return kept_;
    }

private:
    struct Flight {
        explicit Flight(std::uint64_t v) : version(v) {}
        const std::uint64_t version;
        std::mutex mu;
        std::condition_variable cv;
        std::shared_ptr<const Value> result;  // set once, when the build ends

        // The finished value, or null while it is being built.
        std::shared_ptr<const Value> peek() {
            std::lock_guard lock(mu);
            return result;
        }
        Value wait() {
            std::unique_lock lock(mu);
            cv.wait(lock, [this] { return result != nullptr; });
            return *result;
        }
        void finish(const Value& v) {
            {
                std::lock_guard lock(mu);
                result = std::make_shared<const Value>(v);
            }
            cv.notify_all();
        }
    };
    struct Entry {
        std::shared_ptr<Flight> flight;
        typename std::list<std::string>::iterator lru;
        std::size_t bytes;  // 0 while building
    };
    using Map = std::unordered_map<std::string, Entry>;

    static Value runBuild(const Build& build) {
        try {
            return build();
        } catch (const std::exception& e) {
            return Error{e.what()};
        } catch (...) {
            return Error{"unknown exception"};
        }
    }

    // A finished value that the test refuses; one still being built is waited for.
    static bool stale(const typename Map::value_type& entry, const Fresh& fresh) {
        auto done = entry.second.flight->peek();
        return done && *done && !fresh(***done);
    }

    void drop(typename Map::iterator it) {
        kept_ -= it->second.bytes;
        lru_.erase(it->second.lru);
        entries_.erase(it);
    }

    // Least recently used first; never the value just built, nor one being built.
    void trim(const std::string& justBuilt) {
        for (auto at = lru_.end(); kept_ > budget_ && at != lru_.begin();) {
            auto victim = std::prev(at);
            auto it = entries_.find(*victim);
            if (*victim == justBuilt || it->second.bytes == 0) {
                at = victim;
                continue;
            }
            drop(it);  // `at` stays valid
        }
    }

    const std::size_t budget_;
    const SizeOf sizeOf_;
    mutable std::mutex mu_;
    Map entries_;
    std::list<std::string> lru_;  // most recently used first
    std::size_t kept_ = 0;
    std::uint64_t builds_ = 0;
    std::uint64_t shared_ = 0;
};

}  // namespace vorlane
