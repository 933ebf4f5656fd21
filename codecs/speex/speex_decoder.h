// Reads Speex files (Speex in Ogg) through SpeexStream into 16-bit integer PCM with the
// stream's own channel count. Lengths are exact, and so are seeks: a seek backwards
// decodes again from the start (Speex frames depend on the frames before them), a seek
// forwards decodes up to the place, so the samples after a seek are those that
// decoding from the start gives. Inexact seeks (AllowInexactSeeks) walk the pages before
// the place without decoding them and start afresh there.
//
// Damage: lost pages and undecodable packets come out as silence and are counted
// (GetDamage); a file cut short fails the read where it ends.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "codecs/speex/speex_stream.h"
#include "providers/binary_file.h"
#include "providers/provider_base.h"
#include "providers/sample_queues.h"

class SpeexDecoder final : public KoDecoderBase {
public:
    SpeexDecoder();
    ~SpeexDecoder() override;

    // KO_E_INVALID_ARG for a file that cannot be read or holds no usable Speex stream.
    KoResult Open(const std::wstring& path) override;
    KoSoundDataPtr Read(int32_t frames) override;
    KoResult SeekSample(int64_t frame) override;
    int32_t GetCompressionKind() override { return kCompressionLossy; }
    std::wstring GetShortName() override { return L"Speex"; }

private:
    // Decodes one more step into the queue; false when the track cannot go on.
    bool DecodeMore();
    int64_t QueueStart() const;

    KoBinaryFile file_;
    uint64_t offset_ = 0;
    std::unique_ptr<SpeexStream> stream_;
    std::vector<int16_t> samples_;
    AudioFifo fifo_;
    std::set<int64_t> noted_;  // where damage was reported
    bool ended_ = false;
    std::wstring fatal_;
};

std::shared_ptr<KoDecoderBase> NewSpeexDecoder();
