// Runs the Vorbis comment editor over arbitrary bytes as an Ogg file: opens it, replaces
// the comments and writes the new stream. Then holds the first stream's granule positions
// against its audio as the decoder does as vorbisfile reads it (VorbisGranules: its first and
// last pages, then the rest as the bytes are read, in order, or from the middle on and then from
// the start), and rewrites the bytes in pieces of sizes the input chooses: every page rewritten
// keeps a check sum that holds, and nothing outside a page's position and check sum changes. The first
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
    // vorbisfile reads the stream's bytes, up to the end of its last page.
    const OggEnding ending = pages.StreamEnd(first.serial);
    const std::string held =
        ending.how != OggEnd::kUnknown && ending.dataEnd > 0 ? bytes.substr(0, ending.dataEnd) : bytes;
    const OggPageReader stream = OggPagesInMemory(held.data(), held.size());
    if (ending.how != OggEnd::kUnknown && ending.dataEnd > 0) granules.OpenTail(stream, ending.last);
    // Read in order from the start, after (the input's third byte odd) a read from the middle on,
    // as after a seek there: each read goes on from the one before, and every page whole among
    // them keeps a check sum that holds.
    const size_t step = size > 1 ? 1 + data[1] % 97 : 1;
    size_t contradictions = 0;
    std::string rewritten;
    const auto read = [&](size_t from) {
        rewritten = held;
        for (size_t at = from; at < rewritten.size(); at += step) {
            const size_t n = std::min(step, rewritten.size() - at);
            granules.Reach(at, n, true);
            granules.Rewrite(at, reinterpret_cast<uint8_t*>(&rewritten[at]), n);
            contradictions += granules.TakeContradictions().size();
        }
        for (const oggtest::Page& page : oggtest::Pages(rewritten)) {
            OggPage header;
            if (page.offset >= from && stream.Whole(page.offset, &header) &&
                !OggChecksumHolds(reinterpret_cast<const uint8_t*>(rewritten.data() + page.offset), header))
                __builtin_trap();
        }
    };
    if (size > 2 && (data[2] & 1)) read(held.size() / 2 / step * step);
    read(0);
    if (granules.Lead() < 0 || contradictions > VorbisGranules::kMostContradictions) __builtin_trap();
    for (size_t i = 0; i < held.size(); ++i) {
        if (held[i] == rewritten[i]) continue;
        // A byte changed lies in the position or check sum of a whole page.
        bool inFields = false;
        for (size_t back = 6; back <= 25 && back <= i && !inFields; ++back)
            inFields = (back <= 13 || back >= 22) && stream.Whole(i - back);
        if (!inFields) __builtin_trap();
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
