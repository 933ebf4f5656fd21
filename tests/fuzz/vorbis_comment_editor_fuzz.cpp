// Runs the Vorbis comment editor over arbitrary bytes as an Ogg file: opens it, replaces
// the comments and writes the new stream. Then holds the first stream's granule positions
// against its audio as the decoder does as vorbisfile reads it (VorbisGranules: its first and
// last pages, then the rest as the bytes are read, in order or from the middle on), and rewrites
// the bytes in pieces of sizes the input chooses: every page rewritten keeps a check sum that
// holds, and nothing outside a page's position and check sum changes. The first
// byte's low bit makes every page's check sum right first, so that what lies behind the Ogg
// layer is explored too.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "codecs/vorbis/vorbis_comment_editor.h"
#include "codecs/vorbis/vorbis_granules.h"
#include "providers/ogg_page_reader.h"
#include "tests/codecs/ogg_pages.h"

namespace {

void SurveyGranules(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (size > 0 && (data[0] & 1))
        for (const oggtest::Page& page : oggtest::Pages(bytes)) oggtest::FixCheckSum(bytes, page);
    const OggPageReader pages = OggPagesInMemory(bytes.data(), bytes.size());
    OggPage first;
    if (!pages.NextWhole(0, pages.Size(), first)) return;
    VorbisGranules granules;
    if (!granules.OpenHead(pages, first.serial)) return;
    const OggEnding ending = pages.StreamEnd(first.serial);
    if (ending.how != OggEnd::kUnknown && ending.dataEnd > 0)
        granules.OpenTail(OggPagesInMemory(bytes.data(), static_cast<size_t>(ending.dataEnd)), ending.last);
    // Read in order, or (the input's third byte odd) jumping ahead first, as a seek does.
    std::string rewritten = bytes;
    const size_t step = size > 1 ? 1 + data[1] % 97 : 1;
    const bool jumps = size > 2 && (data[2] & 1);
    size_t contradictions = 0;
    for (size_t k = 0; k < rewritten.size(); k += step) {
        const size_t at = jumps ? (k + rewritten.size() / 2) % rewritten.size() / step * step : k;
        const size_t n = std::min(step, rewritten.size() - at);
        granules.Reach(at, n, true);
        granules.Rewrite(at, reinterpret_cast<uint8_t*>(&rewritten[at]), n);
        contradictions += granules.TakeContradictions().size();
    }
    if (granules.Lead() < 0 || contradictions > VorbisGranules::kMostContradictions) __builtin_trap();
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == rewritten[i]) continue;
        // A byte changed lies in the position or check sum of a whole page.
        bool inFields = false;
        for (size_t back = 6; back <= 25 && back <= i && !inFields; ++back)
            inFields = (back <= 13 || back >= 22) && pages.Whole(i - back);
        if (!inFields) __builtin_trap();
    }
    for (const oggtest::Page& page : oggtest::Pages(rewritten)) {
        OggPage header;
        if (pages.Whole(page.offset, &header) &&
            !OggChecksumHolds(reinterpret_cast<const uint8_t*>(rewritten.data() + page.offset), header))
            __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SurveyGranules(data, size);
    VorbisCommentEditor editor;
    size_t at = 0;
    const bool opened = editor.Open([&](void* buffer, size_t count) {
        const size_t n = count < size - at ? count : size - at;
        std::memcpy(buffer, data + at, n);
        at += n;
        return n;
    });
    if (!opened) {
        if (!editor.LastError()) __builtin_trap();  // a refusal always says why
        return 0;
    }
    vorbis_comment_clear(&editor.Comments());
    vorbis_comment_init(&editor.Comments());
    vorbis_comment_add_tag(&editor.Comments(), "title", "Fuzzed");
    size_t written = 0;
    editor.Write([&](const void*, size_t count) {
        written += count;
        return true;
    });
    return 0;
}
