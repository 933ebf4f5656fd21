// A cue sheet's track of an audio file whose decoder cannot go to a sample: one whose
// length is not known before it is read (AAC in MP4 or ADTS, WMA, a chained Ogg file),
// whose time stamps are not counted in samples or start anew with each link. The track's
// first sample is reached by decoding the file from its start and leaving what comes before
// it, so that the track holds exactly what a read of the whole file gives there. A track
// ends at the next track's start, known from the sheet; a sheet's last track ends with the
// stream, which need not be known before. A seek inside the track reads on to the place, or
// reads the file again from its start for a place behind what was read.
#pragma once

#include <functional>
#include <memory>

#include "providers/provider_base.h"

class CueTrackDecoder final : public KoDecoderBase {
public:
    using Reopen = std::function<std::shared_ptr<KoDecoderBase>()>;

    // `file`: a decoder of the whole file, opened and not yet read; `reopen` opens another.
    // `start` and `end` in seconds (end 0: to the end of the stream).
    CueTrackDecoder(std::shared_ptr<KoDecoderBase> file, Reopen reopen, double start, double end);

    // The constructor opened the track: KO_OK.
    KoResult Open(const std::wstring& path) override;
    KoSoundDataPtr Read(int32_t frames) override;
    // To the frame of the file, by decoding up to it.
    KoResult SeekSample(int64_t frame) override;
    // The track's length, for the last track what the file states of its own past the start.
    int64_t GetStatedFrames() override;
    float GetBitrate() override;
    int64_t GetDataSize() override;
    std::wstring GetInfoText() override;
    int32_t GetCompressionKind() override;
    std::wstring GetShortName() override;
    KoProviderFormatPtr GetSettings() override;
    // The file's decoder's damage from the track's start on.
    KoDecodeDamage GetDamage() override;

private:
    // Decodes and leaves the file's frames up to `frame`: false when the stream ends before
    // it or cannot be read.
    bool ReadFileTo(int64_t frame);

    std::shared_ptr<KoDecoderBase> file_;
    Reopen reopen_;
    int64_t fileAt_ = 0;         // the frames read from file_
    int64_t skippedBefore_ = 0;  // the places file_ skipped before the track's start
};
