#pragma once
// A consistent copy of a database file while the service uses it, with
// SQLite's online backup: a few pages at a time, each step holding the
// file's shared lock only for a moment, so the service's readers never wait
// and its recording waits at most one step. A recording that commits
// meanwhile makes SQLite start the copy again from the changed file.
#include <chrono>
#include <functional>
#include <string>

#include "common/result.hpp"

namespace vorlane {

struct BackupPacing {
    int pagesPerStep = 256;  // 1 MiB of 4 KiB pages
    std::chrono::milliseconds betweenSteps{0};
    std::function<void(int copied, int total)> afterStep;  // for watching it
};

// Copies `source` into `target`. The copy is written beside it as
// `target` + ".partial", synced, and renamed over `target` only when
// complete: `target` is never a part of a copy. The source is opened read
// only and is never written.
Status backupDatabase(const std::string& source, const std::string& target, const BackupPacing& pacing = {});

}  // namespace vorlane
