// Format providers, decoders and encoders. A provider knows one file format or codec:
// the extensions it serves, how to open its files as decoders, how to create an
// encoder for its output, its settings' defaults and presets, and how to write tags.
// Decoders and encoders are stages of the pull chain (effect_base.h): a decoder heads
// a chain, an encoder ends one. The bases hold the defaults and the state every
// decoder and encoder shares; concrete providers override what they support.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "providers/effect_base.h"
#include "providers/provider_format.h"
#include "providers/provider_types.h"
#include "providers/tag.h"

// Where and whether tag readers look for cover pictures; defined with the tag readers.
struct CoverArtOptions;
class KoBinaryFile;

// The kinds of work a provider does for one extension.
inline constexpr uint32_t kFormatEncode = 1;
inline constexpr uint32_t kFormatDecode = 2;
inline constexpr uint32_t kFormatTags = 4;  // alone: the provider only writes tags into such files

struct ProviderFormatEntry {
    std::wstring extension;    // lower case, no dot
    std::wstring displayName;  // shown in format lists and file-dialog filters
    std::wstring groupName;    // when not empty, names the open-dialog filter group instead
    uint32_t kinds = 0;
};

class IKoDecoder;
class AudioFifo;

class KoDecoderBase;
class KoEncoderBase;
using KoDecoderPtr = std::shared_ptr<IKoDecoder>;
using KoDecoderList = std::list<KoDecoderPtr>;

class IKoProvider {
public:
    virtual ~IKoProvider() = default;
    virtual KoResult GetVersionText(std::wstring& text) = 0;
    // KO_E_INVALID_ARG when the record is not this provider's; the manager's acceptance test.
    virtual KoResult DescribeSettings(const KoProviderFormatPtr& record, std::wstring& text) = 0;
    // Completes the record with the provider's default format (when its tag is 0),
    // default settings bytes and codec id.
    virtual KoResult MakeDefaultSettings(const KoProviderFormatPtr& record) = 0;
};

using KoPresetCallback = std::function<void(const KoProviderFormatPtr&)>;

class KoProviderBase : public IKoProvider {
public:
    KoResult GetVersionText(std::wstring& text) override;
    KoResult DescribeSettings(const KoProviderFormatPtr& record, std::wstring& text) override;
    KoResult MakeDefaultSettings(const KoProviderFormatPtr& record) override;

    virtual CodecId GetCodecId() = 0;
    // Calls back once per offered record (only for `format` when one is given).
    virtual KoResult EnumPresets(KoPresetCallback callback, const WAVEFORMATEXTENSIBLE* format);
    // A new encoder for the record, not yet opened; empty when the provider has none.
    virtual std::unique_ptr<KoEncoderBase> CreateEncoder(const KoProviderFormatPtr& record);
    // The file as decoders: none when it is not the provider's or cannot be read,
    // several when it holds several tracks. `options` null: no pictures.
    virtual KoDecoderList OpenFile(const std::wstring& path, const CoverArtOptions* options);
    // The file as decoders for a list entry, which shows what a file's headers state: where
    // a provider can read less of the file for that than to decode it, its decoders state
    // their length from the headers and look at the whole file when they are first read.
    // The base opens as OpenFile does.
    virtual KoDecoderList OpenFileForList(const std::wstring& path, const CoverArtOptions* options);
    virtual KoResult WriteTags(const std::wstring& path, const IKoTagPtr& tag, const std::wstring& key);
    // The frames a lossy file this provider's encoder wrote (decoding to `format`) may lack at its
    // end beside what the encoder was sent: the codec's own end, which its reference decoder
    // shows too. 0 (the base): every frame sent is there.
    virtual int64_t EncodedEndShortfall(const WAVEFORMATEXTENSIBLE& format);

    const std::vector<ProviderFormatEntry>& GetFormats() const { return formats_; }

protected:
    // Every provider registers its extensions from its constructor, once each.
    void AddFormat(const std::wstring& extension, const std::wstring& displayName, uint32_t kinds,
                   const std::wstring& groupName = {});

private:
    std::vector<ProviderFormatEntry> formats_;
};

