// The text layer of M3U lists. ".m3u8" lists are UTF-8; ".m3u" lists are single-byte
// text, read line by line as UTF-8 when a line is valid UTF-8 and as Windows-1252
// otherwise, so that lists written on Linux and by Windows programs both work.
// A byte-order mark (UTF-8 or UTF-16LE) at the start decides the encoding of the
// whole list. Lines end at a line feed; a trailing carriage return stays for the
// caller's trimming; a line longer than 10239 characters arrives in pieces.
#pragma once

#include <string>
#include <string_view>
#include <vector>

inline constexpr const char kM3uUtf8Bom[] = "\xEF\xBB\xBF";
inline constexpr size_t kM3uMaxLineChars = 10239;

std::vector<std::wstring> SplitM3uText(std::string_view bytes, bool utf8);
// The line that names `path` in a list: the path itself, or, for an absolute path, a
// "file://" URI (the path's UTF-8 bytes, those outside letters, digits, "-._~/" as %XX)
// where the path would not come back from a line as it is: a line break in it, a
// backslash (a folder separator in lists made on Windows), blanks at an end (lines are
// trimmed), or a start that reads as something else ("#", "file:"). Empty for an empty path.
std::wstring M3uPathLine(const std::wstring& path);
// The path of a "file:" URI line (file:///a/b, file://localhost/a/b, file:/a/b; %XX
// decoded); false for any other line.
bool M3uFileUriPath(const std::wstring& line, std::wstring& path);

// One line's bytes without its line end: UTF-8 for ".m3u8"; for ".m3u" Windows-1252
// when every character fits, else UTF-8 (which the reader recognises line by line).
std::string EncodeM3uLine(const std::wstring& line, bool utf8);
