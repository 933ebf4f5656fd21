// Text conversions of the Monkey's Audio library. "ANSI" here is Windows-1252, the code
// page 8-bit text is written in; it is converted byte by byte, never cut at a byte it
// cannot map. 8-bit text read from files (ID3v1 records, APE 1.0 values, image link
// files) declares no encoding and is read with platform::DecodeUndeclared.
// The UTF-8 helpers accept characters outside the Basic Multilingual Plane in both
// directions and also read surrogate pairs written as two 3-byte sequences (CESU-8).
#pragma once

#include <string>
#include <string_view>

// Wide text to Windows-1252; characters without a byte there become '?'.
std::string WideToAnsiAlloc(std::wstring_view text);
// Windows-1252 to wide text; the five unassigned bytes keep their C1 control values.
std::wstring AnsiToWideAlloc(std::string_view text);
// Malformed sequences become U+FFFD, one per bad byte or cut-off sequence.
std::wstring Utf8ToWideAlloc(std::string_view text);
// Lone surrogates and values above U+10FFFF become U+FFFD; a surrogate pair held in
// two wide characters is joined into one character.
std::string WideToUtf8Alloc(std::wstring_view text);
std::string AnsiToUtf8Alloc(std::string_view text);

// ASCII-only case-insensitive equality, as used for tag keys and genre names.
bool EqualsNoCase(std::wstring_view a, std::wstring_view b);
