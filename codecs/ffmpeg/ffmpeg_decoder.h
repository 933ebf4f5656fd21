// Decodes the best audio stream of any file FFmpeg reads into 32-bit float at the
// stream's own rate and channel count. Frames of another sample format, rate or
// channel count (a decoder that gives planar samples, a chained Ogg stream that changes
// midway) go through FFmpeg's resampler to the format fixed at open. Packets the codec
// cannot decode are skipped and counted, with silence of their length in their place;
// so are the parts the demuxer skipped and reported to the log (ffmpeg_log.h) and
// packets it marked as damaged. The packets' time stamps place what follows a loss
// (ffmpeg_damage_place.h); a packet whose time lies behind what was decoded (given
// twice, or out of order) is dropped and counted. An Ogg stream's packets are stamped
// from its pages' granule positions (ffmpeg_ogg_pages.h); each link of a chained Ogg
// stream decodes as it would alone, at its own rate, from its granule position 0 to its
// last one; a link of another codec (which FFmpeg's demuxer does not go on to) is read by a
// demuxer of its own from where it begins, and a link FFmpeg cannot decode at all ends the
// track with a notice, as does a link of more than two channels after one of another count,
// or of another count after one of more than two (which the program's channel conversion does
// not mix); a link cut inside a page is a hole where it ends, the next link kept. Speex's decoder
// gives a packet's audio its lookahead late: its frames are placed that much before their
// time stamps, and a link ends where its last packet's audio does if that comes before its
// last granule position, as speexdec decodes it. A read error, or a stream that stays
// undecodable, fails the track.
//
// Lossless codecs whose container states the stream's length in samples (WavPack, TTA,
// FLAC, WAV, ...) have an exact length and seek to the sample, so that cue sheet tracks
// can be cut from them; a stream that ends before that length fails its read. So has an
// Ogg stream of one link, whatever its codec: it runs from its first page of audio (where a
// stream that starts at a later position begins, a segment, a stream copy or a recording that
// joined a running stream; what its codec decodes before granule position 0 is none of it) to
// its last page's granule position (or Speex's audio's end, as above; a damaged last page's
// only where its packets could hold that much); a lossy codec's seek starts decoding early
// enough for its state to settle. One whose last page is whole but lacks the end-of-stream
// mark (a recorder stopped by its user, a segment) states no end and is read whole; one cut
// inside a page fails where it ends. FFmpeg reads an Ogg file only from its first page (after a
// tag) up to its last. Any
// other stream (AAC, Opus or AC-3 in MP4, whose stated length FFmpeg's decoders do not keep
// to; Matroska's, in milliseconds) has no length in frames beforehand and seeks by fraction
// of the container's duration (one whose time stamps count its frames, AAC in MP4 or ADTS, to
// the sample; an ADTS file's duration is what its frames' headers count, not FFmpeg's guess
// from the bit rate; an MP4 stream whose time table stamps less than its packets hold is
// decoded whole, its duration the movie's); where the container states that (rather than FFmpeg
// estimating it from the bit rate), a stream that ends short of it by more than the codec's
// delay was cut and fails its read too, whichever reader refused the file before. A length
// counted in whole packets (CAF's of ALAC) is not exact, and allows for the last packet's
// rounding.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codecs/ffmpeg/ffmpeg_damage_place.h"
#include "codecs/ffmpeg/ffmpeg_input.h"
#include "codecs/ffmpeg/ffmpeg_log.h"
#include "codecs/ffmpeg/ffmpeg_ogg_pages.h"
#include "codecs/ffmpeg/ffmpeg_stamp_clock.h"
#include "providers/provider_base.h"
#include "providers/sample_queues.h"

class IoContextLocalFile;
class KoBinaryFile;
class ReadOnceBytes;
struct KoText;
struct AVFormatContext;
struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwrContext;

