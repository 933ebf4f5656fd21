// Reads arbitrary bytes as a cue sheet file's text and parses it. A sheet that parses
// must hold what the parser promises: tracks numbered 1 to 254, each with its indexes
// in order and an INDEX 01 whose time is the track's start, frames below 75 and a
// catalog number shorter than 24 characters.
// The rule for text of no declared encoding is checked on the same bytes: it gives one of
// the text's two readings, never a mixture, and the UTF-8 one exactly when the strict
// converter finds the bytes valid; a filled field may also be the UTF-8 of all but its
// last one to three bytes.
#include <cstdint>
#include <string_view>

#include "platform/text.h"
#include "providers/cue_sheet.h"

namespace {

void CheckUndeclared(std::string_view bytes) {
    using platform::Encoding;
    bool clean = false;
    const std::wstring utf8 = platform::Decode(bytes, Encoding::kUtf8, platform::OnInvalid::kStop, &clean);
    const std::wstring whole = platform::DecodeUndeclared(bytes);
    if (whole != (clean ? utf8 : platform::Decode(bytes, Encoding::kWindows1252))) __builtin_trap();
    const std::wstring filled = platform::DecodeUndeclared(bytes, platform::FieldEnd::kFilled);
    if (filled == whole) return;
    if (clean) __builtin_trap();
    for (size_t cut = 1; cut <= 3 && cut < bytes.size(); ++cut) {
        bool prefixClean = false;
        const std::wstring prefix = platform::Decode(bytes.substr(0, bytes.size() - cut), Encoding::kUtf8,
                                                     platform::OnInvalid::kStop, &prefixClean);
        if (prefixClean && prefix == filled) return;
    }
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CheckUndeclared(bytes);
    const std::wstring text = CueSheetTextFromBytes(bytes);
    CueSheet sheet;
    std::wstring error;
    int line = 0;
    const bool parsed = ParseCueSheet(text, error, line, sheet);
    if (!parsed && error.empty()) __builtin_trap();
    if (!ParseCueSheetText(text, sheet)) return 0;
    if (sheet.tracks.empty() || sheet.catalog.size() >= 24) __builtin_trap();
    for (const CueSheetTrack& track : sheet.tracks) {
        if (track.number < 1 || track.number > 254 || track.indexes.empty()) __builtin_trap();
        bool hasOne = false;
        for (size_t i = 0; i < track.indexes.size(); ++i) {
            const CueSheetIndex& index = track.indexes[i];
            if (index.frames < 0 || index.frames >= 75 || index.seconds < 0) __builtin_trap();
            if (i > 0 && index.number != static_cast<uint8_t>(track.indexes[i - 1].number + 1))
                __builtin_trap();
            if (index.number == 1) {
                hasOne = true;
                if (track.start != index.seconds + index.frames / 75.0) __builtin_trap();
            }
        }
        if (!hasOne || (!track.isrc.empty() && track.isrc.size() != 12)) __builtin_trap();
    }
    return 0;
}
