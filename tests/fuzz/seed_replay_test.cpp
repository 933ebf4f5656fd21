// Every fuzz target's seed files (tests/fuzz/seeds/<target>/) handed to the target's entry
// point, as the fuzzer hands each its inputs, in the program's normal build: an input that once
// showed a fault stays a test wherever ctest runs, not only where scripts/fuzz.sh runs. A
// target's own checks end the program (a trap, an abort) as under the fuzzer; the seed about to
// be read is named on the standard error first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_entries.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

std::string EntryName(const testing::TestParamInfo<FuzzEntry>& info) {
    return info.param.target;
}

}  // namespace

void PrintTo(const FuzzEntry& entry, std::ostream* os) {
    *os << entry.target;
}

namespace {

class FuzzSeeds : public testing::TestWithParam<FuzzEntry> {};

TEST_P(FuzzSeeds, EachSeedRunsThroughTheEntryPoint) {
    const char* source = std::getenv("QUILLET_SOURCE_DIR");
    ASSERT_TRUE(source) << "QUILLET_SOURCE_DIR is not set";
    const fs::path folder = fs::path(source) / "tests" / "fuzz" / "seeds" / GetParam().target;
    std::vector<fs::path> seeds;
    if (fs::is_directory(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.is_regular_file()) seeds.push_back(entry.path());
    std::sort(seeds.begin(), seeds.end());
    ASSERT_FALSE(seeds.empty()) << "no seed in " << folder;
    for (const fs::path& seed : seeds) {
        const std::string bytes = testsupport::ReadAll(seed);
        std::fprintf(stderr, "replaying %s\n", seed.string().c_str());
        std::fflush(stderr);
        EXPECT_EQ(GetParam().testOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0)
            << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzSeeds, testing::ValuesIn(FuzzEntries()), EntryName);

}  // namespace
