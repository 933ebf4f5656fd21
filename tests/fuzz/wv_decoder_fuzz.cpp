// WavPack files as the program opens them: the APE and ID3 tags (an embedded cue sheet
// splits the file into tracks), libwavpack over the decoder's stream reader, and every
// block the decoder hands out, with a seek in the middle. An input whose first byte is odd
// holds a correction file too: a 32-bit little-endian length of the main file follows, then
// the main file, then the correction file that lies beside it.
#include <cstdint>
#include <cstdio>
#include <string>

#include "codecs/wavpack/wv_provider.h"
#include "platform/text.h"
#include "tests/fuzz/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static WvProvider provider;
    const bool corrected = (data[0] & 1) && size >= 5;
    const uint8_t* main = data + (corrected ? 5 : 1);
    const size_t rest = size - static_cast<size_t>(main - data);
    size_t mainBytes = rest;
    if (corrected) {
        const uint32_t stated =
            uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16 | uint32_t(data[4]) << 24;
        mainBytes = stated % (rest + 1);
    }
    const std::string file = fuzzfile::Write("in.wv", main, mainBytes);
    const std::string correction = fuzzfile::Write("in.wvc", main + mainBytes, rest - mainBytes);
    if (!corrected) std::remove(correction.c_str());
    for (const auto& decoder : provider.OpenFile(platform::FromUtf8(file), nullptr)) {
        for (int blocks = 0; blocks < 4096; ++blocks) {
            KoSoundDataPtr block = decoder->Read(4096);
            if (!block || !block->valid || block->frameCount <= 0) break;
            if (blocks == 2) decoder->SeekFraction(0.5f);
        }
        decoder->GetTag();
        decoder->GetInfoText();
    }
    return 0;
}
