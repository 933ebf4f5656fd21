/*
 * Tests the platform text conversions. Decode and Encode move text between wide strings and bytes
 * in UTF-8, UTF-16LE or Windows-1252, and each is run under both policies. kStop returns the text
 * before the first invalid unit. kReplace substitutes and carries on: U+FFFD when decoding, the
 * caller's character when encoding. The clean flag reports whether any invalid input was met.
 * DecodeUndeclared picks UTF-8 or Windows-1252 for text that names no encoding, and its FieldEnd
 * argument says whether a sequence cut at the very end may be dropped. The UTF-16 unit helpers and
 * long round trips through the converter are checked too.
 */
#include <gtest/gtest.h>

#include "platform/text.h"

using platform::Decode;
using platform::Encode;
using platform::Encoding;
using platform::OnInvalid;

namespace {

// One row gives the input bytes, their encoding, the expected result under each policy and the
// expected clean flag.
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
    // The flag starts as the opposite of the expected value, so the check proves that Decode wrote
    // it rather than leaving it untouched.
    bool clean = !c.clean;
    EXPECT_EQ(Decode(c.bytes, c.from, OnInvalid::kStop, &clean), c.stopped);
    EXPECT_EQ(clean, c.clean);
    clean = !c.clean;
    EXPECT_EQ(Decode(c.bytes, c.from, OnInvalid::kReplace, &clean), c.replaced);
    EXPECT_EQ(clean, c.clean);
}

using namespace std::string_literals;

// kStop keeps only the prefix before the first bad sequence, while kReplace inserts U+FFFD and
// goes on decoding. In Utf8CutSequenceMidText the cut sequence becomes one U+FFFD and "cd" still
// follows. A genuine U+FFFD in the input is kept and leaves clean true. In UTF-16LE an odd final
// byte is replaced by one U+FFFD.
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
                      // glibc's own wide-character converter takes these as characters.
                      DecodeCase{"Utf8AboveUnicode",
                                 "a\xF4\x90\x80\x80"
                                 "b",
                                 Encoding::kUtf8, L"a", L"a\uFFFDb", false},
                      DecodeCase{"Utf8FourByteFormFarAboveUnicode",
                                 "a\xF6\xBE\xBF\xBE"
                                 "b",
                                 Encoding::kUtf8, L"a", L"a\uFFFDb", false},
                      DecodeCase{"Utf8FiveByteForm",
                                 "a\xF8\x88\x80\x80\x80"
                                 "b",
                                 Encoding::kUtf8, L"a", L"a\uFFFD\uFFFDb", false},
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
    // These are the code points expected for the bytes 0x80 through 0x9F, in order.
    const wchar_t expected[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string bytes;
    // This builds the 32 bytes in ascending order, so position i in the table pairs with byte 0x80
    // + i.
    for (int b = 0x80; b <= 0x9F; ++b) bytes.push_back(static_cast<char>(b));
    bool clean = false;
    std::wstring wide = Decode(bytes, Encoding::kWindows1252, OnInvalid::kStop, &clean);
    EXPECT_TRUE(clean);
    EXPECT_EQ(wide, std::wstring(expected, 32));
    // Encoding the result back must give the same 32 bytes under kStop with clean true, so no
    // entry in that range is lost either way.
    EXPECT_EQ(Encode(wide, Encoding::kWindows1252, OnInvalid::kStop, L' ', &clean), bytes);
    EXPECT_TRUE(clean);
}

// Text that declares no encoding: UTF-8 when the whole text is valid UTF-8, Windows-1252
// otherwise. kFilled (a field of fixed width) also takes UTF-8 whose last character the
// writer cut.
struct UndeclaredCase {
    const char* name;
    std::string bytes;
    // kWhole treats the bytes as the complete text. kFilled marks a fixed-width field whose final
    // character may have been cut.
    platform::FieldEnd end;
    std::wstring text;
};

class UndeclaredTable : public ::testing::TestWithParam<UndeclaredCase> {};

TEST_P(UndeclaredTable, Decodes) {
    const auto& c = GetParam();
    // DecodeUndeclared takes no policy and no flag; every case expects it to return text.
    EXPECT_EQ(platform::DecodeUndeclared(c.bytes, c.end), c.text);
}

constexpr auto kWhole = platform::FieldEnd::kWhole;
constexpr auto kFilled = platform::FieldEnd::kFilled;