// One FFmpeg resampler that turns frames of one input format into packed float of a
// fixed rate and channel count. Frames of that channel count keep their channels as they
// are, in their order; only frames of another count are mixed, into the speakers of
// `outMask`, but mono into stereo, which is copied to both channels at its level, and
// stereo into mono, the mean of its two.
class SwrHelper {
public:
    ~SwrHelper();
    // Negative FFmpeg error code when the resampler cannot be made for these formats.
    static int Create(std::unique_ptr<SwrHelper>& out, int inFormat, int inRate, const void* inLayout,
                      int outRate, int outChannels, uint32_t outMask);
    // Converts `frames` input frames (null planes: flushes what the resampler holds)
    // into `out` (of `capacity` samples, grown as needed); the output frame count, or a
    // negative error code.
    int Convert(const uint8_t* const* planes, int frames, std::unique_ptr<float[]>& out, int& capacity);

private:
    SwrContext* swr_ = nullptr;
    int inRate_ = 0, outRate_ = 0, outChannels_ = 0;
    bool copyMono_ = false;    // the resampler gives mono, which Convert copies to both channels
    bool meanStereo_ = false;  // the resampler gives stereo, which Convert mixes into mono
};

class FfmpegDecoder final : public KoDecoderBase {
public:
    FfmpegDecoder();
    ~FfmpegDecoder() override;

    // KO_OK; KO_E_NOT_FOUND when the file cannot be opened; KO_E_NOT_SUPPORTED for
    // everything else (FFmpeg not loaded, not recognised, no audio stream, no decoder,
    // not 1 to 8 channels).
    KoResult Open(const std::wstring& path) override;
    // For a list entry: an Ogg file's format and tags from its headers, its length from its
    // links' first and last pages (found by halving the file, not walked); the whole file is
    // opened when the decoder is first read or sought. Other files open as Open does.
    KoResult OpenStated(const std::wstring& path);
    // Opened by OpenStated from an Ogg file's pages, and not read since.
    bool Stated() const { return stated_; }
    KoSoundDataPtr Read(int32_t frames) override;
    // By fraction of the duration; KO_E_NOT_SUPPORTED when it is unknown, KO_E_CODEC
    // when FFmpeg cannot seek there. A chained Ogg stream, whose time stamps start anew with
    // each link, and an MP4 stream whose time table stamps less than it holds are read again
    // from their start to the place (its cost grows with the place).
    KoResult SeekFraction(float fraction) override;
    // To the frame, for a stream of exact length (KO_E_CODEC when FFmpeg cannot seek
    // there); does nothing for the others, which seek only by fraction.
    KoResult SeekSample(int64_t frame) override;
    // The exact length, else the container's duration of the stream where it states one (not
    // one FFmpeg estimates from the bit rate).
    int64_t GetStatedFrames() override;
    // Lossless for codecs that are lossless only.
    int32_t GetCompressionKind() override { return lossless_ ? kCompressionLossless : kCompressionLossy; }
    std::wstring GetShortName() override { return L"ffmpeg"; }

private:
    struct Signature {
        int format = -1, rate = 0, channels = 0;
        uint64_t mask = 0;  // 0: the channels' order is not given
        bool operator==(const Signature&) const = default;
    };

    // While it lives, what FFmpeg reads of `file` (the decoder's once it opens) is kept in
    // `bytes` (none: nothing), and the looks at an Ogg file's pages read through it.
    class KeptReads {
    public:
        KeptReads(FfmpegDecoder& decoder, IoContextLocalFile& file, ReadOnceBytes* bytes);
        ~KeptReads();
        KeptReads(const KeptReads&) = delete;
        KeptReads& operator=(const KeptReads&) = delete;

    private:
        FfmpegDecoder& decoder_;
    };