using KoProviderPtr = std::shared_ptr<KoProviderBase>;

// Compression kinds a decoder reports.
inline constexpr int32_t kCompressionLossless = 1;
inline constexpr int32_t kCompressionLossy = 2;

// Damage a decoder met in its source. A decoder never ends its stream early because of
// damage: what it can get past (a bad frame, a hole in the stream) is counted here and
// the stream goes on at the right position; what it cannot get past clears the valid
// flag of the block it returns, and `fatal` says why. The texts are in the program's
// language (damage_texts.h) and name the place as a time in the file ("m:ss.mmm").
struct KoDecodeDamage {
    int64_t skipped = 0;        // places skipped so far
    std::wstring firstSkipped;  // what and where the first of them was
    std::wstring fatal;         // empty while the decoder can go on
    // What is no damage but makes the result differ from what the whole source gives (a hybrid
    // WavPack file read without its correction file); empty when nothing does.
    std::wstring notice;
    // Where a source cut short ends (an interrupted download or copy: it holds less than its
    // headers state), and how much of it is missing; empty for a whole source. No failure: the
    // stream ends there as a whole one does, after every sample the file holds.
    std::wstring cutEnd;
};

class IKoDecoder : public KoEffectBase {
public:
    explicit IKoDecoder(std::string name = "IKoDecoder") : KoEffectBase(std::move(name)) {}

    virtual KoResult SeekFraction(float fraction) = 0;
    virtual float GetPositionFraction() = 0;
    virtual IKoTagPtr GetTag() = 0;
    virtual float GetDuration() = 0;       // seconds, -1 unknown
    virtual int64_t GetDataSize() = 0;     // bytes of encoded audio, -1 unknown
    virtual int64_t GetTotalFrames() = 0;  // frames of the decoder's range, -1 unknown
    // The length the source states, close to what it decodes to but not always to the frame (a
    // lossy stream's duration in its container): GetTotalFrames where that is known, -1 when
    // the source states none.
    virtual int64_t GetStatedFrames() = 0;
    virtual float GetBitrate() = 0;          // kbit/s, -1 unknown
    virtual std::wstring GetInfoText() = 0;  // technical description of the source
    virtual int32_t GetCompressionKind() = 0;
    virtual std::wstring GetShortName() = 0;  // "WAV", "APE"
    virtual KoProviderFormatPtr GetSettings() = 0;
    virtual std::wstring GetFilePath() = 0;
    virtual KoDecodeDamage GetDamage() = 0;
};

class KoDecoderBase : public IKoDecoder {
public:
    using IKoDecoder::IKoDecoder;

    // A decoder's output format is fixed by Open: accepted, never changed.
    bool SetOutputFormat(const WAVEFORMATEXTENSIBLE& format) override;
    // The empty block every decoder starts its own Read with: carries the pending
    // discontinuity and performs a pending range seek (a failed seek clears valid).
    KoSoundDataPtr Read(int32_t frames) override;

    KoResult SeekFraction(float fraction) override;
    float GetPositionFraction() override;
    IKoTagPtr GetTag() override;
    float GetDuration() override;
    int64_t GetDataSize() override;
    int64_t GetTotalFrames() override;
    int64_t GetStatedFrames() override { return GetTotalFrames(); }
    float GetBitrate() override;
    std::wstring GetInfoText() override;
    KoProviderFormatPtr GetSettings() override;
    std::wstring GetFilePath() override;
    KoDecodeDamage GetDamage() override;

    virtual KoResult Open(const std::wstring& path) = 0;
    virtual bool CanSeek() { return true; }
    // Frame from the start of the file.
    virtual KoResult SeekSample(int64_t frame) = 0;

    // Limits the decoder to [start, end) seconds (end 0: to the end of the file); the
    // seek happens in the next Read.
    KoResult SetRange(double start, double end);

    // For a reader that looks at a stretch of the stream only to see that the file holds it
    // (the end of a file just written), never at its samples: a decoder whose frames depend on
    // those before them may then seek by starting afresh near the place, where an exact seek
    // decodes everything before it. Seeks are exact until this is called.
    void AllowInexactSeeks();

