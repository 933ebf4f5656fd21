/*
 * Turns numbers into texts and texts into numbers through std::to_chars and std::from_chars, so
 * the C library's locale plays no part, and builds the duration, file-size and sub-song texts of
 * playlist items. The parsers trim blanks, accept a leading '+' and give 0 for anything that is
 * not wholly a number; wide input is first narrowed to ASCII.
 */
#include "playlist/value_format.h"

#include <charconv>
#include <climits>
#include <cmath>

#include "core/utilities.h"

namespace {

std::wstring Widen(const char* first, const char* last) {
    return std::wstring(first, last);
}

std::wstring Padded(int64_t value, int digits) {
    std::wstring text = IntToWide(value);
    if (static_cast<int>(text.size()) < digits) text.insert(0, digits - text.size(), L'0');
    return text;
}

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string Narrowed(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    // Non-ASCII characters become '?', so a wide text holding one fails to parse and gives 0.
    for (wchar_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

std::wstring FixedTwo(double value) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
    return Widen(buf, r.ptr);
}

}  // namespace

int64_t TruncateToInt64(double value) {
    if (std::isnan(value)) return 0;
    // 2^63 is the first double above the range.
    if (value >= 9223372036854775808.0) return INT64_MAX;
    // -2^63 is exactly INT64_MIN, so values at or below it clamp there.
    if (value <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(value);
}

std::wstring IntToWide(int64_t value) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return Widen(buf, r.ptr);
}

std::string DoubleToNarrow(double value) {
    char buf[64];
    // Precision 6 in general format: 0.1 gives "0.1", 1234567 gives "1.23457e+06".
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
    return std::string(buf, r.ptr);
}

std::wstring DoubleToWide(double value) {
    const std::string text = DoubleToNarrow(value);
    return std::wstring(text.begin(), text.end());
}

int64_t NarrowToInt64(const std::string& text) {
    const std::string t = Trimmed(text);
    int64_t value = 0;
    const char* first = t.data();
    // std::from_chars takes no '+', so it is stepped over here; a range error, an empty text or
    // trailing characters such as "12a" give 0.
    if (!t.empty() && t[0] == '+') ++first;
    auto r = std::from_chars(first, t.data() + t.size(), value);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return 0;
    return value;
}

double NarrowToDouble(const std::string& text) {
    const std::string t = Trimmed(text);
    double value = 0;
    const char* first = t.data();
    if (!t.empty() && t[0] == '+') ++first;
    auto r = std::from_chars(first, t.data() + t.size(), value);
    // Texts such as "inf" or "nan" parse but are not finite, so they give 0 as well.
    if (r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(value)) return 0;
    return value;
}

int64_t WideToInt64(const std::wstring& text) {
    return NarrowToInt64(Narrowed(text));
}
double WideToDouble(const std::wstring& text) {
    return NarrowToDouble(Narrowed(text));
}

std::wstring FormatDuration(int64_t s) {
    if (s < 0) s = 0;
    const int64_t h = s / 3600;
    std::wstring text;
    if (h != 0) text = Padded(h, 2) + L":";
    // For 3725 seconds: h is 1, giving "01:", then "02:05", so "01:02:05".
    text += Padded((s / 60) % 60, 2) + L":" + Padded(s % 60, 2);
    return text;
}

std::wstring FormatDurationMs(double x) {
    if (!std::isfinite(x) || x < 0) x = 0;
    int64_t w = TruncateToInt64(x);
    // Rounds the fraction to the nearest millisecond: 59.9996 gives w 59 and ms 1000, which the
    // carry below turns into "01:00.000".
    int64_t ms = TruncateToInt64((x - static_cast<double>(w)) * 1000 + 0.5);
    // A fraction that rounds up to a whole second carries into the seconds.
    if (ms >= 1000) {
        if (w < INT64_MAX) ++w;
        ms = 0;
    }
    return FormatDuration(w) + L"." + Padded(ms, 3);
}

std::wstring FormatFileSize(int64_t bytes) {
    static const wchar_t* const units[] = {L" bytes", L" KB", L" MB", L" GB", L" TB"};
    double x = static_cast<double>(bytes);
    int i = 0;
    while (x >= 1000 && i < 4) {
        // Divides by 1024 while the value has four or more digits: 1000 bytes become 0.9765625,
        // printed "0.98 KB". The unit stops at TB. A negative count stays below 1000 and prints in
        // bytes.
        x *= 0.0009765625;
        ++i;
    }
    if (i == 0) {
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 0);
        return Widen(buf, r.ptr) + units[0];
    }
    return FixedTwo(x) + units[i];
}

std::wstring SubsongText(const std::wstring& path) {
    if (!IsCueTrackPath(path)) return L"00";
    // The two characters at indices 8 and 9.
    return path.substr(8, 2);
}
