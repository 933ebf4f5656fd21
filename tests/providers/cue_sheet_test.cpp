/*
 * Checks the cue sheet reader. ParseCueSheetText fills a CueSheet with album fields, the file name
 * and tracks with their indexes and start times. ParseCueSheet also reports an error message and a
 * line number, and the Failures cases pin the exact message for each rule it enforces.
 * CueSheetTextFromBytes turns raw file bytes into the wide text the parser reads.
 */
#include "providers/cue_sheet.h"

#include <gtest/gtest.h>

namespace {

// Returns an empty string when parsing succeeds, otherwise the parser's message; the line number
// is thrown away.
std::wstring ErrorOf(const std::wstring& text) {
    CueSheet sheet;
    std::wstring error;
    int line = 0;
    return ParseCueSheet(text, error, line, sheet) ? L"" : error;
}

TEST(CueSheet, ParsesAlbumAndTrackTexts) {
    const std::wstring text =
        L"REM GENRE \"Art Rock\"\r\nREM DATE 1999\r\nPERFORMER \"The Band\"\r\nTITLE Album title  \r\n"
        L"FILE \"a b.flac\" WAVE\r\n  TRACK 01 AUDIO\r\n    TITLE \"One\"\r\n    INDEX 01 00:00:00\r\n"
        L"  TRACK 02 AUDIO\r\n    TITLE \"Two\"\r\n    PERFORMER Guest\r\n    REM DATE 2001\r\n"
        L"    INDEX 00 03:04:70\r\n    INDEX 01 3:5:2\r\n";
    CueSheet s;
    ASSERT_TRUE(ParseCueSheetText(text, s));
    EXPECT_EQ(s.GENRE, L"Art Rock");
    EXPECT_EQ(s.DATE, L"1999");
    EXPECT_EQ(s.PERFORMER, L"The Band");
    // An unquoted TITLE keeps its two trailing spaces, while the line end after them is not part
    // of the value.
    EXPECT_EQ(s.TITLE, L"Album title  ");
    EXPECT_EQ(s.fileName, L"a b.flac");
    ASSERT_EQ(s.tracks.size(), 2u);
    EXPECT_EQ(s.tracks[0].number, 1);
    ASSERT_EQ(s.tracks[0].indexes.size(), 2u);  // an index 0 is put in front of a lone INDEX 01
    EXPECT_EQ(s.tracks[1].PERFORMER, L"Guest");
    EXPECT_EQ(s.tracks[1].DATE, L"2001");
    // The start comes from INDEX 01 3:5:2, not INDEX 00: 3 × 60 + 5 + 2/75 = 185.0267 seconds.
    EXPECT_NEAR(s.tracks[1].start, 185.0267, 1e-4);
    EXPECT_TRUE(s.sourcePath.empty());
}

TEST(CueSheet, Failures) {
    struct Case {
        std::wstring text;
        std::wstring error;
    };
    const Case cases[] = {
        {L"", L"there must be at least one TRACK command"},
        {L"TRACK 01 AUDIO\nTRACK 02 AUDIO\n", L"previous TRACK must specify at least one INDEX"},
        {L"TRACK 255 AUDIO\n", L"TRACK number 255 is reserved for the lead-out"},
        {L"TRACK 256 AUDIO\n", L"TRACK number must be between 1 and 254, inclusive"},
        {L"TRACK 0 AUDIO\n", L"TRACK number must be greater than 0"},
        {L"TRACK x AUDIO\n", L"TRACK has invalid track number"},
        {L"TRACK 1\n", L"TRACK is missing a track type after the track number"},
        {L"INDEX 01 00:00:00\n", L"found INDEX before any TRACK"},
        {L"TRACK 1 AUDIO\nINDEX 00 00:00:00\nINDEX 02 00:01:00\n", L"INDEX numbers must be sequential"},
        {L"TRACK 1 AUDIO\nINDEX 02 00:00:00\n", L"first INDEX number of a TRACK must be 0 or 1"},
        {L"TRACK 1 AUDIO\nINDEX 01 1:60:00\n", L"illegal INDEX offset (not of the form MM:SS:FF)"},
        {L"TRACK 1 AUDIO\nINDEX 01 1:00:75\n", L"illegal INDEX offset (not of the form MM:SS:FF)"},
        {L"FILE a WAVE\nFILE b WAVE\nTRACK 1 AUDIO\nINDEX 01 0:0:0\n", L"Found multiply FILE commands"},
        {L"TITLE a\nTITLE b\n", L"Found multiply album's TITLE commands"},
        {L"TRACK 1 AUDIO\nISRC abcde1234567\nINDEX 01 0:0:0\n", L"invalid ISRC number"},
        {std::wstring(4095, L'x'), L"line too long"},
    };
    // The first 40 characters of the input are attached to a failure so that a case can be told
    // apart from the others.
    for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.text), c.error) << c.text.substr(0, 40);
    // An ISRC with dashes passes, while the twelve-character mixed text above is refused.
    EXPECT_EQ(ErrorOf(L"TRACK 1 AUDIO\nISRC AB-CDE-12-34567\nINDEX 01 0:0:0\n"), L"");
    // The limit lies between the two lengths: a 4094-character line followed by a line end is
    // accepted, while 4095 characters gives "line too long".
    EXPECT_EQ(ErrorOf(std::wstring(4094, L' ') + L"\nTRACK 1 AUDIO\nINDEX 01 0:0:0\n"), L"");
}

