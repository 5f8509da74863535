/*
 * Reads the process's own CPU time, memory, start time and descriptor counts from /proc and the
 * system limits. Only an unusable /proc/self/stat or system constant makes the whole call fail;
 * other figures that cannot be read stay 0.
 */
#include "common/process_stats.hpp"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vorlane {

namespace {

std::optional<double> bootTimeSeconds() {
    std::ifstream in("/proc/stat");
    std::string key;
    double value;
    while (in >> key) {
        if (key == "btime" && in >> value) return value;
        // Skips the rest of the line, as each key is the first word of its line.
        in.ignore(1 << 20, '\n');
    }
    return std::nullopt;
}

}  // namespace

std::optional<ProcessStats> readProcessStats() {
    std::ifstream in("/proc/self/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // The command name is in parentheses and may hold spaces or ')'; the
    // fields after the last ')' start with the state (field 3).
    std::size_t close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 1));
    std::vector<std::string> f;
    for (std::string w; rest >> w;) f.push_back(w);
    // Field 3 is f[0], so field 24, the highest one used, is f[21] and needs 22 entries.
    if (f.size() < 22) return std::nullopt;
    auto field = [&](int n) { return std::strtod(f[n - 3].c_str(), nullptr); };  // n as in proc(5)
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
    if (ticks <= 0 || page <= 0) return std::nullopt;

    ProcessStats s;
    // Fields 14 and 15 count clock ticks: 250 and 50 at 100 ticks a second make 3 s.
    s.cpuSeconds = (field(14) + field(15)) / ticks;
    s.virtualBytes = static_cast<std::uint64_t>(field(23));
    // Field 24 is in pages, while field 23 is already in bytes.
    s.residentBytes = static_cast<std::uint64_t>(field(24) * page);
    // Field 22 counts ticks since boot, hence the boot time added to it.
    if (auto boot = bootTimeSeconds()) s.startTimeSeconds = *boot + field(22) / ticks;

    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++s.openFds;
        closedir(d);
        if (s.openFds > 0) --s.openFds;  // the directory's own descriptor
    }
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0) s.maxFds = lim.rlim_cur;
    return s;
}

}  // namespace vorlane
