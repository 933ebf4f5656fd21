// Decodes the best audio stream of any file FFmpeg reads into 32-bit float at the
// stream's own rate and channel count. Frames of another sample format, rate or
// channel count (a decoder that gives planar samples, a chained Ogg stream that changes
// midway) go through FFmpeg's resampler to the format fixed at open. Packets the codec
// cannot decode are skipped and counted, with silence of their length in their place;
// so are the parts the demuxer skipped and reported to the log (ffmpeg_log.h) and
// packets it marked as damaged. A read error, or a stream that stays undecodable, fails
// the track.
//
// Lossless codecs whose container states the stream's length in samples (WavPack, TTA,
// FLAC, WAV, ...) have an exact length and seek to the sample, so that cue sheet tracks
// can be cut from them; a stream that ends before that length fails its read. Any other
// stream has no length in frames beforehand and seeks by fraction of the container's
// duration.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codecs/ffmpeg/ffmpeg_input.h"
#include "codecs/ffmpeg/ffmpeg_log.h"
#include "providers/provider_base.h"
#include "providers/sample_queues.h"

class IoContextLocalFile;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

// One FFmpeg resampler that turns frames of one input format into packed float of a
// fixed rate and channel count. Frames of that channel count keep their channels as they
// are, in their order; only frames of another count are mixed, into the speakers of
// `outMask`.
class SwrHelper {
public:
    ~SwrHelper();
    // Negative FFmpeg error code when the resampler cannot be made for these formats.
    static int Create(std::unique_ptr<SwrHelper>& out, int inFormat, int inRate, const void* inLayout,
                      int outRate, int outChannels, uint32_t outMask);
    // Converts `frames` input frames (null planes: flushes what the resampler holds)
    // into `out`; the output frame count, or a negative error code.
    int Convert(const uint8_t* const* planes, int frames, std::unique_ptr<float[]>& out, int& capacity);

private:
    SwrContext* swr_ = nullptr;
    int inRate_ = 0, outRate_ = 0, outChannels_ = 0;
};

class FfmpegDecoder final : public KoDecoderBase {
public:
    FfmpegDecoder();
    ~FfmpegDecoder() override;

    // KO_OK; KO_E_NOT_FOUND when the file cannot be opened; KO_E_NOT_SUPPORTED for
    // everything else (FFmpeg not loaded, not recognised, no audio stream, no decoder,
    // not 1 to 8 channels).
    KoResult Open(const std::wstring& path) override;
    KoSoundDataPtr Read(int32_t frames) override;
    // By fraction of the duration; KO_E_NOT_SUPPORTED when it is unknown, KO_E_CODEC
    // when FFmpeg cannot seek there.
    KoResult SeekFraction(float fraction) override;
    // To the frame, for a stream of exact length (KO_E_CODEC when FFmpeg cannot seek
    // there); does nothing for the others, which seek only by fraction.
    KoResult SeekSample(int64_t frame) override;
    // Lossless for codecs that are lossless only.
    int32_t GetCompressionKind() override { return lossless_ ? kCompressionLossless : kCompressionLossy; }
    std::wstring GetShortName() override { return L"ffmpeg"; }

private:
    struct Signature {
        int format = -1, rate = 0, channels = 0;
        uint64_t mask = 0;  // 0: the channels' order is not given
        bool operator==(const Signature&) const = default;
    };

    // Decodes until the FIFO holds `wanted` frames, the stream ends or the track fails.
    void DecodeNext(int32_t wanted);
    // Seeks the input to the time (in the stream's time base) and starts the codec afresh.
    bool SeekInput(int64_t minimum, int64_t target, int64_t maximum, int streamIndex);
    // One decoded frame (null: the end, flush the resampler) into the FIFO.
    bool TakeFrame(const AVFrame* frame);
    void AppendInterleaved(const float* samples, int frames);
    void AppendSilence(int64_t frames);
    // A decoded block into the FIFO, or held back while damage waits for its place.
    void Queue(const KoSoundDataPtr& block);
    // A packet or frame the codec could not decode; false once too many came in a row.
    bool Skip(const std::wstring& what, int64_t lostFrames);
    void Fail(const std::wstring& why);
    // The damage the demuxer logged, once decoding has reached it (pendingDamage_), is
    // counted with the samples the next gap in the time stamps shows it took (-1 not known).
    void NotePendingDamage(int64_t lostFrames);
    // A decoded frame whose time stamp lies past the end of the samples so far: the gap
    // is counted and filled with silence of its length.
    void PlaceFrame(const AVFrame& frame);
    void Close();

    std::unique_ptr<IoContextLocalFile> file_;
    FfDemuxerDamage demuxerDamage_;  // watches input_ while it is open
    FfInput input_;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    int stream_ = -1;
    AudioFifo fifo_;
    std::unique_ptr<SwrHelper> swr_;
    Signature signature_;  // of the frames the converter (or none) is set up for
    std::unique_ptr<float[]> converted_;
    int convertedCapacity_ = 0;
    bool draining_ = false;  // the end of the input was sent to the codec
    bool ended_ = false;     // the codec gave its last frame
    int badInARow_ = 0;
    bool anyDecoded_ = false;  // a frame came out since the open
    int64_t decoded_ = 0;      // output frames decoded since the last seek
    std::wstring fatal_;
    bool lossless_ = false;
    bool exact_ = false;       // the length in samples is known and seeks go to the sample
    int64_t startPts_ = 0;     // the stream's first time stamp (exact streams)
    int64_t dropBefore_ = -1;  // after a sample seek: frames before this one are dropped
    FfStampClock clock_;       // where the decoded frames belong by their time stamps
    // Reached, not yet counted: each account with the byte the demuxer named its place by
    // (-1: it names its place itself).
    std::vector<std::pair<std::wstring, int64_t>> pendingDamage_;
    std::vector<KoSoundDataPtr> held_;  // decoded after it, waiting for its place
    int64_t heldFrom_ = 0;              // where the held samples start
    bool cut_ = false;                  // the file ends before its stream does
    int64_t statedEnd_ = -1;            // the frame the container says the stream ends at; -1 not known
};
