// WavPack files as the program opens them through libwavpack: every block the decoder
// hands out, a seek, and the walk over the block headers that places a damaged block.
#include <cstdint>
#include <string>

#include "codecs/wavpack/wv_decoder.h"
#include "platform/text.h"
#include "tests/fuzz/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::wstring path = platform::FromUtf8(fuzzfile::Write("in.wv", data, size));
    WvDecoder decoder;
    if (decoder.Open(path) != KO_OK) return 0;
    for (int blocks = 0; blocks < 256; ++blocks) {
        KoSoundDataPtr block = decoder.Read(4096);
        if (!block || !block->valid || block->frameCount <= 0) break;
        if (blocks == 1) decoder.SeekSample(100);
    }
    return 0;
}
