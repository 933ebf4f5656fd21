#include <gtest/gtest.h>

#include "platform/text.h"

using platform::Decode;
using platform::Encode;
using platform::Encoding;
using platform::OnInvalid;

namespace {

struct DecodeCase {
    const char* name;
    std::string bytes;
    Encoding from;
    std::wstring stopped;   // the result of kStop
    std::wstring replaced;  // the result of kReplace
    bool clean;
};

class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, StopAndReplace) {
    const auto& c = GetParam();
    bool clean = !c.clean;
    EXPECT_EQ(Decode(c.bytes, c.from, OnInvalid::kStop, &clean), c.stopped);
    EXPECT_EQ(clean, c.clean);
    clean = !c.clean;
    EXPECT_EQ(Decode(c.bytes, c.from, OnInvalid::kReplace, &clean), c.replaced);
    EXPECT_EQ(clean, c.clean);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeTable,
    ::testing::Values(DecodeCase{"Empty", "", Encoding::kUtf8, L"", L"", true},
                      DecodeCase{"Utf8Mixed", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", Encoding::kUtf8,
                                 L"a\u00E9\u20AC\U0001F3B5", L"a\u00E9\u20AC\U0001F3B5", true},
                      DecodeCase{"Utf8EmbeddedNul", "a\0b"s, Encoding::kUtf8, L"a\0b"s, L"a\0b"s, true},
                      DecodeCase{"Utf8InvalidByte",
                                 "ab\xFF"
                                 "cd",
                                 Encoding::kUtf8, L"ab", L"ab\uFFFDcd", false},
                      DecodeCase{"Utf8CutSequenceMidText",
                                 "ab\xE2\x82"
                                 "cd",
                                 Encoding::kUtf8, L"ab", L"ab\uFFFDcd", false},
                      DecodeCase{"Utf8CutSequenceAtEnd", "ab\xE2\x82", Encoding::kUtf8, L"ab", L"ab\uFFFD",
                                 false},
                      DecodeCase{"Utf8Overlong",
                                 "a\xC0\xAF"
                                 "b",
                                 Encoding::kUtf8, L"a", L"a\uFFFDb", false},
                      DecodeCase{"Utf8EncodedSurrogate",
                                 "a\xED\xA0\x80"
                                 "b",
                                 Encoding::kUtf8, L"a", L"a\uFFFDb", false},
                      DecodeCase{"Utf8GenuineReplacementCharIsKept",
                                 "a\xEF\xBF\xBD"
                                 "b",
                                 Encoding::kUtf8, L"a\uFFFDb", L"a\uFFFDb", true},
                      DecodeCase{"Utf16Pair", "a\0\x3C\xD8\xB5\xDF"s, Encoding::kUtf16Le, L"a\U0001F3B5",
                                 L"a\U0001F3B5", true},
                      DecodeCase{"Utf16LoneHigh",
                                 "a\0\x3C\xD8"
                                 "b\0"s,
                                 Encoding::kUtf16Le, L"a", L"a\uFFFDb", false},
                      DecodeCase{"Utf16LoneLow",
                                 "a\0\xB5\xDF"
                                 "b\0"s,
                                 Encoding::kUtf16Le, L"a", L"a\uFFFDb", false},
                      DecodeCase{"Utf16OddByteCount", "a\0b"s, Encoding::kUtf16Le, L"a", L"a\uFFFD", false},
                      DecodeCase{"Cp1252Ascii", "Song", Encoding::kWindows1252, L"Song", L"Song", true},
                      DecodeCase{"Cp1252Latin1", "caf\xE9 \xFF", Encoding::kWindows1252, L"caf\u00E9 \u00FF",
                                 L"caf\u00E9 \u00FF", true},
                      DecodeCase{"Cp1252UndefinedBytesAreC1", "\x81\x8D\x8F\x90\x9D", Encoding::kWindows1252,
                                 L"\u0081\u008D\u008F\u0090\u009D", L"\u0081\u008D\u008F\u0090\u009D", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Every byte from 0x80 to 0x9F, against the Windows-1252 table.
TEST(Windows1252, HighControlRangeMapsLikeWindows) {
    const wchar_t expected[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string bytes;
    for (int b = 0x80; b <= 0x9F; ++b) bytes.push_back(static_cast<char>(b));
    bool clean = false;
    std::wstring wide = Decode(bytes, Encoding::kWindows1252, OnInvalid::kStop, &clean);
    EXPECT_TRUE(clean);
    EXPECT_EQ(wide, std::wstring(expected, 32));
    EXPECT_EQ(Encode(wide, Encoding::kWindows1252, OnInvalid::kStop, L' ', &clean), bytes);
    EXPECT_TRUE(clean);
}

struct EncodeCase {
    const char* name;
    std::wstring text;
    Encoding to;
    std::string stopped;
    std::string replaced;  // with ' ' as the replacement
    bool clean;
};

class EncodeTable : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTable, StopAndReplace) {
    const auto& c = GetParam();
    bool clean = !c.clean;
    EXPECT_EQ(Encode(c.text, c.to, OnInvalid::kStop, L' ', &clean), c.stopped);
    EXPECT_EQ(clean, c.clean);
    clean = !c.clean;
    EXPECT_EQ(Encode(c.text, c.to, OnInvalid::kReplace, L' ', &clean), c.replaced);
    EXPECT_EQ(clean, c.clean);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeTable,
    ::testing::Values(EncodeCase{"Utf8", L"a\u00E9\u20AC\U0001F3B5", Encoding::kUtf8,
                                 "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5",
                                 "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", true},
                      EncodeCase{"Utf8LoneSurrogate",
                                 L"a\xD800"
                                 "b",
                                 Encoding::kUtf8, "a", "a b", false},
                      EncodeCase{"Utf8BeyondUnicode", std::wstring(L"a") + wchar_t(0x110000) + L"b",
                                 Encoding::kUtf8, "a", "a b", false},
                      EncodeCase{"Utf16Pair", L"a\U0001F3B5", Encoding::kUtf16Le,
                                 std::string("a\0\x3C\xD8\xB5\xDF", 6), std::string("a\0\x3C\xD8\xB5\xDF", 6),
                                 true},
                      EncodeCase{"Cp1252", L"caf\u00E9 \u20AC\u2122", Encoding::kWindows1252,
                                 "caf\xE9 \x80\x99", "caf\xE9 \x80\x99", true},
                      EncodeCase{"Cp1252UnmappableBecomesBlank", L"a\u0416b\U0001F3B5c",
                                 Encoding::kWindows1252, "a", "a b c", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Utf16Units, RoundTripWithSurrogatePairs) {
    const std::wstring wide = L"x\u00E9\U00010000\U0010FFFF\uFFFF";
    const std::u16string units = u"x\u00E9\U00010000\U0010FFFF\uFFFF";
    EXPECT_EQ(platform::WideToUtf16(wide), units);
    EXPECT_EQ(platform::Utf16ToWide(units), wide);
    EXPECT_EQ(units.size(), 7u);  // two pairs
}

TEST(Utf16Units, LoneSurrogateUnits) {
    const char16_t lone[] = {u'a', 0xDC00, u'b', 0xD800};
    bool clean = true;
    EXPECT_EQ(platform::Utf16ToWide(std::u16string_view(lone, 4), OnInvalid::kReplace, &clean),
              L"a\uFFFDb\uFFFD");
    EXPECT_FALSE(clean);
    EXPECT_EQ(platform::Utf16ToWide(std::u16string_view(lone, 4), OnInvalid::kStop), L"a");
    EXPECT_EQ(platform::WideToUtf16(std::wstring(L"a") + wchar_t(0xDC00)), u"a\uFFFD");
}

// A long text crosses the converter's internal buffer many times.
TEST(Decode, LongTextAcrossBufferBoundaries) {
    std::wstring wide;
    for (int i = 0; i < 5000; ++i) wide += (i % 3 == 0) ? L'\u20AC' : (i % 3 == 1) ? L'z' : L'\U0001F3B5';
    for (Encoding e : {Encoding::kUtf8, Encoding::kUtf16Le}) {
        bool clean = false;
        EXPECT_EQ(Decode(Encode(wide, e), e, OnInvalid::kStop, &clean), wide);
        EXPECT_TRUE(clean);
    }
}

}  // namespace
