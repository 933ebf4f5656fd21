// MP3 files as the program opens them: the Info frame's reader on the bytes, the decoder's
// open (the frame walk and the parts of a joined file, libmpg123's scan of a damaged stream),
// decoding with resync through damage, a seek, the ID3v1/ID3v2 tags through the ID3 reader
// with pictures, and the open for a list entry (the parts as the headers state them) with
// its first read.
#include <mpg123.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "codecs/mp3/mp3_decoder.h"
#include "codecs/mp3/mp3_info_frame.h"
#include "platform/text.h"
#include "providers/tag_readers.h"
#include "tests/fuzz/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = mpg123_init() == MPG123_OK;
    if (!ready) return 0;
    ReadMp3InfoFrame(
        [data, size](uint64_t offset, uint8_t* to, size_t count) -> size_t {
            if (offset >= size) return 0;
            const size_t n = std::min<size_t>(count, size - offset);
            std::memcpy(to, data + offset, n);
            return n;
        },
        static_cast<int64_t>(size));
    const std::wstring path = platform::FromUtf8(fuzzfile::Write("in.mp3", data, size));
    CoverArtOptions options;
    options.mode = kCoverArtEmbedded;
    options.maxPerType = 2;
    options.typeFlags.fill(1);
    ReadId3Tag(path, &options, false);

    Mp3Decoder listed;
    if (listed.OpenStated(path) == KO_OK) listed.Read(1152);

    Mp3Decoder decoder;
    if (decoder.Open(path) != KO_OK) return 0;
    for (int blocks = 0; blocks < 256; ++blocks) {
        KoSoundDataPtr block = decoder.Read(4608);
        if (!block || !block->valid || block->frameCount <= 0) break;
        if (blocks == 1) decoder.SeekFraction(0.75f);
    }
    return 0;
}
