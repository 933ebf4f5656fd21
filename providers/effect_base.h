// The pull chain. Every stage that hands out sample blocks on request (decoders,
// encoders, format conversions, the visualization tap, the player's stages) is a
// KoEffectBase: the consumer asks the last stage for frames, each stage asks the one
// before it, the decoder at the head produces them.
//
// Block rules shared by every stage: a stage asked for n frames returns at most n;
// fewer is normal; a valid block of 0 frames ends the stream; a block whose valid flag
// is clear is an error that every stage passes on at once; a stage that makes a new
// block from a source block merges the source's flags (MergeSoundDataFlags). Each stage
// holds its own recursive lock while it reads its source, so locks are taken from the
// consumer's end of a chain towards the decoder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "providers/audio_format.h"
#include "providers/sound_data.h"

// Where a stage pulls its input from: given a frame count, returns a block.
using KoSampleSource = std::function<KoSoundDataPtr(int32_t)>;

class KoEffectBase {
public:
    explicit KoEffectBase(std::string name);
    virtual ~KoEffectBase();
    KoEffectBase(const KoEffectBase&) = delete;
    KoEffectBase& operator=(const KoEffectBase&) = delete;

    virtual bool IsFormatValid(const WAVEFORMATEXTENSIBLE& format);
    // False for a format IsFormatValid refuses; true at once for the current format;
    // otherwise stores it and calls Reconfigure.
    virtual bool SetOutputFormat(const WAVEFORMATEXTENSIBLE& format);
    // With a format and a source: what the source returns. Ready without a source: an
    // empty valid block (the end). Not ready: an empty block with the valid flag clear.
    virtual KoSoundDataPtr Read(int32_t frames);
    virtual bool IsReady();
    // Waits for a Read under way on another thread; derived stages rebuild their state.
    virtual void Reconfigure();

    // The stage pulls from `upstream`, which it keeps alive.
    void SetSource(std::shared_ptr<KoEffectBase> upstream);
    void SetSource(KoSampleSource source);
    void ClearSource();
    bool HasSource();

    WAVEFORMATEXTENSIBLE GetOutputFormat();
    const std::string& GetName() const { return name_; }
    std::recursive_mutex& Lock() { return lock_; }

protected:
    // An empty block of the output format with the given valid flag (an invalid empty
    // block when no block can be made for the format).
    KoSoundDataPtr MakeEmptyBlock(int32_t frames, bool valid);

    WAVEFORMATEXTENSIBLE outputFormat_{};
    KoSampleSource source_;
    std::recursive_mutex lock_;

private:
    const std::string name_;
};

// Base of the format-conversion stages: an input format as well as an output format,
// and a pair of formats the stage can convert between.
class KoResamplerBase : public KoEffectBase {
public:
    using KoEffectBase::KoEffectBase;

    // Also false when an input format is set and CanConvert(input, format) is false.
    bool SetOutputFormat(const WAVEFORMATEXTENSIBLE& format) override;
    // Ready with both formats set.
    bool IsReady() override;

    virtual bool CanConvert(const WAVEFORMATEXTENSIBLE& input, const WAVEFORMATEXTENSIBLE& output) = 0;
    // False for an invalid format or one that CanConvert refuses against the output
    // format; otherwise stores it and reconfigures, also when it is unchanged.
    virtual bool SetInputFormat(const WAVEFORMATEXTENSIBLE& format);
    // A frame position of the input mapped to the output; the identity here.
    virtual int64_t MapPosition(int64_t position);

    WAVEFORMATEXTENSIBLE GetInputFormat();

protected:
    WAVEFORMATEXTENSIBLE inputFormat_{};
};

// The visualization tap at the end of a chain: a pass-through stage whose blocks go on
// exactly as its source made them. A sink attached to it sees a copy of every block that
// holds frames, as 16-bit integer PCM at the stream's rate and channel count (through
// the installed format conversion, conversion_join.h); what the sink does with its copy
// or returns never reaches the chain. Empty and invalid blocks pass without the sink.
class VisualizationWrapper : public KoEffectBase {
public:
    VisualizationWrapper();
    ~VisualizationWrapper() override;

    KoSoundDataPtr Read(int32_t frames) override;
    void Reconfigure() override;

    // Replaces the sink (empty for none) and gives it the sink format.
    void SetSink(std::shared_ptr<KoEffectBase> sink);
    // What a sink is given: 16-bit integers at the output format's rate and channels.
    WAVEFORMATEXTENSIBLE GetSinkFormat();

private:
    // Feeds the sink from the current output format (under the lock).
    void ConnectSink();

    std::shared_ptr<KoEffectBase> sink_;
    // The copy of the block being shown, handed out once by the sink's feed; the feed
    // shares it rather than pointing back here, so a sink may outlive the wrapper.
    std::shared_ptr<KoSoundDataPtr> shown_ = std::make_shared<KoSoundDataPtr>();
    bool sinkFed_ = false;
};
