/*
 * Converts text between wide strings, Windows-1252 bytes and UTF-8, and compares keys ignoring
 * ASCII case. The 8-bit conversions work byte by byte: bytes 0x80..0x9F go through a 32-entry
 * table, and all other bytes equal their code point. UTF-8 input is decoded one sequence at a time
 * by DecodeOne, and Utf8ToWideAlloc then pairs any surrogates. AnsiToUtf8Alloc passes through wide
 * text on its way to UTF-8.
 */
#include "ape/ape_text.h"

#include <cstdint>

namespace {

// Windows-1252 0x80..0x9F; the unassigned bytes map to the C1 control of the same value.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

constexpr char32_t kReplacement = 0xFFFD;

// 0x00..0x7F and 0xA0..0xFF have the same value in both sets and pass through unchanged. Other
// values are looked up in the table, so U+20AC becomes 0x80.
char AnsiByte(char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
    for (int i = 0; i < 32; ++i) {
        if (kCp1252High[i] == c) return static_cast<char>(0x80 + i);
    }
    return '?';
}

bool IsCont(uint8_t b) {
    return (b & 0xC0) == 0x80;
}

// Decodes one sequence at text[i]; returns the code point (kReplacement when malformed)
// and advances i. Surrogates encoded in three bytes are returned as they are.
char32_t DecodeOne(std::string_view text, size_t& i) {
    const auto at = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t lead = at(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    size_t need;
    char32_t cp;
    char32_t min;
    // The lead ranges leave out 0x80..0xC1 and 0xF5..0xFF. Such a byte is a stray continuation, an
    // overlong two-byte lead or beyond U+10FFFF, and it takes the replacement branch, consuming
    // one byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1, cp = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2, cp = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3, cp = lead & 0x07, min = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    size_t k = 1;
    for (; k <= need; ++k) {
        // The loop stops at the end of the text or at a byte that is not a continuation. k is then
        // left at the first missing position.
        if (i + k >= text.size() || !IsCont(at(i + k))) break;
        cp = (cp << 6) | (at(i + k) & 0x3F);
    }
    if (k <= need) {  // cut off: skip the lead and the continuation bytes that came
        // For example, E2 82 41 stops at k = 2. i advances by two, so the 0x41 is decoded next as
        // 'A'.
        i += k;
        return kReplacement;
    }
    i += need + 1;
    // The minimum rejects overlong forms. For example, E0 80 80 decodes to 0, which is below
    // 0x800.
    if (cp < min || cp > 0x10FFFF) return kReplacement;
    return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        // WideToUtf8Alloc replaces values above 0x10FFFF before calling here, so at most four
        // bytes are needed.
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool IsHigh(char32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLow(char32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}
char32_t Join(char32_t hi, char32_t lo) {
    return 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00);
}

wchar_t AsciiLower(wchar_t c) {
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c;
}

}  // namespace

std::string WideToAnsiAlloc(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text) out += AnsiByte(static_cast<char32_t>(c));
    return out;
}

std::wstring AnsiToWideAlloc(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto b = static_cast<uint8_t>(ch);
        out += static_cast<wchar_t>((b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : b);
    }
    return out;
}

std::wstring Utf8ToWideAlloc(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        char32_t cp = DecodeOne(text, i);
        // The next sequence is decoded into j, so it is consumed only when it is a low surrogate.
        // For example, ED A0 BD ED B8 80 gives D83D and DE00, and Join makes 0x10000 + (0x3D <<
        // 10) + 0x200 = 0x1F600.
        if (IsHigh(cp)) {
            size_t j = i;
            const char32_t next = j < text.size() ? DecodeOne(text, j) : 0;
            if (IsLow(next)) {
                cp = Join(cp, next);
                i = j;
            } else {
                cp = kReplacement;
            }
        } else if (IsLow(cp)) {
            cp = kReplacement;
        }
        out += static_cast<wchar_t>(cp);
    }
    return out;
}

std::string WideToUtf8Alloc(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = static_cast<char32_t>(text[i]);
        if (IsHigh(cp) && i + 1 < text.size() && IsLow(static_cast<char32_t>(text[i + 1]))) {
            // The pre-increment consumes the low half, so the loop does not visit it again.
            cp = Join(cp, static_cast<char32_t>(text[++i]));
        } else if (IsHigh(cp) || IsLow(cp) || cp > 0x10FFFF) {
            cp = kReplacement;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

std::string AnsiToUtf8Alloc(std::string_view text) {
    return WideToUtf8Alloc(AnsiToWideAlloc(text));
}

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
    // Only A..Z are folded. Any other characters, accented letters included, must match exactly.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}
