// Tags inside files: a WAV file's LIST/INFO and DISP chunks, the LIST/INFO reader on
// raw bytes, and APE tags (with an ID3v1 record and embedded cue sheets, one entry per
// track) at the end of any file.
#include <cstdint>
#include <string>

#include "platform/text.h"
#include "providers/tag_readers.h"
#include "tests/fuzz/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CoverArtOptions options;
    options.mode = kCoverArtEmbedded;
    options.typeFlags.fill(1);
    KoTag info;
    ReadRiffInfoTags(info, data, size);
    const std::wstring path = platform::FromUtf8(fuzzfile::Write("in.wav", data, size));
    ReadWavTag(path, &options);
    for (const auto& entry : ReadApeTags(path, &options))
        if (!entry) __builtin_trap();
    // A track of an embedded cue sheet, as the playlist names it.
    ReadApeTags(L"\\\\.\\CUE?02:" + path, &options);
    return 0;
}
