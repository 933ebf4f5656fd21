// Splits arbitrary bytes into M3U lines in both text modes; every line must respect the
// line limit, and every line must survive writing it back.
#include <cstdint>
#include <string_view>

#include "playlist/m3u_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (bool utf8 : {false, true}) {
        for (const auto& line : SplitM3uText(bytes, utf8)) {
            if (line.size() > kM3uMaxLineChars) __builtin_trap();
            (void)EncodeM3uLine(line, utf8);
        }
    }
    return 0;
}
