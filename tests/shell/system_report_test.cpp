/*
 * Tests the processor-feature detection, the layout of the system report text and the naming of
 * locales. Feature detection is fed a fake cpuid table in which leaf 0 and leaf 0x80000000 state
 * the highest leaf of their range, so each case checks both the feature bit and whether that leaf
 * is reached. The formatting tests use hand-built KoSystemFacts, so the whole text can be compared
 * exactly. One test builds the report for the running machine and checks only what every run
 * shares.
 */
#include "shell/system_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "core/utilities.h"
#include "tests/support/test_support.h"

namespace {

// A processor that answers cpuid from a table; leaves it does not list read as zeros.
KoCpuid FakeCpu(std::map<uint32_t, KoCpuidRegisters> leaves) {
    // The map is captured by value, so the returned function stays valid after the caller's map is
    // gone; a leaf not in the map reads as value-initialised registers.
    return [leaves](uint32_t leaf) {
        const auto found = leaves.find(leaf);
        return found == leaves.end() ? KoCpuidRegisters{} : found->second;
    };
}

// A mask with only bit n set, e.g. Bit(6) is 0x40.
constexpr uint32_t Bit(int n) {
    return uint32_t{1} << n;
}

struct CpuCase {
    const char* name;
    std::map<uint32_t, KoCpuidRegisters> leaves;
    KoCpuFeatures expected;
};

class CpuFeatures : public ::testing::TestWithParam<CpuCase> {};

// All twelve flags are compared as one vector, so a failure prints every flag side by side.
TEST_P(CpuFeatures, ComeFromTheirLeavesOnlyWhenTheHighestLeafReachesThem) {
    const KoCpuFeatures f = KoDetectCpuFeatures(FakeCpu(GetParam().leaves));
    const KoCpuFeatures& e = GetParam().expected;
    EXPECT_EQ(std::vector<bool>({f.mmx, f.mmxPlus, f.sse, f.sse2, f.sse3, f.ssse3, f.sse41, f.sse42, f.sse4a,
                                 f.sse5, f.now3d, f.now3dPlus}),
              std::vector<bool>({e.mmx, e.mmxPlus, e.sse, e.sse2, e.sse3, e.ssse3, e.sse41, e.sse42, e.sse4a,
                                 e.sse5, e.now3d, e.now3dPlus}));
}

// Starts from a default KoCpuFeatures and sets the one flag named by the member pointer, so each
// case expects exactly that flag to differ from the "none" case.
KoCpuFeatures Only(bool KoCpuFeatures::*flag) {
    KoCpuFeatures f;
    f.*flag = true;
    return f;
}

// The first register of leaf 0 or 0x80000000 gives the highest leaf of its range, and the third
// and fourth registers of leaf 1 or 0x80000001 carry the bits. "now3d" uses 0x80000008 to show
// that any highest leaf at or above 0x80000001 counts. "leaf1Absent" and "extendedAbsent" set
// every bit but state a highest leaf below the one holding them, so nothing is detected. The name
// strings become test names, so they must be unique.
INSTANTIATE_TEST_SUITE_P(
    Leaves, CpuFeatures,
    ::testing::Values(
        CpuCase{"none", {}, {}},
        CpuCase{"mmx", {{0, {1, 0, 0, 0}}, {1, {0, 0, 0, Bit(23)}}}, Only(&KoCpuFeatures::mmx)},
        CpuCase{"sse", {{0, {1, 0, 0, 0}}, {1, {0, 0, 0, Bit(25)}}}, Only(&KoCpuFeatures::sse)},
        CpuCase{"sse2", {{0, {1, 0, 0, 0}}, {1, {0, 0, 0, Bit(26)}}}, Only(&KoCpuFeatures::sse2)},
        CpuCase{"sse3", {{0, {1, 0, 0, 0}}, {1, {0, 0, Bit(0), 0}}}, Only(&KoCpuFeatures::sse3)},
        CpuCase{"ssse3", {{0, {1, 0, 0, 0}}, {1, {0, 0, Bit(9), 0}}}, Only(&KoCpuFeatures::ssse3)},
        CpuCase{"sse41", {{0, {1, 0, 0, 0}}, {1, {0, 0, Bit(19), 0}}}, Only(&KoCpuFeatures::sse41)},
        CpuCase{"sse42", {{0, {1, 0, 0, 0}}, {1, {0, 0, Bit(20), 0}}}, Only(&KoCpuFeatures::sse42)},
        // Leaf 1 holds everything but leaf 0 says it is not there.
        CpuCase{"leaf1Absent", {{0, {0, 0, 0, 0}}, {1, {0, 0, ~0u, ~0u}}}, {}},
        CpuCase{"mmxPlus",
                {{0x80000000, {0x80000001, 0, 0, 0}}, {0x80000001, {0, 0, 0, Bit(22)}}},
                Only(&KoCpuFeatures::mmxPlus)},
        CpuCase{"now3dPlus",
                {{0x80000000, {0x80000001, 0, 0, 0}}, {0x80000001, {0, 0, 0, Bit(30)}}},
                Only(&KoCpuFeatures::now3dPlus)},
        CpuCase{"now3d",
                {{0x80000000, {0x80000008, 0, 0, 0}}, {0x80000001, {0, 0, 0, Bit(31)}}},
                Only(&KoCpuFeatures::now3d)},
        CpuCase{"sse4a",
                {{0x80000000, {0x80000001, 0, 0, 0}}, {0x80000001, {0, 0, Bit(6), 0}}},
                Only(&KoCpuFeatures::sse4a)},
        CpuCase{"sse5",
                {{0x80000000, {0x80000001, 0, 0, 0}}, {0x80000001, {0, 0, Bit(11), 0}}},
                Only(&KoCpuFeatures::sse5)},
        CpuCase{"extendedAbsent", {{0x80000000, {0x80000000, 0, 0, 0}}, {0x80000001, {0, 0, ~0u, ~0u}}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Memory sizes are given in bytes as doubles; the expected report shows them in MB of 1024 * 1024
// bytes, so 8 GiB prints as 8192 MB and 9.5 GiB as 9728 MB.
KoSystemFacts SomeFacts() {
    KoSystemFacts facts;
    facts.platform = L"Debian GNU/Linux 12 (bookworm)";
    facts.version = L"6.1.0-18-amd64";
    facts.architecture = L"x64";
    facts.processors = 4;
    facts.physicalBytes = 8.0 * 1024 * 1024 * 1024;
    facts.pagingBytes = 9.5 * 1024 * 1024 * 1024;
    facts.virtualBytes = 131072.0 * 1024 * 1024 * 1024;
    return facts;
}

// With only these facts filled in, an empty field adds no line but every heading stays, and every
// section but the last ends with an empty line. The architecture follows the version after one
// space. The virtual size, 131072 GiB = 134217728 MB, is printed with six significant digits as
// 1.34218e+08.
TEST(SystemReport, HasEverySectionWhenNothingCouldBeRead) {
    const std::wstring report = KoFormatSystemReport(SomeFacts());
    EXPECT_EQ(report,
              L"Operating System\n"
              L"        Platform: Debian GNU/Linux 12 (bookworm)\n"
              L"        Version: 6.1.0-18-amd64 x64\n"
              L"\n"
              L"Processor\n"
              L"        Number of processors: 4\n"
              L"\n"
              L"Display\n"
              L"\n"
              L"Memory\n"
              L"        Physical memory: 8192 MB\n"
              L"        Paging memory available: 9728 MB\n"
              L"        Virtual memory possible: 1.34218e+08 MB\n"
              L"\n"
              L"Multimedia device\n");
}

// Checks only that each expected line appears somewhere, not where. Clearing the architecture
// drops " x64" from the version line. The display marked false is the secondary one, and its depth
// of 0 is left out: 1280x1024 instead of a third number.
TEST(SystemReport, NamesLocalesDisplaysAndDevices) {
    KoSystemFacts facts = SomeFacts();
    facts.architecture.clear();
    facts.language = L"German";
    facts.systemLocale = L"German";
    facts.userLocale = L"English";
    facts.displays = {{true, 1920, 1080, 24}, {false, 1280, 1024, 0}};
    facts.outputs = {L"Built-in Audio Analog Stereo", L"HDMI"};
    facts.inputs = {L"Microphone"};
    const std::vector<std::string> lines = testsupport::Lines(WideToUtf8(KoFormatSystemReport(facts)));
    const std::vector<std::string> expected = {"        Version: 6.1.0-18-amd64",
                                               "        Language: German",
                                               "        System locale: German",
                                               "        User locale: English",
                                               "        Primary: 1920x1080x24",
                                               "        Secondary: 1280x1024",
                                               "        Output: Built-in Audio Analog Stereo",
                                               "        Output: HDMI",
                                               "        Input: Microphone"};
    for (const std::string& line : expected)
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
}

struct VendorCase {
    const char* vendor;
    std::vector<std::string> featureLines;
};

class VendorFeatures : public ::testing::TestWithParam<VendorCase> {};

// MMX, SSE2, 3DNow! and SSE4.2 are set so that each vendor's list shows which of them it names:
// the Intel list has SSE4.2 but no 3DNow!, and the AMD list the reverse.
TEST_P(VendorFeatures, ListTheFeaturesOfTheTwoNamedVendorsOnly) {
    KoSystemFacts facts = SomeFacts();
    facts.cpuClass = L"Some Processor @ 3.00GHz";
    facts.cpuVendor = Utf8ToWide(GetParam().vendor);
    facts.features.mmx = facts.features.sse2 = facts.features.now3d = facts.features.sse42 = true;
    const std::vector<std::string> lines = testsupport::Lines(WideToUtf8(KoFormatSystemReport(facts)));
    const auto processor = std::find(lines.begin(), lines.end(), "Processor");
    ASSERT_NE(processor, lines.end());
    // The section runs from just after the heading up to the first empty line; the search may
    // start at the heading itself because the heading is not empty.
    std::vector<std::string> section(processor + 1, std::find(processor, lines.end(), ""));
    std::vector<std::string> expected = {"        Class: Some Processor @ 3.00GHz",
                                         std::string("        Identifier: ") + GetParam().vendor,
                                         "        Number of processors: 4"};
    // The vendor's feature lines follow the three fixed lines, in the vendor's own order.
    expected.insert(expected.end(), GetParam().featureLines.begin(), GetParam().featureLines.end());
    EXPECT_EQ(section, expected);
}

// Unknown vendors get only the three fixed lines. The vendor strings double as test names.
INSTANTIATE_TEST_SUITE_P(
    Vendors, VendorFeatures,
    ::testing::Values(
        VendorCase{"GenuineIntel",
                   {"        MMX: Yes", "        SSE: No", "        SSE2: Yes", "        SSE3: No",
                    "        SSSE3: No", "        SSE4.1: No", "        SSE4.2: Yes"}},
        VendorCase{"AuthenticAMD",
                   {"        MMX: Yes", "        MMX+: No", "        SSE: No", "        SSE2: Yes",
                    "        3DNow!: Yes", "        3DNow+!: No", "        SSE4a: No", "        SSE5: No"}},
        // Compared exactly: another spelling is another vendor.
        VendorCase{"genuineintel", {}}, VendorCase{"CentaurHauls", {}}),
    [](const auto& info) { return std::string(info.param.vendor); });

// The codeset after '.' and the modifier after '@' do not change the result; "C", "POSIX", their
// variants and the empty name have no language and give an empty string.
TEST(SystemReport, LocaleNamesAreEnglishLanguageNames) {
    EXPECT_EQ(KoLocaleLanguageName("de_DE.UTF-8"), L"German");
    EXPECT_EQ(KoLocaleLanguageName("fr_FR@euro"), L"French");
    EXPECT_EQ(KoLocaleLanguageName("en_US"), L"English");
    EXPECT_EQ(KoLocaleLanguageName("C"), L"");
    EXPECT_EQ(KoLocaleLanguageName("C.UTF-8"), L"");
    EXPECT_EQ(KoLocaleLanguageName("POSIX"), L"");
    EXPECT_EQ(KoLocaleLanguageName(""), L"");
}

// Runs on the real machine, so only what any run shares is checked: the five headings, the absence
// of carriage returns, and exactly one Primary line.
TEST(SystemReport, OfThisComputerHasItsHeadingsAndScreens) {
    std::wstring report = L"old text";
    BuildSystemReport(report);
    const std::vector<std::string> lines = testsupport::Lines(WideToUtf8(report));
    for (const char* heading : {"Operating System", "Processor", "Display", "Memory", "Multimedia device"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), heading), lines.end()) << heading;
    // Lines are split on '\n' alone, so a '\r' would stay inside the lines compared above. The
    // count below uses rfind(prefix, 0) == 0 as a starts-with test.
    EXPECT_EQ(report.find(L"\r"), std::wstring::npos);
    // The offscreen platform has one screen.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("        Primary: ", 0) == 0; }),
              1);
}

}  // namespace
