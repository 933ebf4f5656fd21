// Reads arbitrary bytes as a Speex-in-Ogg file through SpeexStream: opens, decodes
// (with a bound on the samples taken, as a header may promise hours), restarts and
// decodes again, and once more from halfway with the pages before walked past; rewrites
// the comment header; and looks at how the file ends and
// whether each page follows its stream's pages before it, as the decoders do. The first byte's low bit makes
// every page's check sum right first, so that what lies behind the Ogg layer is explored too. Nothing may
// crash, hang, or hand out more frames than the stream's length.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/speex/speex_comments.h"
#include "codecs/speex/speex_stream.h"
#include "providers/ogg_page_reader.h"
#include "providers/ogg_stated_length.h"
#include "tests/codecs/ogg_pages.h"

namespace {

constexpr size_t kMostSamples = 1 << 20;

// Every whole page gets the check sum of its bytes.
void FixPageCrcs(std::string& s) {
    for (const oggtest::Page& page : oggtest::Pages(s)) oggtest::FixCheckSum(s, page);
}

struct Memory {
    const std::string* bytes;
    size_t at = 0;
    size_t Read(void* buffer, size_t count) {
        const size_t n = std::min(count, bytes->size() - std::min(at, bytes->size()));
        std::memcpy(buffer, bytes->data() + at, n);
        at += n;
        return n;
    }
};

// With pages walked past undecoded (SkipUntil) the samples handed out are fewer than the frames.
void DecodeSome(SpeexStream& stream, bool skipping = false) {
    std::vector<int16_t> out;
    while (out.size() < kMostSamples) {
        const SpeexStream::Step step = stream.Decode(out);
        if (stream.Produced() > stream.TotalFrames()) std::abort();
        if (step != SpeexStream::Step::kMore) break;
    }
    const size_t produced = size_t(stream.Produced()) * size_t(stream.GetHeader().channels);
    if (skipping ? out.size() > produced : out.size() != produced) std::abort();
    stream.TakeDamage();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) FixPageCrcs(bytes);

    Memory m{&bytes};
    SpeexStream stream([&m](void* buffer, size_t count) { return m.Read(buffer, count); },
                       [&m] {
                           m.at = 0;
                           return true;
                       });
    if (stream.Open()) {
        DecodeSome(stream);
        if (stream.Restart()) DecodeSome(stream);
        if (stream.Restart()) {
            stream.SkipUntil(stream.TotalFrames() / 2);
            DecodeSome(stream, true);
        }
    }

    const OggPageReader pages = OggPagesInMemory(bytes.data(), bytes.size());
    pages.End();
    for (const oggtest::Page& page : oggtest::Pages(bytes)) pages.StreamContinuesAt(page.offset);
    pages.StreamContinuesAt(bytes.size() / 2);
    const std::vector<OggLinkSpan> links = pages.LinksBisected();
    for (const OggLinkSpan& link : links) OggStatedSamples(pages, link);
    OggChainSeconds(pages, links);
    pages.LinkStarts();

    Memory in{&bytes};
    std::string written, error;
    RewriteSpeexComments([&in](void* buffer, size_t count) { return in.Read(buffer, count); },
                         {"TITLE=x", std::string(300, 'c')},
                         [&written](const void* p, size_t n) {
                             written.append(static_cast<const char*>(p), n);
                             return written.size() < (size_t(1) << 22);
                         },
                         error);
    return 0;
}
