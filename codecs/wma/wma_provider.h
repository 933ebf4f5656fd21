// The WMA providers: one per encodable codec (wma_codecs.h), each with its own codec id
// (kCodecWmaFirst + the codec's index), all serving "wma" for encoding, decoding and
// tag writing. Every provider opens every WMA file: `WmaDecoder` reads any codec FFmpeg
// decodes from an ASF file of one audio stream, as integer PCM, counting the packets the
// demuxer drops as damaged (ffmpeg_log.h) and those the codec cannot decode. `WmaEncoder` writes an
// ASF file in the process. `WriteTags` puts the tag fields into the file's attributes
// by copying its packets into a new file with the new attributes (the audio stays
// bit for bit), which then replaces the old one.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "codecs/ffmpeg/ffmpeg_damage_place.h"
#include "codecs/ffmpeg/ffmpeg_log.h"
#include "codecs/ffmpeg/ffmpeg_stamp_clock.h"
#include "codecs/wma/wma_codecs.h"
#include "providers/provider_base.h"
#include "providers/provider_groups.h"
#include "providers/sample_queues.h"

class IoContextLocalFile;
struct AVCodecContext;
struct AVFormatContext;
struct AVStream;
struct AVFrame;
struct AVPacket;
struct AVAudioFifo;
struct SwrContext;

// The attribute names the tag fields go to, in writing order.
struct WmaAttributeName {
    const wchar_t* name;
    int32_t field;
};
extern const WmaAttributeName kWmaAttributeNames[14];

class WmaProvider final : public KoProviderBase {
public:
    explicit WmaProvider(WmaCodec codec);

    KoResult GetVersionText(std::wstring& text) override;
    KoResult DescribeSettings(const KoProviderFormatPtr& record, std::wstring& text) override;
    KoResult MakeDefaultSettings(const KoProviderFormatPtr& record) override;
    CodecId GetCodecId() override { return kCodecWmaFirst + codec_.index; }
    KoResult EnumPresets(KoPresetCallback callback, const WAVEFORMATEXTENSIBLE* format) override;
    std::unique_ptr<KoEncoderBase> CreateEncoder(const KoProviderFormatPtr& record) override;
    KoDecoderList OpenFile(const std::wstring& path, const CoverArtOptions* options) override;
    KoResult WriteTags(const std::wstring& path, const IKoTagPtr& tag, const std::wstring& key) override;

private:
    WmaCodec codec_;
};

class WmaDecoder final : public KoDecoderBase {
public:
    explicit WmaDecoder(uint32_t codecIndex);
    ~WmaDecoder() override;

    // KO_OK, or KO_E_NOT_SUPPORTED for a file that is no ASF file of exactly one audio
    // stream FFmpeg decodes.
    KoResult Open(const std::wstring& path) override;
    KoSoundDataPtr Read(int32_t frames) override;
    // By fraction of the duration, to the sample (where the frames' time stamps can place them:
    // ASF stamps milliseconds, which the codec's frame length rounds to the frame): decoding
    // starts a little before it, and what lies before it is left, so that from there on the
    // samples are those of a read from the start. KO_E_INVALID_ARG outside 0..1,
    // KO_E_NOT_SUPPORTED while the duration is unknown, KO_E_CODEC when the file cannot seek
    // there.
    KoResult SeekFraction(float fraction) override;
    float GetPositionFraction() override;
    int32_t GetCompressionKind() override { return 0; }
    std::wstring GetShortName() override { return L"WMA"; }
    bool CanSeek() override { return true; }
    // Positions are by fraction only.
    KoResult SeekSample(int64_t) override { return KO_OK; }
    // The play duration the file's header states, -1 when it states none.
    int64_t GetStatedFrames() override;

private:
    void Close();
    // Decodes until the queue holds `bytes`, the file ends or decoding fails (then why).
    std::wstring Fill(uint64_t bytes);
    std::wstring TakeFrame();
    // A frame whose time stamp lies past the end of the samples so far: packets were lost
    // (dropped by the demuxer, with or without a word). The gap is counted and filled
    // with silence of its length (place_). False for a frame without a time stamp.
    bool PlaceFrame();
    // A codec for the stream in place of codec_ (kept when this fails), as at the open.
    bool OpenCodec(const AVStream& st);
    // The frame the decoded frame's time stamp names, counted in codec frames (grid_).
    int64_t GridIndex(int64_t pts) const;
    // Where the stream's first decoded frame lies (origin_), found by decoding it once; false
    // where its frames' stamps cannot tell.
    bool LearnOrigin();

    uint32_t codecIndex_;
    std::unique_ptr<IoContextLocalFile> file_;
    FfDemuxerDamage demuxerDamage_;  // watches input_ while it is open
    std::shared_ptr<AVFormatContext> input_;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwrContext* swr_ = nullptr;
    int swrFormat_ = -1;
    int64_t currentTime_ = 0;  // 100-nanosecond units: the last frame read, or the last seek's target
    bool draining_ = false;
    bool ended_ = false;
    PcmByteQueue queue_;
    FfStampClock clock_;          // where the decoded frames belong by their time stamps
    int64_t statedEnd_ = -1;      // the frame the file's header says the stream ends at; -1 not known
    int grid_ = 0;                // the codec's frames start at multiples of this many samples; 0 not known
    int64_t origin_ = INT64_MIN;  // GridIndex of the stream's first sample; INT64_MIN not known
    int64_t dropBefore_ = -1;     // after a seek: the frames before this one are left
    int64_t frameEnd_ = -1;       // meanwhile, where the frame decoded last ends; -1 not known
    // Where the decoded frames go; its count of them is the frame of the file up to the
    // end of the queue.
    FfDamagePlace<PcmChunk> place_;
};

class WmaEncoder final : public KoEncoderBaseInt {
public:
    struct StartupException : std::runtime_error {
        using std::runtime_error::runtime_error;
    };

    // Throws StartupException for parameter bytes no encoder here can write.
    explicit WmaEncoder(const KoByteString& parameters);
    ~WmaEncoder() override;

    // KO_OK, or KO_E_INVALID_ARG when the output cannot be created or the input format
    // does not fit the chosen format.
    KoResult Open(const std::wstring& path) override;
    KoSoundDataPtr Read(int32_t frames) override;
    // Why the output could not be written, with the system's reason; empty when it was.
    std::wstring GetFailureText() override;

    const WmaFormat& Format() const { return format_; }
    // Time of the next sample, in 100-nanosecond units, from the frames written.
    int64_t NextTime() const;

private:
    // `frames` from the FIFO, filled up with silence; -1: silence only; 0: the end.
    bool EncodeFrame(int frames);
    bool Drain();
    bool Finish();
    void Release();
    // Keeps the first failed write's reason (an FFmpeg error code); false.
    bool WriteFailed(int error);

    std::string encoder_;
    WmaFormat format_;
    AVFormatContext* output_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVAudioFifo* fifo_ = nullptr;
    AVPacket* packet_ = nullptr;
    int64_t framesIn_ = 0;  // frames given to the codec so far
    std::vector<std::vector<float>> planes_;
    std::wstring failure_;
};

// The registration of the key "wma": one provider per available codec.
void RegisterWmaProviders(KoProviderList& list, IKoQueryInterface& mgr);
// Installs RegisterWmaProviders under "wma" (once per run); called at start-up.
bool InstallWmaProvider();