TEST(CueSheet, TextRulesOfTheCommands) {
    CueSheet s;
    ASSERT_TRUE(ParseCueSheetText(
        L"rem DATE \"1998\"\nREM date 2000\nTRACK 1 MODE1/2352\nTITLE \"open\nINDEX 01 0:0:0\n", s));
    EXPECT_EQ(s.DATE, L"\"1998\"");  // DATE takes a plain token, quotes and all
    EXPECT_TRUE(s.tracks[0].nonAudio);
    EXPECT_TRUE(s.tracks[0].TITLE.empty());
    // A track with only INDEX 00 parses but is no usable sheet.
    std::wstring error;
    int line = 0;
    CueSheet t;
    EXPECT_TRUE(ParseCueSheet(L"TRACK 1 AUDIO\nINDEX 00 0:0:0\n", error, line, t));
    // ParseCueSheetText rejects a result that ParseCueSheet accepts, so it checks something beyond
    // the parse itself.
    EXPECT_FALSE(ParseCueSheetText(L"TRACK 1 AUDIO\nINDEX 00 0:0:0\n", t));
}

}  // namespace

namespace {

TEST(CueSheet, AQuotedTextOnALastLineWithoutLineEnd) {
    CueSheet s;
    // A closing quote on the last line still ends the text even though no line end follows it.
    ASSERT_TRUE(ParseCueSheetText(L"TRACK 1 AUDIO\nINDEX 01 0:0:0\nTITLE \"Last\"", s));
    EXPECT_EQ(s.tracks[0].TITLE, L"Last");
    ASSERT_TRUE(ParseCueSheetText(L"FILE \"a b.wav\" WAVE\nTRACK 1 AUDIO\nINDEX 01 0:0:0\nPERFORMER \"", s));
    EXPECT_EQ(s.fileName, L"a b.wav");
    EXPECT_TRUE(s.tracks[0].PERFORMER.empty());  // an opening quote alone is no text
}

TEST(CueSheet, TextOfTheFileBytes) {
    struct Case {
        std::string bytes;
        std::wstring text;
    };
    const Case cases[] = {
        {"TITLE \"Caf\xC3\xA9\"", L"TITLE \"Caf\u00E9\""},              // valid UTF-8
        {"\xEF\xBB\xBFTITLE x", L"TITLE x"},                             // the mark is dropped
        {"\xEF\xBB\xBFTITLE \xE9", L"TITLE \uFFFD"},                     // marked UTF-8 stays UTF-8
        {"TITLE \"Caf\xE9\" \x80", L"TITLE \"Caf\u00E9\" \u20AC"},       // Windows-1252
        {"PERFORMER \x93Q\x94", L"PERFORMER \u201CQ\u201D"},
        {"", L""},
    };
    // The bytes are attached to a failure so that the failing case is shown.
    for (const Case& c : cases) EXPECT_EQ(CueSheetTextFromBytes(c.bytes), c.text) << c.bytes;
}

}  // namespace
