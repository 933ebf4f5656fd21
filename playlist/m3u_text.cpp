#include "playlist/m3u_text.h"

#include "platform/text.h"

namespace {

std::wstring DecodeSingleByteLine(std::string_view bytes) {
    bool clean = false;
    std::wstring text =
        platform::Decode(bytes, platform::Encoding::kUtf8, platform::OnInvalid::kStop, &clean);
    if (clean) return text;
    return platform::Decode(bytes, platform::Encoding::kWindows1252);
}

void AppendPieces(std::vector<std::wstring>& lines, std::wstring line) {
    if (line.size() <= kM3uMaxLineChars) {
        lines.push_back(std::move(line));
        return;
    }
    for (size_t at = 0; at < line.size(); at += kM3uMaxLineChars)
        lines.push_back(line.substr(at, kM3uMaxLineChars));
}

}  // namespace

std::vector<std::wstring> SplitM3uText(std::string_view bytes, bool utf8) {
    std::vector<std::wstring> lines;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        const std::wstring text = platform::Decode(bytes.substr(2), platform::Encoding::kUtf16Le);
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find(L'\n', start);
            if (end == std::wstring::npos) end = text.size();
            AppendPieces(lines, text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }
    if (bytes.substr(0, 3) == kM3uUtf8Bom) {
        bytes.remove_prefix(3);
        utf8 = true;
    }
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos) end = bytes.size();
        const std::string_view line = bytes.substr(start, end - start);
        AppendPieces(lines,
                     utf8 ? platform::Decode(line, platform::Encoding::kUtf8) : DecodeSingleByteLine(line));
        start = end + 1;
    }
    return lines;
}

std::string EncodeM3uLine(const std::wstring& line, bool utf8) {
    if (!utf8) {
        bool clean = false;
        std::string bytes = platform::Encode(line, platform::Encoding::kWindows1252,
                                             platform::OnInvalid::kStop, L'?', &clean);
        if (clean) return bytes;
    }
    return platform::ToUtf8(line);
}
