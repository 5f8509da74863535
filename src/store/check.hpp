#pragma once
// What a database file holds, read without writing to it: whether SQLite
// finds it sound, its schema step and its newest generation. A copy that
// was cut off (a backup killed half-way) shows here: SQLite cannot read it,
// finds it damaged, or finds no schema in it.
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace vorlane {

struct DbCheck {
    std::vector<std::string> problems;  // integrity_check's findings; empty when sound
    int schemaStep = 0;                 // 0: none recorded
    int knownStep = 0;                  // the last step this version knows
    long long generations = 0;
    std::optional<std::string> newestGeneration;
    // Sound, and a schema this version can open.
    bool usable() const { return problems.empty() && schemaStep >= 1 && schemaStep <= knownStep; }
};

// An error when the file cannot be read at all.
Result<DbCheck> checkDatabase(const std::string& path);

}  // namespace vorlane