    void SetTag(IKoTagPtr tag);
    void SetFilePath(const std::wstring& path);
    void SetInfoText(const std::wstring& text);
    int64_t GetRemainingFrames();
    int64_t GetPosition();
    int64_t GetRangeStart();

protected:
    // Support for derived decoders.
    void SetDecoderFormat(const WAVEFORMATEXTENSIBLE& format);
    void SetTotalFrames(int64_t frames);
    void AdvancePosition(int64_t frames);
    // For decoders of files that store interleaved PCM frame after frame: fills `block`
    // with as many whole frames of `frameBytes` as asked and as the decoder has left,
    // read from `file` at `offset` (moved on past them) and never past `end`. `decode`,
    // when given, turns the stored bytes into plain PCM in place first. Advances the
    // position; a failed read clears valid, nothing left gives an empty block. A file
    // that ends before `end` hands out the whole frames it holds, then ends the stream
    // there (EndCut).
    KoSoundDataPtr ReadStoredFrames(const KoSoundDataPtr& block, int32_t frames, const KoBinaryFile& file,
                                    uint64_t& offset, uint64_t end, uint16_t frameBytes,
                                    void (*decode)(uint8_t*, size_t) = nullptr);
    // Damage reports (GetDamage). NoteSkipped counts a place the decoder got past;
    // FailBlock records why it cannot go on, clears the block's valid flag and returns it.
    void NoteSkipped(const std::wstring& what);
    KoSoundDataPtr FailBlock(KoSoundDataPtr block, const std::wstring& why);
    // Sets what GetDamage().notice says.
    void NoteIncompleteSource(const std::wstring& what);
    // The source ends at frame `at` of the file, short of the `length` it states: it was cut
    // short. Everything it held is out; its stream ends here as a whole one does, and
    // GetDamage().cutEnd says where and how much is missing (EndsEarlyText). Returns `block` as
    // the end of the stream: valid, no frames. Asked again, it ends the stream again.
    KoSoundDataPtr EndCut(KoSoundDataPtr block, int64_t at, int64_t length);
    // The same where the source states no length to measure the rest by: `why` says where it ends.
    KoSoundDataPtr EndCut(KoSoundDataPtr block, const std::wstring& why);
    // Records a cut end (the first one said counts) for a decoder that ends its stream itself.
    void NoteCutEnd(const std::wstring& why);
    // The Read of a decoder that decodes ahead into `queue`, after the base Read gave
    // `base` (under the lock): calls `decodeMore` (false once nothing more will come: the
    // end, or damage written to `fatal`) until the queue holds the frames wanted, then
    // hands them out. What was decoded before the damage goes out first; then the read
    // fails with `fatal`.
    KoSoundDataPtr ReadQueued(KoSoundDataPtr base, int32_t frames, AudioFifo& queue,
                              const std::function<bool()>& decodeMore, const std::wstring& fatal);
    // Hands out `block`, read after the base Read gave `base`: the base's flags merged into it, the
    // position past it. No block fails the read with `why`.
    KoSoundDataPtr HandOut(KoSoundDataPtr base, KoSoundDataPtr block, const std::wstring& why);
    // For a decoder opened for a list entry from what its source's headers state: `open` opens the
    // whole source (false when it cannot); a range set on the stated length then keeps its start,
    // and its length where the source has it.
    bool ReopenKeepingRange(const std::function<bool()>& open);
    // A frame position of the file as "m:ss.mmm" at the output rate.
    std::wstring TimeText(int64_t frame);
    // Where a stream whose source states its length (a header's sample count, a data
    // size, the last time stamp of the stream) ends at frame `at` of the file, short of
    // the `length` stated, and how much is missing: "the file ends at m:ss.mmm, m:ss.mmm
    // short of its length of m:ss.mmm".
    std::wstring EndsEarlyText(int64_t at, int64_t length);
    // A damage note: what was met where, and the audio lost at that place ("...: N samples
    // lost, replaced by silence"; the silence keeps what follows in its place), "... (no
    // audio lost)" for 0, and "... (how much audio was lost is not known)" for -1.
    static std::wstring LostText(const std::wstring& what, int64_t frames);
    void SetSourceCodec(CodecId codec);  // settings bytes become one zero byte
    void SetSourceSettings(CodecId codec, const KoByteString& settings);
    void SetSourceParameter(CodecId codec, uint32_t value);  // 4 bytes, little-endian

