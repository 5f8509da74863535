/*
 * Runs the two operator commands and turns their results into an exit status. The dispatcher
 * insists on exactly one non-empty argument; backup copies the service's database to that file,
 * while check examines the file itself and ignores the service's path.
 */
#include "app/db_commands.hpp"

#include <cstdio>

#include "common/log.hpp"
#include "store/backup.hpp"
#include "store/check.hpp"

namespace vorlane {

namespace {

int backup(const std::string& dbPath, const std::string& file) {
    if (Status st = backupDatabase(dbPath, file); !st) {
        logLine(st.error().message);
        return 1;
    }
    logLine("backup: " + dbPath + " copied to " + file);
    return 0;
}

// A report on standard output, one "name: value" per line.
int check(const std::string& file) {
    auto checked = checkDatabase(file);
    // A check that could not run still prints a verdict; damage found by one that did run is
    // listed in the full report below.
    if (!checked) {
        std::printf("file: %s\nverdict: not usable: %s\n", file.c_str(), checked.error().message.c_str());
        return 1;
    }
    const DbCheck& c = *checked;
    std::string out = "file: " + file + "\n";
    out += "integrity: " + std::string(c.problems.empty() ? "ok" : "damaged") + "\n";
    for (const std::string& p : c.problems) out += "  " + p + "\n";
    out += "schema step: " + std::to_string(c.schemaStep);
    // With knownStep 7, step 0 gets the first note, step 8 the second, and steps 1 to 7 none.
    if (c.schemaStep == 0)
        out += " (none recorded: incomplete, or not made by this service)";
    else if (c.schemaStep > c.knownStep)
        out += " (newer than this version's " + std::to_string(c.knownStep) + ")";
    out += "\ngenerations: " + std::to_string(c.generations) + "\n";
    out += "newest generation: " + c.newestGeneration.value_or("none") + "\n";
    out += std::string("verdict: ") + (c.usable() ? "usable" : "not usable") + "\n";
    std::fputs(out.c_str(), stdout);
    return c.usable() ? 0 : 1;
}

}  // namespace

bool isDbCommand(std::string_view name) { return name == "backup" || name == "check"; }

int runDbCommand(std::string_view name, const std::vector<std::string>& args, const std::string& dbPath) {
    if (args.size() != 1 || args[0].empty()) {
        // A string_view need not end in a null byte, so its length goes along as the precision.
        std::fprintf(stderr, "usage: vorlane %.*s FILE\n", static_cast<int>(name.size()), name.data());
        return 2;
    }
    // Any name but "backup" runs the check, so callers test the name with isDbCommand first.
    return name == "backup" ? backup(dbPath, args[0]) : check(args[0]);
}

}  // namespace vorlane
