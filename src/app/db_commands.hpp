#pragma once
// The database jobs an operator runs beside the service: `vorlane backup
// FILE` and `vorlane check FILE`.
#include <string>
#include <string_view>
#include <vector>

namespace vorlane {

bool isDbCommand(std::string_view name);

// Runs one of them on its arguments (those after the command's name), with
// the service's database path; the process's exit status: 0 done, 1 failed
// (the message on standard error), 2 used wrongly.
int runDbCommand(std::string_view name, const std::vector<std::string>& args, const std::string& dbPath);

}  // namespace vorlane
