/*
 * Checks the text formatting of durations, file sizes and subsong numbers, and the
 * locale-independent number conversions. It also covers how out-of-range or malformed input is
 * clamped or turned into zero.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "core/utilities.h"
#include "playlist/value_format.h"

namespace {

TEST(ValueFormat, Durations) {
    // Hours appear only from 3600 s on and are not capped, so 360000 s prints as 100:00:00.
    const std::pair<int64_t, const wchar_t*> whole[] = {
        {0, L"00:00"},       {59, L"00:59"},      {63, L"01:03"},
        {3600, L"01:00:00"}, {3723, L"01:02:03"}, {360000, L"100:00:00"},
    };
    for (const auto& [seconds, text] : whole) EXPECT_EQ(FormatDuration(seconds), text) << seconds;

    // Always three decimals, rounded to the millisecond: 0.0004 gives .000, and 1.9996 carries
    // into the seconds as 00:02.000.
    const std::pair<double, const wchar_t*> fractional[] = {
        {0.0004, L"00:00.000"},
        {61.5, L"01:01.500"},
        {5.007, L"00:05.007"},
        {3723.456, L"01:02:03.456"},
        // A fraction that rounds up to a whole second carries into the seconds.
        {1.9996, L"00:02.000"},
    };
    for (const auto& [seconds, text] : fractional) EXPECT_EQ(FormatDurationMs(seconds), text) << seconds;
}

TEST(ValueFormat, FileSizes) {
    // Units step by 1024: 1000 bytes is 1000/1024 = 0.977, shown as 0.98 KB. TB is the largest
    // unit, so 2^60 bytes shows as 2^20 = 1048576 TB.
    const std::pair<int64_t, const wchar_t*> cases[] = {
        {0, L"0 bytes"},         {999, L"999 bytes"},           {1000, L"0.98 KB"},
        {1536, L"1.50 KB"},      {1048576, L"1.00 MB"},         {5368709120LL, L"5.00 GB"},
        {1LL << 40, L"1.00 TB"}, {1LL << 60, L"1048576.00 TB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(FormatFileSize(bytes), text) << bytes;
}

TEST(ValueFormat, SubsongOfCueTrackPaths) {
    // A cue track path yields its track number as two digits. A plain file path yields 00, even
    // when the file name starts with digits.
    EXPECT_EQ(SubsongText(MakeCueTrackPath(7, L"/music/album.cue")), L"07");
    EXPECT_EQ(SubsongText(MakeCueTrackPath(12, L"/music/album.cue")), L"12");
    EXPECT_EQ(SubsongText(L"/music/07 song.flac"), L"00");
}

TEST(ValueFormat, NumbersIgnoreTheLocale) {
    // Six significant digits: 1234567.8 switches to exponent form and 128.0 drops its fraction.
    // Parsing a decimal comma or trailing characters yields 0.
    EXPECT_EQ(DoubleToWide(0.4), L"0.4");
    EXPECT_EQ(DoubleToWide(1234567.8), L"1.23457e+06");
    EXPECT_EQ(DoubleToWide(128.0), L"128");
    EXPECT_EQ(NarrowToDouble("245.5"), 245.5);
    EXPECT_EQ(NarrowToDouble("2,5"), 0.0);
    EXPECT_EQ(NarrowToDouble("abc"), 0.0);
    EXPECT_EQ(NarrowToInt64("-42"), -42);
    EXPECT_EQ(NarrowToInt64("132000000000000000"), 132000000000000000LL);
    EXPECT_EQ(NarrowToInt64("12x"), 0);
    EXPECT_EQ(WideToInt64(L" 17 "), 17);
}

TEST(ValueFormat, NumbersFromStoredTextsStayInRange) {
    // Doubles are clamped to the int64 range and NaN gives 0. A decimal text too large for int64
    // gives 0 instead of a clamped value, and negative durations print as zero.
    EXPECT_EQ(TruncateToInt64(1e300), INT64_MAX);
    EXPECT_EQ(TruncateToInt64(-1e300), INT64_MIN);
    EXPECT_EQ(TruncateToInt64(std::nan("")), 0);
    EXPECT_EQ(TruncateToInt64(-2.7), -2);
    EXPECT_EQ(NarrowToInt64("99999999999999999999"), 0);
    EXPECT_EQ(FormatDurationMs(-3), L"00:00.000");
    EXPECT_EQ(FormatDuration(-7), L"00:00");
}

}  // namespace
