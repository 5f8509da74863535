/*
 * Turns environment variables, reached through the caller's lookup, into checked settings, and
 * prints the help text. One table holds the names, defaults and meanings, so help shows the same
 * defaults that reading applies. Reading checks the feed address, then the push contact, then the
 * page settings, and stops at the first bad one.
 */
#include "app/settings.hpp"

#include <algorithm>
#include <boost/url/parse.hpp>

#include "common/push_endpoint.hpp"
#include "common/version.hpp"
#include "ingest/feed.hpp"

namespace vorlane {

namespace {

struct SettingLine {
    const char* name;
    const char* fallback;
    const char* meaning;
};

// readSettings picks these rows by index, 0 to 6, so a row added or moved here needs the same
// change there; helpText prints them in this order.
const SettingLine kSettings[] = {
    {"PORT", "8080", "TCP port, listened on every interface"},
    {"VORLANE_DB", "./vorlane.db", "SQLite database file, created when missing (file: URIs allowed)"},
    {"VORLANE_FEED_URL", kDefaultFeedUrl, "feed location: https://, http:// or file://"},
    {"VORLANE_PUSH_CONTACT", "mailto:root@localhost", "contact in alert messages' VAPID claim: mailto: or https:"},
    {"VORLANE_PUSH_ALLOW", "", "push-endpoint URL prefixes allowed beyond public https (comma-separated)"},
    {"VORLANE_LIBRARIES", "self", "browser libraries: self (served by the service) or cdn (the public CDN)"},
    {"VORLANE_TILE_URL", "", "map tiles: {s}/{z}/{x}/{y} address of a tile server (default OpenStreetMap's)"},
};

std::string value(Lookup get, const SettingLine& s) {
    const char* v = get(s.name);
    // Copied into a string, so the setting does not depend on how long the looked-up pointer stays
    // valid.
    return (v && *v) ? std::string(v) : std::string(s.fallback);
}

}  // namespace

Status checkFeedUrl(const std::string& url) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return Error{"not a URL: " + url};
    const std::string scheme(parsed->scheme());
    if (scheme != "http" && scheme != "https" && scheme != "file")
        return Error{"scheme " + scheme + " is not http, https or file: " + url};
    if (scheme != "file" && parsed->encoded_host().empty()) return Error{"no host: " + url};
    if (scheme == "file" && parsed->encoded_path().empty()) return Error{"no path: " + url};
    return {};
}

Result<Settings> readSettings(Lookup get) {
    // The braces fill the members in declaration order; pages starts empty and is set below, once
    // its two values pass.
    Settings s{value(get, kSettings[0]),
               value(get, kSettings[1]),
               value(get, kSettings[2]),
               value(get, kSettings[3]),
               splitPrefixes(value(get, kSettings[4])),
               {}};
    if (Status ok = checkFeedUrl(s.feedUrl); !ok) return wrapError("VORLANE_FEED_URL", ok.error());
    // The comparison is case-sensitive and looks at the prefix alone.
    if (!s.pushContact.starts_with("mailto:") && !s.pushContact.starts_with("https:"))
        return Error{"VORLANE_PUSH_CONTACT: not a mailto: or https: URL: " + s.pushContact};
    auto pages = readPageSettings(value(get, kSettings[5]), value(get, kSettings[6]));
    if (!pages) return pages.error();
    s.pages = std::move(pages).value();
    return s;
}

std::string helpText() {
    std::string out = "Usage: vorlane [--help | --version]\n";
    out += "       vorlane backup FILE    copy the database while the service runs (whole, or not at all)\n";
    out += "       vorlane check FILE     integrity, schema step and newest generation of a database file\n\n";
    out += "Vorlane QC " + std::string(vorlaneVersion()) +
           ": Québec's retail fuel prices on a map, with their history, served over HTTP.\n\n";
    out += "Settings (environment variables; an empty value counts as unset):\n";
    // The longest name plus two sets the column: VORLANE_PUSH_CONTACT has 20 characters, so width
    // is 22 and PORT is followed by 18 spaces.
    std::size_t width = 0;
    for (const SettingLine& s : kSettings) width = std::max(width, std::string_view(s.name).size() + 2);
    for (const SettingLine& s : kSettings)
        out += "  " + std::string(s.name) + std::string(width - std::string_view(s.name).size(), ' ') + s.meaning +
               (*s.fallback ? " (default " + std::string(s.fallback) + ")" : std::string()) + "\n";
    out += "\nMore in README.md: /usr/share/doc/vorlane/README.md once installed, else the source tree's top.\n";
    return out;
}

Command parseCommand(const std::vector<std::string>& args) {
    if (args.empty()) return Command::run;
    // A flag counts when it stands alone; --help with a second argument is unknown.
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) return Command::help;
    if (args.size() == 1 && args[0] == "--version") return Command::version;
    return Command::unknown;
}

}  // namespace vorlane
