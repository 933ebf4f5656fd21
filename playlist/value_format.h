// Texts of the values the playlist items derive from numbers: durations, file sizes
// and the sub-song number of a cue track. Stateless; numbers ignore the user's locale.
#pragma once

#include <cstdint>
#include <string>

// "mm:ss", with "h:" in front when there are hours; every number at least two digits.
std::wstring FormatDuration(int64_t seconds);
// FormatDuration of the whole seconds, ".", and three-digit milliseconds.
std::wstring FormatDurationMs(double seconds);
// "999 bytes", "0.98 KB", "1.00 MB", ... up to TB (binary steps, decimal threshold).
std::wstring FormatFileSize(int64_t bytes);
// The two track digits of a cue track path, "00" for any other path.
std::wstring SubsongText(const std::wstring& path);

// A double truncated toward zero into the 64-bit range (NaN gives 0): stored texts
// may hold any number.
int64_t TruncateToInt64(double value);

// Decimal texts that never depend on the C library's locale.
std::wstring IntToWide(int64_t value);
// Like an output stream's default floating format: 6 significant digits, no trailing zeros.
std::wstring DoubleToWide(double value);
std::string DoubleToNarrow(double value);
// Parses a whole decimal text (leading and trailing blanks allowed); 0 when it is no number.
int64_t WideToInt64(const std::wstring& text);
double WideToDouble(const std::wstring& text);
int64_t NarrowToInt64(const std::string& text);
double NarrowToDouble(const std::string& text);