    KoResult OpenInput(const std::wstring& path, bool forList);
    // FFmpeg's input over the bytes `file` gives it (read as deep as `depth` says), its best
    // audio stream and a codec for it, in place of those the decoder had; false when there is
    // none.
    bool OpenPart(std::unique_ptr<IoContextLocalFile> file, FfInputDepth depth);
    // The output format is the codec's rate and channels in float; false when it cannot be.
    bool TakeOutputFormat();
    // A new open: nothing read, no damage, the tags and the kind of the stream opened.
    void StartAfresh(int64_t size);
    // A list entry's length from the pages, which `listed` read with FFmpeg.
    KoResult StateListEntry(ReadOnceBytes& listed, int64_t size);
    // Decoding starts from the stream's start, its length known (and its pages, for `ogg`);
    // the file is closed where no file of `size` bytes could hold the length it states.
    KoResult StartDecoding(int64_t size, bool ogg);
    // The length the container states, and whether it is exact; false when no file of
    // `size` bytes could hold it.
    bool StateLength(const std::wstring& path, int64_t size);
    // The frame the container states the stream ends at (-1: none), as `container` states it,
    // and whether that is the exact count of the stream's samples.
    int64_t ContainerStatedEnd(std::string_view container, bool& exactCount) const;
    // Reading starts at the stream's start: nothing of a link's start or end known, nothing
    // held, the time stamps' clock afresh.
    void RestartReading();
    // What was read ahead of decoding goes: a packet held, an error waiting, the page of the
    // packet decoded last, where the Ogg link being decoded ends and what is cut from its start.
    void ForgetReadAhead();
    // The pages of an Ogg input, read through the decoder's file.
    void OpenOggPages();
    // What the demuxer logged at the open waits for decoding to reach it.
    void HoldOpenDamage();
    // The decoder's tag from the container's tags and the stream's.
    void TakeTags(const AVFormatContext& ctx, const AVStream& st);
    // The length an Ogg file's pages state, for a list entry, read through `bytes` (which
    // holds what FFmpeg read of the file's headers).
    void StateOggLength(ReadOnceBytes& bytes, const AVStream& st);
    // A list entry's decoder opens the whole file; false, with the reason, when it cannot.
    bool Prepare();
    // Opens a codec for the stream in place of codec_ (kept when this fails), with `header`
    // in place of the stream's extradata where it is not empty: 0, or FFmpeg's error.
    int OpenCodec(const AVStream& st, const AVCodec* decoder, std::string_view header);
    // Decodes until the FIFO holds `wanted` frames, the stream ends or the track fails, in
    // these steps:
    void DecodeNext(int32_t wanted);
    // The frame the codec gave goes to the FIFO, placed by its time stamp.
    void QueueDecodedFrame();
    // The codec gave all it holds: decoding goes on at a link of another codec, or the stream
    // ends.
    void CodecDrained();
    // The codec gave an error for a frame (`error`): skipped and counted, or the track fails.
    void FrameUndecodable(int error);
    // The codec wants a packet: the next one goes to it, or what stopped the reading is said.
    void FeedCodec();
    // No packet came (`error`, the demuxer's): the end of the input, a packet cut off by the
    // end of the file, a link FFmpeg cannot take on, damage, or a read error.
    void NoPacketRead(int error);
    // The packet read (packet_) goes to the codec, the damage the demuxer marked on it said;
    // one the codec refuses is skipped with its length.
    void SendPacket();
    // The packet read is marked damaged, the end of the file reached.
    bool CorruptAtFileEnd() const;
    // It is the short last packet of a stream of blocks of no stated length, as the file ends.
    bool EndsWithTheFile() const;
    // The codec is told the input ended, and gives what it holds.
    void DrainCodec();
    // Reads the packets after a stream of exact length has given all of it, for the damage
    // there.
    void ReadPastTheEnd();
    // At the stream's end (or its fatal damage), damage whose place no time stamp told takes
    // the end's.
    void PlaceDamageAtTheEnd();
    // The last packet the codec refused at the end of the file, once its audio is out: lost
    // where the stream holds its length, part of the cut (CutShort) where it does not.
    void ClaimEndLoss();
    // Whether the stream ended short of the length its container states, and by how much it may
    // without being short (the codec's delay, or a length counted in whole packets).
    bool EndsShort() const;
    int64_t ShortSlack() const;
    // Why a read of `wanted` frames fails at the stream's end: a fatal damage once what came
    // before it is handed out, or no audio at all; none while there is audio to hand out.
    std::optional<std::wstring> EndFailure(int32_t wanted);
    // Where a stream that ended short of its length was cut short, once its audio is all out.
    std::optional<std::wstring> CutShort(int32_t wanted);
    // By fraction of a chained Ogg stream's length: where a read from the start is there.
    KoResult SeekChain(float fraction);
    // Exact streams, and those whose time stamps count the frames a read from the start gives
    // (AAC in MP4 or ADTS), seek to the sample.
    bool SeeksToTheSample() const;
    // A count of the stream's frames in its time stamps.
    int64_t StampsOf(int64_t frames) const;
    // Seeks the input to the time (in the stream's time base) and starts the codec afresh.
    bool SeekInput(int64_t minimum, int64_t target, int64_t maximum, int streamIndex);
    // One decoded frame (null: the end, flush the resampler) into the FIFO, in these steps:
    bool TakeFrame(const AVFrame* frame);
    // What the resampler still holds goes into the FIFO.
    void FlushConverter();
    // The converter follows the frame's format; false where the track ends or fails there.
    bool FollowFormat(const AVFrame& frame);
    // The part of the frame that is the stream's, from `skip` up to `keep` in its own samples
    // (none where `skip` reaches `keep`); false where the track fails there.
    bool StreamPart(const AVFrame& frame, int& skip, int& keep);
    // That part into the FIFO, converted where it must be.
    bool AppendFramePart(const AVFrame& frame, int skip, int keep);
    void AppendInterleaved(const float* samples, int frames);
    bool AppendSilence(int64_t frames);
    // A packet or frame the codec could not decode; false once too many came in a row.
    bool Skip(const std::wstring& what, int64_t lostFrames);
    void Fail(const std::wstring& why);
    // The codec's delay in the stream's time stamps, at the codec's rate.
    int64_t DelayStamps(int rate) const;
    // The time stamp of a decoded frame's first sample, less the codec's delay.
    int64_t FrameStamp(const AVFrame& frame) const;
    // A decoded frame whose time stamp lies past the end of the samples so far: the gap
    // is counted and filled with silence of its length (place_).
    void PlaceFrame(const AVFrame& frame);
    // False for a packet that lies behind the packets already decoded (given again, or
    // out of order): it is dropped and counted.
    bool InTimeOrder(const AVPacket& packet);
    // The next packet of the decoded stream into packet_: 0, or the demuxer's error
    // (AVERROR_EOF at the end). The packets of an Ogg page wait for the page's end.
    int NextPacket();
    // Reads the demuxer's next packet of the decoded stream: 1 when the Ogg pages took it (or
    // the end stamped the page read last), 0 when it waits in packet_ to be decoded as it is,
    // or the demuxer's error.
    int ReadPacket();
    // The demuxer refused what it read of an Ogg stream (AVERROR_INVALIDDATA), after the page
    // read last (`flushed`: its packets wait): as ReadPacket answers.
    int OggDataRefused(bool flushed);
    // The demuxer's error `error` reading an Ogg stream: what it logged is held or dropped, and
    // the error waits for the packets of the page read last (`flushed`); as ReadPacket answers.
    int OggReadFailed(int error, bool flushed);
    // An Ogg stream's packet handed on: the end of its link, the start of the next one.
    void TakeOggPacket(const FfOggPages::Out& out);
    // The first packet of a chained Ogg stream's next link is decoded next.
    void StartLink(const FfOggPages::Out& link);
    // A link begins where the open found none: the stream is read as a chain from there on.
    void LinkFoundLate();
    // A chained Ogg stream's link of another codec begins at byte `at` of the input (FFmpeg's
    // demuxer takes on links of one codec only): decoding goes on there once the codec has
    // given all it holds of the link before.
    void GoOnAtLink(int64_t at);
    // That link opens as a file of its own, from its first page on; its frames are converted to
    // the output's format as any link's are. False, with a notice, where it cannot be decoded:
    // the track ends there.
    bool OpenNextLink();
    // The link before the one that begins at byte `at` of the input was cut inside a page: a
    // hole where what was read of it ends.
    void NoteCutLink(int64_t at);
    // Where a stream read from its start begins (its first page of audio read, its packets
    // waiting), in its time stamps.
    int64_t OggStart();
    // Reads an Ogg stream's first page of audio (its packets wait for decoding) and takes the
    // stream's start and, for a stream of one link, its exact length from the pages.
    void OggLength();
    void Close();

