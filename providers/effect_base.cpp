/*
 * Implements the pull-chain stages. Each stage guards its format and source with a recursive lock,
 * and Read passes a request to the source only when the stage is ready. Format setters store under
 * the lock and then call the virtual Reconfigure. KoResamplerBase adds an input format checked
 * against the output with CanConvert. VisualizationWrapper copies each block that holds frames
 * into a shared slot, which a private feed stage hands to the sink, through a conversion when the
 * formats differ.
 */
#include "providers/effect_base.h"

#include "providers/conversion_join.h"

KoEffectBase::KoEffectBase(std::string name) : name_(std::move(name)) {}

KoEffectBase::~KoEffectBase() = default;

bool KoEffectBase::IsFormatValid(const WAVEFORMATEXTENSIBLE& format) {
    return IsValidWaveFormat(&format);
}

bool KoEffectBase::SetOutputFormat(const WAVEFORMATEXTENSIBLE& format) {
    // The lock covers only the store, and Reconfigure runs after it; an unchanged format returns
    // before Reconfigure.
    if (!IsFormatValid(format)) return false;
    {
        std::lock_guard guard(lock_);
        if (format == outputFormat_) return true;
        outputFormat_ = format;
    }
    Reconfigure();
    return true;
}

KoSoundDataPtr KoEffectBase::Read(int32_t frames) {
    // The lock is held across the source call, so setters on other threads wait for the read to
    // finish.
    std::lock_guard guard(lock_);
    // IsReady is virtual, so a resampler lacking an input format gets an invalid empty block here.
    const bool ready = IsReady();
    if (ready && source_) return source_(frames);
    return MakeEmptyBlock(frames, ready);
}

bool KoEffectBase::IsReady() {
    std::lock_guard guard(lock_);
    return IsFormatSet(outputFormat_);
}

void KoEffectBase::Reconfigure() {
    // Taking and releasing the lock returns only once a Read holding it on another thread has
    // finished.
    if (IsReady()) {
        std::lock_guard guard(lock_);
    }
}

void KoEffectBase::SetSource(std::shared_ptr<KoEffectBase> upstream) {
    if (!upstream) {
        ClearSource();
        return;
    }
    // The lambda owns upstream, keeping it alive as long as this stage keeps the source; a null
    // upstream clears the source instead.
    SetSource(
        KoSampleSource([upstream = std::move(upstream)](int32_t frames) { return upstream->Read(frames); }));
}

void KoEffectBase::SetSource(KoSampleSource source) {
    std::lock_guard guard(lock_);
    source_ = std::move(source);
}

void KoEffectBase::ClearSource() {
    std::lock_guard guard(lock_);
    source_ = nullptr;
}

bool KoEffectBase::HasSource() {
    std::lock_guard guard(lock_);
    return static_cast<bool>(source_);
}

WAVEFORMATEXTENSIBLE KoEffectBase::GetOutputFormat() {
    std::lock_guard guard(lock_);
    return outputFormat_;
}

// Reads outputFormat_ without locking; Read calls it with the lock held.
KoSoundDataPtr KoEffectBase::MakeEmptyBlock(int32_t frames, bool valid) {
    KoSoundDataPtr block = CreateSampleBufferForFormat(frames, outputFormat_);
    if (!block) return MakeInvalidSoundData();
    block->valid = valid;
    return block;
}

bool KoResamplerBase::SetOutputFormat(const WAVEFORMATEXTENSIBLE& format) {
    if (!IsFormatValid(format)) return false;
    {
        std::lock_guard guard(lock_);
        if (IsFormatSet(inputFormat_) && !CanConvert(inputFormat_, format)) return false;
    }
    return KoEffectBase::SetOutputFormat(format);
}

bool KoResamplerBase::IsReady() {
    std::lock_guard guard(lock_);
    return IsFormatSet(outputFormat_) && IsFormatSet(inputFormat_);
}

bool KoResamplerBase::SetInputFormat(const WAVEFORMATEXTENSIBLE& format) {
    if (!IsFormatValid(format)) return false;
    {
        std::lock_guard guard(lock_);
        // Checked against an output format already set; the store and Reconfigure follow even when
        // the format is unchanged.
        if (IsFormatSet(outputFormat_) && !CanConvert(format, outputFormat_)) return false;
        inputFormat_ = format;
    }
    Reconfigure();
    return true;
}

int64_t KoResamplerBase::MapPosition(int64_t position) {
    return position;
}

WAVEFORMATEXTENSIBLE KoResamplerBase::GetInputFormat() {
    std::lock_guard guard(lock_);
    return inputFormat_;
}

VisualizationWrapper::VisualizationWrapper() : KoEffectBase("VisualizationWrapper") {}

VisualizationWrapper::~VisualizationWrapper() = default;

WAVEFORMATEXTENSIBLE VisualizationWrapper::GetSinkFormat() {
    std::lock_guard guard(lock_);
    if (!IsFormatSet(outputFormat_)) return {};
    return MakeWaveFormat(outputFormat_.samplesPerSec, outputFormat_.channels, 16, true);
}

KoSoundDataPtr VisualizationWrapper::Read(int32_t frames) {
    std::lock_guard guard(lock_);
    // The recursive lock lets the base Read lock again.
    KoSoundDataPtr block = KoEffectBase::Read(frames);
    if (block && block->valid && block->frameCount > 0 && sink_ && sinkFed_) {
        // The conversion may work on its input in place: it gets a copy.
        *shown_ = CopySoundData(*block, block->frameCount, outputFormat_);
        // Reading the sink pulls the copy through the feed and any conversion; the reset
        // afterwards drops a copy the sink did not take.
        if ((*shown_)->valid) sink_->Read(block->frameCount);
        shown_->reset();
    }
    return block;
}

void VisualizationWrapper::Reconfigure() {
    std::lock_guard guard(lock_);
    ConnectSink();
}

void VisualizationWrapper::SetSink(std::shared_ptr<KoEffectBase> sink) {
    std::lock_guard guard(lock_);
    sink_ = std::move(sink);
    ConnectSink();
}

void VisualizationWrapper::ConnectSink() {
    // Cleared first, so any failed step below leaves the sink unfed and Read skips it.
    sinkFed_ = false;
    if (!sink_ || !IsFormatSet(outputFormat_)) return;
    const WAVEFORMATEXTENSIBLE format = outputFormat_;
    const WAVEFORMATEXTENSIBLE sinkFormat = MakeWaveFormat(format.samplesPerSec, format.channels, 16, true);
    auto feed = std::make_shared<KoEffectBase>("VisualizationFeed");
    if (!feed->SetOutputFormat(format) || !sink_->SetOutputFormat(sinkFormat)) return;
    // The block being shown, once; then the end of the stream.
    feed->SetSource(KoSampleSource([shown = shown_, format](int32_t) {
        KoSoundDataPtr block = std::move(*shown);
        shown->reset();
        if (block) return block;
        KoSoundDataPtr end = CreateSampleBufferForFormat(0, format);
        return end ? end : MakeInvalidSoundData();
    }));
    std::shared_ptr<KoEffectBase> input =
        WaveFormatEquals(&format, &sinkFormat) ? feed : KoJoinWithConversion(feed, sinkFormat, nullptr);
    if (!input) return;
    sink_->SetSource(std::move(input));
    sinkFed_ = true;
}