    IKoTagPtr tag_;
    float duration_ = -1;
    int64_t dataSize_ = -1;
    float bitrate_ = -1;
    std::wstring infoText_;
    int64_t rangeStart_ = 0;
    int64_t rangeLength_ = -1;
    int64_t totalFrames_ = -1;
    int64_t position_ = 0;
    KoByteString settings_;
    CodecId codecId_ = kCodecNone;
    std::wstring filePath_;
    bool discontinuityMark_ = false;
    bool seekPending_ = false;
    bool inexactSeeks_ = false;
    KoDecodeDamage damage_;
};

using KoDecoderFactory = std::function<std::shared_ptr<KoDecoderBase>()>;

// One opened decoder per track entry, each with the entry's name as its path, the
// entry as its tag and the entry's range; tracks that fail to open or whose range
// does not fit the file are left out.
KoDecoderList MakeTrackDecoders(const std::list<KoSharedTagPtr>& tracks, const std::wstring& path,
                                const KoDecoderFactory& factory);

class IKoEncoder : public KoEffectBase {
public:
    explicit IKoEncoder(std::string name = "IKoEncoder") : KoEffectBase(std::move(name)) {}
    virtual void SetTotalFrames(int64_t frames) = 0;
};

// Calling order: create, SetOutputFormat (what to write), Open, SetSource,
// SetTotalFrames, then Read until a block of 0 frames (the file is finished) or an
// invalid block (failure). Each Read pulls one block, writes it and returns it.
class KoEncoderBase : public IKoEncoder {
public:
    using IKoEncoder::IKoEncoder;

    void SetTotalFrames(int64_t frames) override;
    virtual bool IsCommandLine() = 0;
    // Wakes the encoder from any wait on something outside the program (a pipe, a
    // child process) and makes its work fail; callable from any thread while it lives.
    virtual void Abort() {}
    // The encoder's own account, in the program's language (encoder_texts.h), of why its
    // work failed; empty when it has none.
    virtual std::wstring GetFailureText() { return {}; }

    int64_t GetExpectedFrames();
    int64_t GetFramesWritten();

protected:
    // Pulls from the source and counts the frames of a valid block.
    KoSoundDataPtr ReadCounted(int32_t frames);

    int64_t expectedFrames_ = -1;
    int64_t framesWritten_ = 0;
};

// Encoders that write in the process.
class KoEncoderBaseInt : public KoEncoderBase {
public:
    using KoEncoderBase::KoEncoderBase;
    bool IsCommandLine() override { return false; }
    // Creates the output and writes whatever precedes the audio.
    virtual KoResult Open(const std::wstring& path) = 0;
};

// Encoders that run an external program. Such an object only describes the program;
// the provider manager replaces it by the command-line encoder bridge before any audio
// flows, so its Read hands out an invalid block.
class KoEncoderBaseExt : public KoEncoderBase {
public:
    using KoEncoderBase::KoEncoderBase;
    bool IsCommandLine() override { return true; }
    KoSoundDataPtr Read(int32_t frames) override;
    // The program's file name, the argument template ("%s" where the quoted output
    // path goes) and whether the program gets the extensible WAVE header.
    virtual KoResult GetCommandLine(std::wstring& program, std::wstring& arguments,
                                    bool& extensibleHeader) = 0;
    // False for a program that reads headerless PCM, its layout given in its arguments.
    virtual bool SendsWaveHeader() { return true; }
    // For a program that gets the extensible header: the speaker masks, by channel count from
    // one (0: none), of the layouts for which it gets the plain header all the same.
    virtual std::vector<uint32_t> PlainHeaderMasks() { return {}; }
    // What the program writes to its standard error when it could not write its file whole,
    // for a program that ends with 0 all the same (ffmpeg's "Error writing trailer"); empty
    // for one whose exit status tells.
    virtual std::vector<std::string> WriteFailureMarks() { return {}; }
};
