// Opens arbitrary bytes as a WAV file through the ACM reader (with FFmpeg's decoders
// loaded, as the program runs), reads it to its end or its first failure, seeks and
// reads again. The reader must neither crash, read out of bounds, nor loop.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "codecs/acm/acm_provider.h"
#include "codecs/ffmpeg/ffmpeg_api.h"

namespace {

AcmDriverList Drivers() {
    static const AcmDriverList drivers = [] {
        const FfmpegFileNames n = SystemFfmpegFileNames();
        LoadFfmpegLibraries(L"", n.avformat, n.avcodec, n.avutil, n.resample, L"", L"", L"");
        const FfmpegApi& api = Ffmpeg();
        FfCallVoid(api.avutil, api.avutil.av_log_set_level, AV_LOG_QUIET);
        return std::make_shared<const std::vector<AcmDriverPtr>>(AcmDrivers());
    }();
    return drivers;
}

// Reads up to a bounded number of blocks; false once a block fails.
bool ReadSome(AcmDecoder& decoder, int blocks) {
    for (int i = 0; i < blocks; ++i) {
        KoSoundDataPtr block = decoder.Read(1024);
        if (!block || !block->valid) return false;
        if (block->frameCount == 0) return true;
        if (block->frameCount > 1024) __builtin_trap();
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/acm_wav_fuzz." + std::to_string(getpid()) + ".wav";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    AcmDecoder decoder(Drivers(), kCodecAcmFirst);
    if (decoder.Open(std::wstring(path.begin(), path.end())) == KO_OK) {
        ReadSome(decoder, 256);
        const int64_t total = decoder.GetTotalFrames();
        decoder.SeekSample(total > 0 ? total / 2 : 0);
        ReadSome(decoder, 4);
        decoder.SeekSample(0);
        ReadSome(decoder, 4);
    }
    std::remove(path.c_str());
    return 0;
}
