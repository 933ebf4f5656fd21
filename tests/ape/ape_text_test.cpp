/*
 * Checks the text conversions the tag code relies on: UTF-8 to and from wide strings, Windows-1252
 * to and from wide strings, and case-insensitive comparison limited to ASCII. The round-trip cases
 * run as one parameterized test, and the tests after it feed malformed or unusual input and expect
 * U+FFFD or '?' where a character cannot be converted.
 */
#include "ape/ape_text.h"

#include <gtest/gtest.h>

namespace {

struct Utf8Case {
    std::wstring wide;
    std::string utf8;
};

class Utf8RoundTrip : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8RoundTrip, EncodesAndDecodes) {
    EXPECT_EQ(WideToUtf8Alloc(GetParam().wide), GetParam().utf8);
    EXPECT_EQ(Utf8ToWideAlloc(GetParam().utf8), GetParam().wide);
}

// Each case must convert both ways; the case holding a lone 0 checks that conversion keeps the 0
// instead of stopping at it.
INSTANTIATE_TEST_SUITE_P(
    Characters, Utf8RoundTrip,
    ::testing::Values(Utf8Case{L"abc", "abc"}, Utf8Case{L"\u00E9", "\xC3\xA9"},
                      Utf8Case{L"\u20AC", "\xE2\x82\xAC"},
                      Utf8Case{L"\U0001F3B5", "\xF0\x9F\x8E\xB5"},  // outside the BMP: four bytes, not CESU-8
                      Utf8Case{L"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
                      Utf8Case{std::wstring(1, L'\0'), std::string(1, '\0')},
                      Utf8Case{L"a\U0001D11Eb\u00FF",
                               "a\xF0\x9D\x84\x9E"
                               "b\xC3\xBF"}));

TEST(Utf8, ReadsSurrogatePairsWrittenAsThreeByteSequences) {
    // U+1F3B5 as CESU-8: D83C DFB5, each in three bytes.
    EXPECT_EQ(Utf8ToWideAlloc("\xED\xA0\xBC\xED\xBE\xB5"), L"\U0001F3B5");
    // A lone surrogate is no character.
    EXPECT_EQ(Utf8ToWideAlloc("x\xED\xA0\xBCy"), L"x\uFFFDy");
}

TEST(Utf8, WidePairsAreJoinedAndLoneSurrogatesReplaced) {
    const std::wstring pair = {static_cast<wchar_t>(0xD83C), static_cast<wchar_t>(0xDFB5)};
    EXPECT_EQ(WideToUtf8Alloc(pair), "\xF0\x9F\x8E\xB5");
    // A low surrogate with no high one before it becomes U+FFFD, encoded as EF BF BD.
    const std::wstring lone = {L'a', static_cast<wchar_t>(0xDC00), L'b'};
    EXPECT_EQ(WideToUtf8Alloc(lone),
              "a\xEF\xBF\xBD"
              "b");
}

TEST(Utf8, MalformedInputBecomesReplacementCharacters) {
    EXPECT_EQ(Utf8ToWideAlloc("\x80"), L"\uFFFD");            // stray continuation
    EXPECT_EQ(Utf8ToWideAlloc("a\xC3"), L"a\uFFFD");          // cut off at the end
    EXPECT_EQ(Utf8ToWideAlloc("\xE2\x82z"), L"\uFFFDz");      // cut off before a plain byte
    EXPECT_EQ(Utf8ToWideAlloc("\xC0\xAF"), L"\uFFFD\uFFFD");  // overlong lead
    // Each of the 5 bytes of a sequence led by F8 becomes its own replacement character, so the
    // result has 5 characters.
    EXPECT_EQ(Utf8ToWideAlloc("\xF8\x88\x80\x80\x80").size(), 5u);
}

TEST(Ansi, Windows1252BothWaysWithoutCuttingAtUnmappableBytes) {
    EXPECT_EQ(AnsiToWideAlloc("Caf\xE9 \x80 \x93q\x94"), L"Caf\u00E9 \u20AC \u201Cq\u201D");
    // Unassigned bytes keep going rather than ending the text.
    EXPECT_EQ(AnsiToWideAlloc("a\x81"
                              "b\x9D"
                              "c"),
              std::wstring(L"a\u0081b\u009Dc"));
    EXPECT_EQ(WideToAnsiAlloc(L"Caf\u00E9 \u20AC \u0153"), "Caf\xE9 \x80 \x9C");
    EXPECT_EQ(WideToAnsiAlloc(L"\u4E2D\u6587!"),
              "?"
              "?!");
    EXPECT_EQ(AnsiToUtf8Alloc("\xE9"), "\xC3\xA9");
    // Every single byte survives Windows-1252 to wide and back, unassigned ones included.
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(WideToAnsiAlloc(AnsiToWideAlloc(one)), one) << b;
    }
}

TEST(Text, EqualsNoCaseFoldsAsciiOnly) {
    EXPECT_TRUE(EqualsNoCase(L"Cover Art (Front)", L"cover art (front)"));
    // É and é differ only outside ASCII, so they stay unequal.
    EXPECT_FALSE(EqualsNoCase(L"\u00C9", L"\u00E9"));
    EXPECT_FALSE(EqualsNoCase(L"Title", L"Titles"));
}

}  // namespace