INSTANTIATE_TEST_SUITE_P(
    Cases, UndeclaredTable,
    ::testing::Values(
        UndeclaredCase{"Empty", "", kWhole, L""}, UndeclaredCase{"Ascii", "Zoe & Co", kWhole, L"Zoe & Co"},
        // As ffmpeg writes a RIFF INFO text on Linux, and as Windows programs write it.
        UndeclaredCase{"Utf8TwoBytes", "Zo\xC3\xAB & Co", kWhole, L"Zo\u00EB & Co"},
        UndeclaredCase{"Cp1252", "Zo\xEB & Co", kWhole, L"Zo\u00EB & Co"},
        UndeclaredCase{"Utf8ThreeBytes", "\xE2\x82\xAC 5 \xE6\x97\xA5", kWhole, L"\u20AC 5 \u65E5"},
        UndeclaredCase{"Utf8FourBytes", "\xF0\x9F\x8E\xB5!", kWhole, L"\U0001F3B5!"},
        UndeclaredCase{"Utf8LargestScalar", "\xF4\x8F\xBF\xBF", kWhole, L"\U0010FFFF"},
        // Windows-1252 letters that are UTF-8 lead bytes, followed by no continuation byte.
        UndeclaredCase{"Cp1252LeadBytesBeforeAscii", "Caf\xE9 cr\xE8me \xC0 \xF0t\xF4t", kWhole,
                       L"Caf\u00E9 cr\u00E8me \u00C0 \u00F0t\u00F4t"},
        UndeclaredCase{"Cp1252LeadByteAtTheEnd", "Fu\xDF", kWhole, L"Fu\u00DF"},
        UndeclaredCase{"Cp1252LeadByteBeforeAnother", "\xC3\xC3", kWhole, L"\u00C3\u00C3"},
        // Two Windows-1252 letters that spell a UTF-8 character are that character: the
        // rule's one ambiguity, and a rare pair in text.
        UndeclaredCase{"Cp1252ThatIsValidUtf8", "\xC3\xA9", kWhole, L"\u00E9"},
        // Valid UTF-8 with one foreign byte: the whole text is Windows-1252.
        UndeclaredCase{"Utf8WithOneCp1252Byte", "\xC3\xA9t\xE9", kWhole, L"\u00C3\u00A9t\u00E9"},
        UndeclaredCase{"OverlongSlash", "a\xC0\xAF", kWhole, L"a\u00C0\u00AF"},
        UndeclaredCase{"OverlongThreeBytes", "\xE0\x80\xAF", kWhole, L"\u00E0\u20AC\u00AF"},
        UndeclaredCase{"OverlongFourBytes", "\xF0\x8F\xBF\xBF", kWhole, L"\u00F0\u008F\u00BF\u00BF"},
        UndeclaredCase{"EncodedSurrogate", "\xED\xA0\x80", kWhole, L"\u00ED\u00A0\u20AC"},
        UndeclaredCase{"AboveUnicode", "\xF4\x90\x80\x80", kWhole, L"\u00F4\u0090\u20AC\u20AC"},
        UndeclaredCase{"FiveByteForm", "\xF8\x88\x80\x80\x80", kWhole, L"\u00F8\u02C6\u20AC\u20AC\u20AC"},
        // 0x80 to 0x9F: continuation bytes without a lead, so never UTF-8 on their own.
        UndeclaredCase{"HighControlRange", "\x80\x85\x93q\x94\x99", kWhole,
                       L"\u20AC\u2026\u201Cq\u201D\u2122"},
        UndeclaredCase{"HighControlRangeUndefinedBytes", "\x81\x8D\x8F\x90\x9D", kWhole,
                       L"\u0081\u008D\u008F\u0090\u009D"},
        UndeclaredCase{"Utf8OfTheHighControlRange", "\xC2\x80", kWhole, L"\u0080"},
        // Cut inside a sequence: not UTF-8, unless a field of fixed width ends there.
        UndeclaredCase{"CutAtTheEnd", "Zo\xC3\xAB \xE2\x82", kWhole, L"Zo\u00C3\u00AB \u00E2\u201A"},
        UndeclaredCase{"CutAtTheEndOfAFilledField", "Zo\xC3\xAB \xE2\x82", kFilled, L"Zo\u00EB "},
        UndeclaredCase{"CutFourBytesOfAFilledField", "\xC3\xA9\xF0\x9F\x8E", kFilled, L"\u00E9"},
        UndeclaredCase{"CutInTheMiddleOfAFilledField", "\xC3\xA9\xC3t", kFilled, L"\u00C3\u00A9\u00C3t"},
        UndeclaredCase{"FilledFieldEndingInACp1252Letter",
                       "Stra\xDF"
                       "e Fu\xDF",
                       kFilled,
                       L"Stra\u00DF"
                       L"e Fu\u00DF"},
        UndeclaredCase{"FilledFieldOfValidUtf8", "Zo\xC3\xAB", kFilled, L"Zo\u00EB"},
        // A 0 byte is a character; the choice covers what follows it too.
        UndeclaredCase{"EmbeddedNulInUtf8", "Zo\xC3\xAB\0x"s, kWhole, L"Zo\u00EB\0x"s},
        UndeclaredCase{"EmbeddedNulBeforeACp1252Byte", "Zo\xC3\xAB\0\xEB"s, kWhole,
                       L"Zo\u00C3\u00AB\0\u00EB"s}),
    [](const auto& info) { return std::string(info.param.name); });

