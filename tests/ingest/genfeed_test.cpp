// The sample-feed generator's output, read back by the real parser.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "common/timefmt.hpp"
#include "ingest/feed.hpp"

using namespace vorlane;

namespace {

namespace fs = std::filesystem;

// The generator is looked for in the directory of the binary whose path VORLANE_BINARY holds, so
// both must be built into the same place.
fs::path generator() { return fs::path(VORLANE_BINARY).parent_path() / "vorlane-genfeed"; }

// Binary mode keeps the bytes exact for comparing runs; a file that cannot be opened reads as an
// empty string.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class GenFeed : public testing::Test {
protected:
    void SetUp() override {
        // Skipping leaves SetUp before dir is set, yet TearDown still runs, which is why it tests
        // for an empty path before removing anything.
        if (!fs::exists(generator())) GTEST_SKIP() << "build the vorlane-genfeed target first";
        // The process id keeps test processes running side by side out of each other's directory.
        dir = fs::temp_directory_path() / ("vorlane-genfeed-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        if (!dir.empty()) fs::remove_all(dir);
    }
    std::string run(const std::string& args, const std::string& name) {
        fs::path out = dir / name;
        // args goes in unquoted so that the shell splits it into separate options; the output path
        // comes last.
        std::string cmd = generator().string() + " " + args + " " + out.string();
        int rc = std::system(cmd.c_str());
        // EXPECT rather than ASSERT, because a fatal assertion cannot return from a function that
        // yields a string.
        EXPECT_EQ(rc, 0) << cmd;
        return readFile(out);
    }
    fs::path dir;
};

TEST_F(GenFeed, DeterministicAndParsable) {
    // With the stamp fixed, the clock has no part in the output and equal seeds must give equal
    // bytes.
    const std::string stamp = "--generated-at 2026-04-04T18:15:00Z ";
    std::string a = run(stamp + "--stations 600 --seed 7", "a.gz");
    std::string b = run(stamp + "--stations 600 --seed 7", "b.gz");
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, b);
    EXPECT_NE(a, run(stamp + "--stations 600 --seed 8", "c.gz"));

    auto r = parseFeedBody(a);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->LastUpdated, "2026-04-04T18:15:00Z");
    // A few stations lack a usable regular price and are dropped.
    EXPECT_LT(r->Stations.size(), 600u);
    // At least 541 of the 600 stations must survive, so fewer than a tenth may be dropped.
    EXPECT_GT(r->Stations.size(), 540u);

    std::set<std::string> regions, addresses;
    std::size_t withoutSuper = 0, withoutDiesel = 0;
    for (const Station& s : r->Stations) {
        regions.insert(s.Region);
        addresses.insert(s.Address);
        EXPECT_GT(s.Regular, 100) << s.Address;
        EXPECT_LT(s.Regular, 260) << s.Address;
        EXPECT_GT(s.Lat, 44.9) << s.Address;
        EXPECT_LT(s.Lat, 51) << s.Address;
        EXPECT_GT(s.Lng, -80) << s.Address;
        EXPECT_LT(s.Lng, -61) << s.Address;
        EXPECT_FALSE(s.Brand.empty());
        // Seven characters counts the space in the middle, as in H2X 1Y4.
        EXPECT_EQ(s.PostalCode.size(), 7u) << s.PostalCode;
        withoutSuper += s.Super == 0;
        withoutDiesel += s.Diesel == 0;
    }
    // A set drops duplicates, so equal sizes mean no two stations share an address.
    EXPECT_EQ(addresses.size(), r->Stations.size());
    EXPECT_GT(withoutSuper, 0u);
    EXPECT_GT(withoutDiesel, 0u);
    EXPECT_EQ(regions.size(), 17u);
    EXPECT_TRUE(regions.count("Saguenay\xE2\x80\x93Lac-Saint-Jean"));
    EXPECT_TRUE(regions.count("Gasp\xC3\xA9sie\xE2\x80\x93\xC3\x8Eles-de-la-Madeleine"));
    // The literal is split because a hex escape takes all hex digits that follow: the "a" of "al"
    // would otherwise be read as part of \xA9.
    EXPECT_TRUE(
        regions.count("Montr\xC3\xA9"
                      "al"));
}

TEST_F(GenFeed, PriceShiftAndGenerationTime) {
    const auto before = std::chrono::system_clock::now();
    // Neither run names a seed, so both use the default one and station i is the same in each.
    auto base = parseFeedBody(run("--stations 200", "base.gz"));
    const auto after = std::chrono::system_clock::now();
    auto shifted =
        parseFeedBody(run("--stations 200 --price-shift 2.5 --generated-at 2026-04-04T18:20:00Z", "shifted.gz"));
    ASSERT_TRUE(base && shifted);
    EXPECT_EQ(shifted->LastUpdated, "2026-04-04T18:20:00Z");
    // Stamped now by default, so a service shows it as current.
    auto stamped = parseRfc3339(base->LastUpdated);
    ASSERT_TRUE(stamped) << base->LastUpdated;
    // Cut to whole seconds like the stamp: one of 10 s taken at 10.7 s would otherwise seem to
    // precede the start.
    const auto secs = [](auto t) {
        return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    };
    EXPECT_GE(stamped->unixSeconds, secs(before));
    EXPECT_LE(stamped->unixSeconds, secs(after));
    ASSERT_EQ(base->Stations.size(), shifted->Stations.size());
    for (std::size_t i = 0; i < base->Stations.size(); ++i) {
        EXPECT_EQ(base->Stations[i].Address, shifted->Stations[i].Address);
        // The tolerance absorbs binary rounding, since tenths have no exact double.
        EXPECT_NEAR(shifted->Stations[i].Regular - base->Stations[i].Regular, 2.5, 1e-9);
    }
}

TEST_F(GenFeed, RejectsBadArguments) {
    // In turn: no output file, an option without its value, a value that is no number, an unknown
    // option, and two output files.
    for (const char* args : {"", "--stations", "--stations x out.gz", "--bogus out.gz", "a.gz b.gz"}) {
        std::string cmd = generator().string() + " " + args + " 2>/dev/null";
        EXPECT_NE(std::system(cmd.c_str()), 0) << args;
    }
}

}  // namespace
