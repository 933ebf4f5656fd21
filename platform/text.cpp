#include "platform/text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cstdlib>

namespace platform {
namespace {

const char* IconvName(Encoding e) {
    switch (e) {
        case Encoding::kUtf8:
            return "UTF-8";
        case Encoding::kUtf16Le:
            return "UTF-16LE";
        case Encoding::kWindows1252:
            return "CP1252";
    }
    return "UTF-8";
}

// Windows-1252 leaves these five bytes undefined; Windows maps them to the C1
// controls of the same value, and text written there can hold them.
bool IsUndefined1252(unsigned c) {
    return c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D;
}

bool IsScalarValue(wchar_t c) {
    auto u = static_cast<uint32_t>(c);
    return u <= 0x10FFFF && (u < 0xD800 || u > 0xDFFF);
}

// The strict converter's target: wchar_t's own layout, named as UTF-32, whose converter
// refuses what is no Unicode scalar value.
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr const char* kWideCharset = "UTF-32LE";
#else
constexpr const char* kWideCharset = "UTF-32BE";
#endif
static_assert(sizeof(wchar_t) == 4);

enum Direction { kDecode, kEncode, kDecodeStrict };

// iconv descriptors are not safe to share between threads and costly to open, so
// each thread keeps its own, opened on first use.
class Converters {
public:
    ~Converters() {
        for (auto& row : cd_)
            for (iconv_t cd : row)
                if (cd != kNone) iconv_close(cd);
    }
    // Returns a descriptor in its initial state, or kNone.
    iconv_t Get(Direction direction, Encoding e) {
        iconv_t& cd = cd_[direction][static_cast<int>(e)];
        if (cd == kNone) {
            if (direction == kDecode) cd = iconv_open("WCHAR_T", IconvName(e));
            if (direction == kEncode) cd = iconv_open(IconvName(e), "WCHAR_T");
            if (direction == kDecodeStrict) cd = iconv_open(kWideCharset, IconvName(e));
        }
        if (cd != kNone) iconv(cd, nullptr, nullptr, nullptr, nullptr);
        return cd;
    }
    static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);

private:
    iconv_t cd_[3][3] = {{kNone, kNone, kNone}, {kNone, kNone, kNone}, {kNone, kNone, kNone}};
};

Converters& ThreadConverters() {
    thread_local Converters converters;
    return converters;
}

// Runs iconv over the whole input, appending to out. Stops at the first input it
// cannot convert; returns false then, with in/inLeft pointing at that input.
template <typename Out>
bool Run(iconv_t cd, char*& in, size_t& inLeft, Out& out) {
    using Unit = typename Out::value_type;
    Unit buffer[512];
    while (inLeft > 0) {
        char* outPtr = reinterpret_cast<char*>(buffer);
        size_t outLeft = sizeof(buffer);
        size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, (sizeof(buffer) - outLeft) / sizeof(Unit));
        if (r == static_cast<size_t>(-1) && errno != E2BIG) return false;
    }
    return true;
}

// How far the bytes are valid UTF-8 as RFC 3629 defines it.
struct Utf8Scan {
    size_t valid = 0;        // bytes of whole, valid sequences from the start
    bool cutAtEnd = false;   // what follows them is a valid sequence's start that the input cut short
    bool multiByte = false;  // the valid part holds a character of two bytes or more
};

Utf8Scan ScanUtf8(std::string_view bytes) {
    Utf8Scan scan;
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The length of the sequence and the range of its second byte, which excludes
        // overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
        size_t length = 0;
        unsigned low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            break;
        }
        size_t k = 1;
        for (; k < length && i + k < n; ++k) {
            const auto c = static_cast<unsigned char>(bytes[i + k]);
            if (k == 1 ? (c < low || c > high) : (c & 0xC0) != 0x80) break;
        }
        if (k < length) {
            scan.cutAtEnd = i + k == n;
            break;
        }
        scan.multiByte = true;
        i += length;
    }
    scan.valid = i;
    return scan;
}

}  // namespace

std::wstring DecodeUndeclared(std::string_view bytes, FieldEnd end) {
    const Utf8Scan scan = ScanUtf8(bytes);
    if (scan.valid == bytes.size()) return Decode(bytes, Encoding::kUtf8);
    if (end == FieldEnd::kFilled && scan.cutAtEnd && scan.multiByte)
        return Decode(bytes.substr(0, scan.valid), Encoding::kUtf8);
    return Decode(bytes, Encoding::kWindows1252);
}