struct EncodeCase {
    const char* name;
    std::wstring text;
    Encoding to;
    std::string stopped;
    // The replacement character passed to Encode is ' '.
    std::string replaced;  // with ' ' as the replacement
    bool clean;
};

class EncodeTable : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTable, StopAndReplace) {
    const auto& c = GetParam();
    // The flag starts as the opposite of the expected value, so the check shows that Encode set
    // it.
    bool clean = !c.clean;
    EXPECT_EQ(Encode(c.text, c.to, OnInvalid::kStop, L' ', &clean), c.stopped);
    EXPECT_EQ(clean, c.clean);
    clean = !c.clean;
    EXPECT_EQ(Encode(c.text, c.to, OnInvalid::kReplace, L' ', &clean), c.replaced);
    EXPECT_EQ(clean, c.clean);
}

// kStop ends the output before the first character the target cannot hold. kReplace writes the
// replacement once for each such character. In Cp1252UnmappableBecomesBlank a Cyrillic letter and
// a character above U+FFFF each become one blank, giving "a b c". For UTF-8, a lone surrogate and
// 0x110000 are the characters that cannot be encoded.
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
    // U+FFFF is a valid scalar below the surrogate range, so it passes through as a single unit.
    const std::wstring wide = L"x\u00E9\U00010000\U0010FFFF\uFFFF";
    const std::u16string units = u"x\u00E9\U00010000\U0010FFFF\uFFFF";
    EXPECT_EQ(platform::WideToUtf16(wide), units);
    EXPECT_EQ(platform::Utf16ToWide(units), wide);
    // Five characters, two of them above U+FFFF, make 7 units, because each of those two becomes a
    // high and low surrogate pair.
    EXPECT_EQ(units.size(), 7u);  // two pairs
}

TEST(Utf16Units, LoneSurrogateUnits) {
    // A lone low surrogate sits mid-text and a lone high surrogate comes last, so both positions
    // of a broken pair are covered.
    const char16_t lone[] = {u'a', 0xDC00, u'b', 0xD800};
    bool clean = true;
    EXPECT_EQ(platform::Utf16ToWide(std::u16string_view(lone, 4), OnInvalid::kReplace, &clean),
              L"a\uFFFDb\uFFFD");
    EXPECT_FALSE(clean);
    // kStop is called here without a flag pointer, so that argument may be left out.
    EXPECT_EQ(platform::Utf16ToWide(std::u16string_view(lone, 4), OnInvalid::kStop), L"a");
    // The single-argument WideToUtf16 replaces a lone surrogate with U+FFFD instead of stopping.
    EXPECT_EQ(platform::WideToUtf16(std::wstring(L"a") + wchar_t(0xDC00)), u"a\uFFFD");
}

// A long text crosses the converter's internal buffer many times.
TEST(Decode, LongTextAcrossBufferBoundaries) {
    std::wstring wide;
    // 5000 characters cycle through three widths, mixing one-unit and two-unit UTF-16 characters
    // and differently sized UTF-8 sequences throughout the text.
    for (int i = 0; i < 5000; ++i) wide += (i % 3 == 0) ? L'\u20AC' : (i % 3 == 1) ? L'z' : L'\U0001F3B5';
    for (Encoding e : {Encoding::kUtf8, Encoding::kUtf16Le}) {
        bool clean = false;
        // Encode is called with its default policy here, and Decode under kStop must give back
        // exactly the original text.
        EXPECT_EQ(Decode(Encode(wide, e), e, OnInvalid::kStop, &clean), wide);
        EXPECT_TRUE(clean);
    }
}

}  // namespace