    std::wstring path_;
    bool stated_ = false;      // opened for a list entry: only the headers were read
    int64_t partAt_ = 0;       // where the bytes FFmpeg reads begin in the file
    int64_t dataEnd_ = -1;     // where an Ogg file's pages end in it; -1: the file's end
    bool chain_ = false;       // a chained Ogg file: its seeks read it from its start
    bool tableShort_ = false;  // an MP4 time table that stamps less than the stream holds: as chain_
    int64_t nextLinkAt_ = -1;  // see GoOnAtLink; -1 none
    // Where the links a read of the file met begin (bytes of the file), for its opens after.
    std::vector<uint64_t> foundLinks_;
    std::unique_ptr<IoContextLocalFile> file_;
    ReadOnceBytes* openReads_ = nullptr;  // see KeptReads
    FfDemuxerDamage demuxerDamage_;       // watches input_ while it is open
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
    // What ClaimEndLoss claims, and its frames (-1: a damaged packet the codec took).
    std::pair<std::wstring, int64_t> endLoss_;
    std::wstring fatal_;
    bool lossless_ = false;
    bool exact_ = false;       // the length in samples is known and seeks go to the sample
    int64_t startPts_ = 0;     // the stream's first time stamp (exact streams)
    int64_t dropBefore_ = -1;  // after a sample seek: frames before this one are dropped
    FfStampClock clock_;       // where the packets and decoded frames belong by their time stamps
    bool stamped_ = false;     // the frame being queued was placed by its time stamp
    bool outOfOrder_ = false;  // the last packet was dropped as out of time order
    // Where the output frames go; its count of them is the position in the stream.
    FfDamagePlace<KoSoundDataPtr> place_;
    FfOggPages ogg_;                           // an Ogg stream's pages, while the file is one
    int64_t lastPacketAt_ = -1;                // the byte of the page of the packet decoded last (Ogg)
    bool packetHeld_ = false;                  // packet_ holds the packet to decode next
    int readError_ = 0;                        // what the demuxer said after the packets waiting
    int64_t endPts_ = FfStampClock::kUnknown;  // where the Ogg link being decoded ends
    // Where an Ogg stream's audio begins (its granule position 0, or where a recording joined
    // it), and where the link being decoded does, when its time stamps tell (after a seek, the
    // stream's start stands for it): the samples before it are none of the stream's. kUnknown:
    // not known.
    int64_t oggStart_ = FfStampClock::kUnknown;
    int64_t linkStart_ = FfStampClock::kUnknown;
    // The samples still to cut from the start of the link being decoded: what its codec
    // decodes before its granule position 0 (a chained stream's next link).
    int64_t leadLeft_ = 0;
    // Samples the codec gives of a packet before the packet's own (Speex's decoder's
    // lookahead), at its rate.
    int codecDelay_ = 0;
    bool readToTheEnd_ = false;  // the packets after the stream's stated end were read
    bool cut_ = false;           // the file ends before its stream does
    int64_t statedEnd_ = -1;     // the frame the container says the stream ends at; -1 not known
};