namespace {

// Decodes with the descriptor, as Decode describes; allValid is cleared at the first
// input that does not convert.
std::wstring DecodeWith(iconv_t cd, std::string_view bytes, Encoding from, OnInvalid mode, bool& allValid) {
    std::wstring out;
    out.reserve(bytes.size());
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    while (!Run(cd, in, inLeft, out)) {
        const bool truncated = errno == EINVAL;
        auto lead = static_cast<unsigned char>(*in);
        if (from == Encoding::kWindows1252 && IsUndefined1252(lead)) {
            out.push_back(static_cast<wchar_t>(lead));
            ++in;
            --inLeft;
            continue;
        }
        allValid = false;
        if (mode == OnInvalid::kStop) break;
        out.push_back(L'\uFFFD');
        if (truncated) break;  // an incomplete sequence at the very end
        // Skip one code unit (for UTF-8: the lead byte and the continuation bytes it
        // announced) and resynchronise on what follows.
        size_t skip = from == Encoding::kUtf16Le ? 2 : 1;
        if (from == Encoding::kUtf8 && lead >= 0xC0) {
            const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            while (skip < length && skip < inLeft && (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80)
                ++skip;
        }
        if (skip > inLeft) skip = inLeft;
        in += skip;
        inLeft -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

}  // namespace

std::wstring Decode(std::string_view bytes, Encoding from, OnInvalid mode, bool* clean) {
    iconv_t cd = ThreadConverters().Get(kDecode, from);
    if (cd == Converters::kNone) {
        if (clean) *clean = bytes.empty();
        return {};
    }
    bool allValid = true;
    std::wstring out = DecodeWith(cd, bytes, from, mode, allValid);
    // glibc's WCHAR_T converter takes UTF-8 forms of values above U+10FFFF (F5 80 80 80,
    // even five- and six-byte forms) as characters. The UTF-32 converter refuses them but
    // runs many times slower, so it decodes again only text that holds such a value.
    if (from == Encoding::kUtf8 &&
        std::any_of(out.begin(), out.end(), [](wchar_t c) { return static_cast<uint32_t>(c) > 0x10FFFF; })) {
        iconv_t strict = ThreadConverters().Get(kDecodeStrict, from);
        if (strict != Converters::kNone) {
            allValid = true;
            out = DecodeWith(strict, bytes, from, mode, allValid);
        }
    }
    if (clean) *clean = allValid;
    return out;
}

std::string Encode(std::wstring_view text, Encoding to, OnInvalid mode, wchar_t replacement, bool* clean) {
    std::string out;
    bool allValid = true;
    iconv_t cd = ThreadConverters().Get(kEncode, to);
    if (cd == Converters::kNone) {
        if (clean) *clean = text.empty();
        return out;
    }
    out.reserve(text.size());
    auto appendReplacement = [&]() {
        wchar_t one[1] = {replacement};
        char* in = reinterpret_cast<char*>(one);
        size_t inLeft = sizeof(one);
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        Run(cd, in, inLeft, out);
    };
    size_t pos = 0;
    while (pos < text.size()) {
        // Convert the run of scalar values up to the next character that is none
        // (iconv implementations differ on lone surrogates; the answer must not).
        size_t end = pos;
        while (end < text.size() && IsScalarValue(text[end])) ++end;
        char* in = reinterpret_cast<char*>(const_cast<wchar_t*>(text.data() + pos));
        size_t inLeft = (end - pos) * sizeof(wchar_t);
        while (!Run(cd, in, inLeft, out)) {
            wchar_t c;
            std::memcpy(&c, in, sizeof(c));
            in += sizeof(wchar_t);
            inLeft -= sizeof(wchar_t);
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (to == Encoding::kWindows1252 && IsUndefined1252(static_cast<uint32_t>(c))) {
                out.push_back(static_cast<char>(c));
                continue;
            }
            allValid = false;
            if (mode == OnInvalid::kStop) {
                if (clean) *clean = false;
                return out;
            }
            appendReplacement();
        }
        if (end < text.size()) {
            allValid = false;
            if (mode == OnInvalid::kStop) break;
            appendReplacement();
            ++end;
        }
        pos = end;
    }
    if (clean) *clean = allValid;
    return out;
}

std::wstring Utf16ToWide(std::u16string_view text, OnInvalid mode, bool* clean) {
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return Decode(bytes, Encoding::kUtf16Le, mode, clean);
}

std::u16string WideToUtf16(std::wstring_view text, OnInvalid mode, bool* clean) {
    std::string bytes = Encode(text, Encoding::kUtf16Le, mode, L'\uFFFD', clean);
    std::u16string out;
    out.reserve(bytes.size() / 2);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    return out;
}

std::string EnvironmentCharset() {
    locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (loc != static_cast<locale_t>(0)) {
        std::string name = nl_langinfo_l(CODESET, loc);
        freelocale(loc);
        if (!name.empty()) return name;
    }
    // The named locale is not installed: trust a UTF-8 suffix, else plain ASCII.
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(var);
        if (!value || !*value) continue;
        std::string v = value;
        for (auto& c : v) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        if (v.find("utf-8") != std::string::npos || v.find("utf8") != std::string::npos) return "UTF-8";
        break;
    }
    return "ANSI_X3.4-1968";
}

bool SurvivesCharset(std::wstring_view text, const std::string& charset) {
    if (text.empty()) return true;
    iconv_t to = iconv_open(charset.c_str(), "WCHAR_T");
    if (to == Converters::kNone) return false;
    iconv_t from = iconv_open("WCHAR_T", charset.c_str());
    if (from == Converters::kNone) {
        iconv_close(to);
        return false;
    }
    std::string bytes;
    char* in = reinterpret_cast<char*>(const_cast<wchar_t*>(text.data()));
    size_t inLeft = text.size() * sizeof(wchar_t);
    bool ok = Run(to, in, inLeft, bytes);
    std::wstring back;
    if (ok) {
        char* bin = bytes.data();
        size_t binLeft = bytes.size();
        ok = Run(from, bin, binLeft, back);
    }
    iconv_close(to);
    iconv_close(from);
    return ok && back == text;
}

}  // namespace platform
