/*
 * Splits M3U bytes into lines, encodes lines for writing, and converts between paths and the
 * "file:" URI lines that carry paths a plain line cannot hold. SplitM3uText picks the decoding
 * from a byte-order mark or the caller's `utf8` flag and cuts over-long lines into pieces.
 * M3uPathLine and M3uFileUriPath are a pair: a path that M3uPathLine writes as a URI comes back
 * unchanged from M3uFileUriPath.
 */
#include "playlist/m3u_text.h"

#include "core/utilities.h"
#include "platform/text.h"

namespace {

// A line of 20000 characters becomes two entries, of 10239 and 9761 characters; the pieces are not
// rejoined later.
void AppendPieces(std::vector<std::wstring>& lines, std::wstring line) {
    if (line.size() <= kM3uMaxLineChars) {
        lines.push_back(std::move(line));
        return;
    }
    for (size_t at = 0; at < line.size(); at += kM3uMaxLineChars)
        lines.push_back(line.substr(at, kM3uMaxLineChars));
}

bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f';
}

int HexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

}  // namespace

std::wstring M3uPathLine(const std::wstring& path) {
    if (path.empty()) return path;
    // A backslash would read as a folder separator wherever the name is not found as it is
    // (and in other players everywhere).
    const bool plain = path.find_first_of(L"\r\n\\") == std::wstring::npos && !IsBlank(path.front()) &&
                       !IsBlank(path.back()) && path.front() != L'#' &&
                       !StartsWithAsciiNoCase(path, L"file:");
    if (plain || path.front() != L'/') return path;  // a URI names absolute paths only
    static const char kHex[] = "0123456789ABCDEF";
    std::wstring uri = L"file://";
    // The URI is built from the UTF-8 bytes, so a non-ASCII character becomes several %XX groups,
    // and a space becomes "%20".
    for (unsigned char c : platform::ToUtf8(path)) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (keep) {
            uri += static_cast<wchar_t>(c);
        } else {
            uri += L'%';
            uri += static_cast<wchar_t>(kHex[c >> 4]);
            uri += static_cast<wchar_t>(kHex[c & 15]);
        }
    }
    return uri;
}

bool M3uFileUriPath(const std::wstring& line, std::wstring& path) {
    if (!StartsWithAsciiNoCase(line, L"file:")) return false;
    // Five characters, the length of "file:".
    std::wstring rest = line.substr(5);
    if (rest.compare(0, 2, L"//") == 0) {
        rest.erase(0, 2);
        // Only files of this machine: no host, or "localhost".
        if (StartsWithAsciiNoCase(rest, L"localhost/")) rest.erase(0, 9);
        if (rest.empty() || rest.front() != L'/') return false;
    }
    if (rest.empty() || rest.front() != L'/') return false;
    // A query or fragment is dropped before decoding, so a literal '?' or '#' in a name has to
    // arrive as %3F or %23.
    rest = rest.substr(0, rest.find_first_of(L"?#"));
    std::string bytes;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == L'%' && i + 2 < rest.size() && HexValue(rest[i + 1]) >= 0 &&
            HexValue(rest[i + 2]) >= 0) {
            // Each %XX gives one raw byte, and the bytes are decoded as UTF-8 only at the end, so
            // a multibyte sequence split over several %XX groups comes back as one character.
            bytes += static_cast<char>(HexValue(rest[i + 1]) * 16 + HexValue(rest[i + 2]));
            i += 2;
        } else {
            // A '%' without two hex digits after it is kept as a literal character.
            bytes += platform::ToUtf8(std::wstring(1, rest[i]));
        }
    }
    path = platform::FromUtf8(bytes);
    return true;
}

std::vector<std::wstring> SplitM3uText(std::string_view bytes, bool utf8) {
    std::vector<std::wstring> lines;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        // UTF-16LE text is split on L'\n' after decoding, because the byte 0x0A also occurs inside
        // other UTF-16 characters.
        const std::wstring text = platform::Decode(bytes.substr(2), platform::Encoding::kUtf16Le);
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find(L'\n', start);
            if (end == std::wstring::npos) end = text.size();
            AppendPieces(lines, text.substr(start, end - start));
            // A final line feed ends the loop without adding an empty last line.
            start = end + 1;
        }
        return lines;
    }
    if (bytes.substr(0, 3) == kM3uUtf8Bom) {
        bytes.remove_prefix(3);
        // A UTF-8 mark overrides the flag, so a ".m3u" with the mark is read as UTF-8 throughout.
        utf8 = true;
    }
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos) end = bytes.size();
        const std::string_view line = bytes.substr(start, end - start);
        AppendPieces(lines, utf8 ? platform::Decode(line, platform::Encoding::kUtf8)
                                 : platform::DecodeUndeclared(line));
        start = end + 1;
    }
    return lines;
}

std::string EncodeM3uLine(const std::wstring& line, bool utf8) {
    if (!utf8) {
        bool clean = false;
        // For ".m3u", the single-byte bytes are used only when the encoder reports every character
        // as encodable; otherwise the whole line goes out as UTF-8, which the reader recognises
        // line by line.
        std::string bytes = platform::Encode(line, platform::Encoding::kWindows1252,
                                             platform::OnInvalid::kStop, L'?', &clean);
        if (clean) return bytes;
    }
    return platform::ToUtf8(line);
}
