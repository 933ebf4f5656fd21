// Headerless PCM output ("raw"): the converted samples as bare interleaved frames,
// nothing before or after them. Write-only: no decoder reads such files back.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "providers/binary_file.h"
#include "providers/provider_base.h"

// 4000 Hz is offered although the format rules refuse it, so its records are refused.
inline constexpr uint32_t kRawPresetRates[] = {4000,  8000,  11025, 12000, 16000, 22050,
                                               24000, 32000, 44100, 48000, 64000, 96000};

class RawProvider final : public KoProviderBase {
public:
    RawProvider();

    KoResult GetVersionText(std::wstring& text) override;
    KoResult DescribeSettings(const KoProviderFormatPtr& record, std::wstring& text) override;
    KoResult MakeDefaultSettings(const KoProviderFormatPtr& record) override;
    CodecId GetCodecId() override { return kCodecRawPcm; }
    KoResult EnumPresets(KoPresetCallback callback, const WAVEFORMATEXTENSIBLE* format) override;
    std::unique_ptr<KoEncoderBase> CreateEncoder(const KoProviderFormatPtr& record) override;
};

std::list<KoProviderPtr> CreateRawProviders();

// A record of a codec with no parameters: the format and one zero settings byte, so that
// its stored form is long enough to be read back.
KoProviderFormatPtr MakeParameterlessRecord(CodecId codec, const WAVEFORMATEXTENSIBLE& format);

class RawEncoder final : public KoEncoderBaseInt {
public:
    RawEncoder();

    KoResult Open(const std::wstring& path) override;
    KoSoundDataPtr Read(int32_t frames) override;
    std::wstring GetFailureText() override;

private:
    KoBinaryFile file_;
};
