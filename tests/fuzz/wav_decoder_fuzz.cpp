// WAV files as the program opens them: the RIFF walk, the fmt chunk, the data chunk and
// every block the decoder hands out, with a seek in the middle.
#include <cstdint>
#include <string>

#include "platform/text.h"
#include "providers/wav_provider.h"
#include "tests/fuzz/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto providers = CreateWavExtProviders();
    const std::wstring path = platform::FromUtf8(fuzzfile::Write("in.wav", data, size));
    for (const auto& decoder : providers.front()->OpenFile(path, nullptr)) {
        for (int blocks = 0; blocks < 4096; ++blocks) {
            KoSoundDataPtr block = decoder->Read(4096);
            if (!block || !block->valid || block->frameCount <= 0) break;
            if (blocks == 2) decoder->SeekFraction(0.5f);
        }
        decoder->GetTag();
    }
    return 0;
}
