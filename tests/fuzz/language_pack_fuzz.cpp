// Language packs: the table parser, and every text of a pack through FormatText with
// the argument kinds the program passes. A translated text can never make the
// formatter produce more than its bounded fields allow.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/language.h"
#include "platform/text.h"

namespace {

const std::vector<std::vector<KoFormatArg>>& ArgumentSets() {
    static const std::vector<std::vector<KoFormatArg>> sets = {
        {}, {7}, {std::wstring(L"text")}, {1.5}, {L'c'}, {3, std::wstring(L"a")}, {std::wstring(L"a"), 2, 9u},
    };
    return sets;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto table = KoStringTable::Parse(text);
    size_t start = 0;
    for (int line = 0; line < 64 && start < text.size(); ++line) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view row = text.substr(start, end - start);
        start = end + 1;
        const size_t tab = row.find('\t');
        const std::wstring format = platform::FromUtf8(row.substr(tab == std::string_view::npos ? 0 : tab + 1));
        for (const auto& args : ArgumentSets()) {
            const std::wstring out = KoFormatText(format, args);
            // Each directive adds at most a 4096-wide field (or a short number).
            if (out.size() > format.size() + 8 * 4200) __builtin_trap();
        }
        if (table && tab != std::string_view::npos) {
            int id = 0;
            for (char c : row.substr(0, tab)) id = c >= '0' && c <= '9' && id < 100000 ? id * 10 + (c - '0') : id;
            std::wstring got;
            table->Get(id, got);
        }
    }
    return 0;
}
