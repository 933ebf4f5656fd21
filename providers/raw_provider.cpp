/*
 * Provides a headerless PCM output format. The provider offers "raw" for encoding only, fills and
 * lists format records for the raw PCM codec that carry no codec parameters, and hands out an
 * encoder that writes packed sample bytes straight to a file. The encoder must be opened on a path
 * before blocks are read through it; each Read takes a block from ReadCounted, packs and writes
 * it, and closes the file on a zero-frame block.
 */
#include "providers/raw_provider.h"

#include "providers/pcm_layout.h"

// Settings hold the single byte 0, the same value MakeDefaultSettings stores.
KoProviderFormatPtr MakeParameterlessRecord(CodecId codec, const WAVEFORMATEXTENSIBLE& format) {
    auto record = std::make_shared<KoProviderFormat>();
    record->codecId = codec;
    record->format = format;
    record->settings = {0};
    return record;
}

RawProvider::RawProvider() {
    AddFormat(L"raw", L"PCM Raw Data", kFormatEncode);
}

std::list<KoProviderPtr> CreateRawProviders() {
    return {std::make_shared<RawProvider>()};
}

KoResult RawProvider::GetVersionText(std::wstring& text) {
    text = L"PCM Raw Data";
    return KO_OK;
}

KoResult RawProvider::DescribeSettings(const KoProviderFormatPtr& record, std::wstring& text) {
    if (!record || record->codecId != kCodecRawPcm || !IsValidWaveFormat(record->format))
        return KO_E_INVALID_ARG;
    text.clear();
    return KO_OK;
}

KoResult RawProvider::MakeDefaultSettings(const KoProviderFormatPtr& record) {
    if (!record) return KO_E_INVALID_ARG;
    // A zero formatTag marks an unset format, which becomes MakeWaveFormat(44100, 2, 16, true); a
    // format already set is kept.
    if (record->format.formatTag == 0) record->format = MakeWaveFormat(44100, 2, 16, true);
    record->codecId = kCodecRawPcm;
    record->settings = {0};
    return KO_OK;
}

KoResult RawProvider::EnumPresets(KoPresetCallback callback, const WAVEFORMATEXTENSIBLE* format) {
    if (!callback) return KO_E_INVALID_ARG;
    // When a format is given, only that one record is offered.
    if (format) {
        callback(MakeParameterlessRecord(kCodecRawPcm, *format));
        return KO_OK;
    }
    // Without a format, each preset rate yields 32 records: channels 1 to 8, each at 8, 16 and 24
    // bits, plus a 32-bit one made with false as the last argument.
    for (uint32_t rate : kRawPresetRates) {
        for (uint16_t channels = 1; channels <= 8; ++channels) {
            for (uint16_t bits : {8, 16, 24})
                callback(MakeParameterlessRecord(kCodecRawPcm, MakeWaveFormat(rate, channels, bits, true)));
            callback(MakeParameterlessRecord(kCodecRawPcm, MakeWaveFormat(rate, channels, 32, false)));
        }
    }
    return KO_OK;
}

std::unique_ptr<KoEncoderBase> RawProvider::CreateEncoder(const KoProviderFormatPtr&) {
    return std::make_unique<RawEncoder>();
}

RawEncoder::RawEncoder() : KoEncoderBaseInt("RawEncoder") {}

KoResult RawEncoder::Open(const std::wstring& path) {
    std::lock_guard guard(lock_);
    return file_.Create(path) ? KO_OK : KO_E_INVALID_ARG;
}

std::wstring RawEncoder::GetFailureText() {
    std::lock_guard guard(lock_);
    return file_.FailureText();
}

KoSoundDataPtr RawEncoder::Read(int32_t frames) {
    std::lock_guard guard(lock_);
    KoSoundDataPtr block = ReadCounted(frames);
    if (!block || !block->valid) return block;
    // Zero frames ends the input, so the file is closed and the block's validity reports whether
    // closing succeeded.
    if (block->frameCount == 0) {
        block->valid = file_.Close();
        return block;
    }
    PcmArray packed;
    size_t bytes = 0;
    // If the file is not open, or packing or writing fails, the block is marked invalid but is
    // still returned.
    if (!file_.IsOpen() || !PackInterleavedPcm(*block, packed, outputFormat_, &bytes) ||
        !file_.Write(packed.get(), bytes))
        block->valid = false;
    return block;
}
