// Splits arbitrary bytes into M3U lines in both text modes; every line must respect the
// line limit, and every line must survive writing it back. Each line is also read as a
// file URI; an absolute path (of text UTF-8 carries) comes back from the line that
// names it.
#include <cstdint>
#include <string>
#include <string_view>

#include "playlist/m3u_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (bool utf8 : {false, true}) {
        for (const auto& line : SplitM3uText(bytes, utf8)) {
            if (line.size() > kM3uMaxLineChars) __builtin_trap();
            (void)EncodeM3uLine(line, utf8);
            std::wstring path;
            (void)M3uFileUriPath(line, path);
            (void)M3uPathLine(line);
            // A name of the file system is text that UTF-8 carries: no surrogates, nothing
            // above U+10FFFF.
            bool text = true;
            for (wchar_t c : line) text = text && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
            if (!text) continue;
            const std::wstring absolute = L"/" + line;
            const std::wstring named = M3uPathLine(absolute);
            if (named != absolute && (!M3uFileUriPath(named, path) || path != absolute)) __builtin_trap();
        }
    }
    return 0;
}
