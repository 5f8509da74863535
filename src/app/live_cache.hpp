#pragma once
// The live generation: one shared handle, swapped by the poll and copied by
// readers, the lock held only for the swap or the copy.
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "domain/generation.hpp"

class LiveCache {
public:
    std::shared_ptr<const Generation> get() const {
        std::shared_lock lock(mu_);
        return current_;
    }
    void publish(std::shared_ptr<const Generation> g) {
        std::unique_lock lock(mu_);
        current_.swap(g);
    }

private:
    mutable std::shared_mutex mu_;
    std::shared_ptr<const Generation> current_;
};
