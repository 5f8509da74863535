#pragma once
// The service's settings: environment variables read once at start, each
// checked before anything else starts; and the command line's two words.
#include <functional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "web/libraries.hpp"

namespace vorlane {

struct Settings {
    std::string port;
    std::string dbPath;
    std::string feedUrl;
    std::string pushContact;                     // the VAPID subject: mailto: or https:
    std::vector<std::string> pushAllowPrefixes;  // push endpoints accepted beyond public https
    PageSettings pages;                          // where the pages take their libraries and map tiles from
};

// Reads every setting through `get` (unset and empty both take the
// default). A bad value is an error naming its variable.
using Lookup = std::function<const char*(const char*)>;
Result<Settings> readSettings(Lookup get);

// A feed location the poll can use: http://, https:// or file://, parsed
// as a URI, with a host for http and https.
Status checkFeedUrl(const std::string& url);

// What `vorlane --help` prints: usage, one line per setting, the README.
std::string helpText();

// The command line: run (no argument), help, version, or a mistake.
enum class Command { run, help, version, unknown };
Command parseCommand(const std::vector<std::string>& args);

}  // namespace vorlane
