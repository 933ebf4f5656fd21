// The program's own raw container ("koraw"): a 60-byte header holding the whole audio
// format record (koraw_header.h), then the interleaved samples, every byte scrambled.
// An APE tag may follow the data; it is read for the file's tags and otherwise ignored.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "providers/binary_file.h"
#include "providers/provider_base.h"

class KorawProvider final : public KoProviderBase {
public:
    KorawProvider();

    KoResult GetVersionText(std::wstring& text) override;
    KoResult DescribeSettings(const KoProviderFormatPtr& record, std::wstring& text) override;
    KoResult MakeDefaultSettings(const KoProviderFormatPtr& record) override;
    CodecId GetCodecId() override { return kCodecKoRaw; }
    std::unique_ptr<KoEncoderBase> CreateEncoder(const KoProviderFormatPtr& record) override;
    KoDecoderList OpenFile(const std::wstring& path, const CoverArtOptions* options) override;
};

std::list<KoProviderPtr> CreateKorawProviders();

class KorawDecoder final : public KoDecoderBase {
public:
    KorawDecoder();

    KoResult Open(const std::wstring& path) override;
    KoSoundDataPtr Read(int32_t frames) override;
    KoResult SeekSample(int64_t frame) override;
    int32_t GetCompressionKind() override { return kCompressionLossless; }
    std::wstring GetShortName() override { return L"Brenmoor Internal Format"; }

private:
    KoBinaryFile file_;
    uint64_t dataStart_ = 0;
    uint64_t dataEnd_ = 0;
    uint64_t readOffset_ = 0;
};

// Writes the samples in their packed layout (24 valid bits in three bytes), and the
// header describes that layout, so that a reader counts frames as they were written.
class KorawEncoder final : public KoEncoderBaseInt {
public:
    KorawEncoder();

    KoResult Open(const std::wstring& path) override;
    KoSoundDataPtr Read(int32_t frames) override;
    std::wstring GetFailureText() override;
    bool Finish();

private:
    KoBinaryFile file_;
    uint64_t dataBytes_ = 0;
};
