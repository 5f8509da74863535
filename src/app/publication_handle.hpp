#pragma once
// The current publication: one shared handle, replaced whole by the poll
// and copied by readers, the lock held only for the swap or the copy.
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "domain/publication.hpp"

namespace vorlane {

class PublicationHandle {
public:
    std::shared_ptr<const Publication> get() const {
        std::shared_lock lock(mu_);
        return current_;
    }
    // Publishes a copy of the current publication changed by `change`,
    // under the next number. One publisher at a time.
    void publishNext(const std::function<void(Publication&)>& change) {
        std::lock_guard one(publishMu_);
        auto next = std::make_shared<Publication>(*get());
        change(*next);
        ++next->number;
        std::shared_ptr<const Publication> done = std::move(next);
        std::unique_lock lock(mu_);
        current_.swap(done);
    }

private:
    mutable std::shared_mutex mu_;
    std::mutex publishMu_;
    std::shared_ptr<const Publication> current_ = std::make_shared<const Publication>();
};

}  // namespace vorlane
