/*
 * Checks the program-information singleton in two ways. A parameterised table compares version
 * texts against the running version and records whether each text parsed. A plain test checks the
 * identity strings, numeric version comparison and the empty variant's version text.
 */
#include <gtest/gtest.h>

#include "core/program_info.h"

namespace {

// One row: the text, the comparison result expected against the running version (1 when the text
// is higher, -1 when lower, 0 when equal or unparsed), and whether the text should parse.
struct VersionCase {
    const wchar_t* text;
    int expected;
    bool parsed;
};

class CompareVersionText : public ::testing::TestWithParam<VersionCase> {};

TEST_P(CompareVersionText, Table) {
    const auto& c = GetParam();
    // The flag starts as the opposite of the expected value, so the test proves the call writes it
    // rather than leaving it alone.
    bool parsed = !c.parsed;
    EXPECT_EQ(KoProgramInfo::Instance().CompareVersionText(c.text, &parsed), c.expected);
    EXPECT_EQ(parsed, c.parsed);
    // A null flag pointer must not change the result.
    EXPECT_EQ(KoProgramInfo::Instance().CompareVersionText(c.text, nullptr), c.expected);
}

// Two or three dot-separated digit groups parse: "2.0" counts as lower and an eleven-digit part
// still parses as higher. One part, four parts, empty groups, a sign or a letter all fail, giving
// 0.
INSTANTIATE_TEST_SUITE_P(
    Texts, CompareVersionText,
    ::testing::Values(VersionCase{L"2.0.5", 0, true}, VersionCase{L"2.0.6", 1, true}, VersionCase{L"2.1", 1, true},
                      VersionCase{L"10.0.0", 1, true}, VersionCase{L"2.0.4", -1, true},
                      VersionCase{L"1.99.99", -1, true}, VersionCase{L"2.0", -1, true},
                      VersionCase{L"99999999999.0", 1, true}, VersionCase{L"2", 0, false}, VersionCase{L"", 0, false},
                      VersionCase{L"2..5", 0, false}, VersionCase{L".2.5", 0, false},
                      VersionCase{L"2.0.", 0, false}, VersionCase{L"2.x.5", 0, false},
                      VersionCase{L"+2.0.5", 0, false}, VersionCase{L"2.0.5.7", 0, false}));

TEST(ProgramInfo, Identity) {
    const auto& info = KoProgramInfo::Instance();
    EXPECT_EQ(info.GetFullProductName(), L"Quillet");
    EXPECT_STREQ(info.GetProductCode(), L"QL");
    EXPECT_STREQ(info.GetCompanyName(), L"Brenmoor");
    EXPECT_EQ(info.CompareVersion(2, 0, 5), 0);
    // A higher major part decides alone, whatever the -1 minor and patch parts.
    EXPECT_EQ(info.CompareVersion(3, -1, -1), 1);
    KoProgramInfoEmpty empty;
    EXPECT_STREQ(empty.GetVersionText(), L"0.0.0");
}

}  // namespace
