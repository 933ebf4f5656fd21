#include "providers/effect_base.h"

KoEffectBase::KoEffectBase(std::string name) : name_(std::move(name)) {}

KoEffectBase::~KoEffectBase() = default;

bool KoEffectBase::IsFormatValid(const WAVEFORMATEXTENSIBLE& format) {
    return IsValidWaveFormat(&format);
}

bool KoEffectBase::SetOutputFormat(const WAVEFORMATEXTENSIBLE& format) {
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
    std::lock_guard guard(lock_);
    const bool ready = IsReady();
    if (ready && source_) return source_(frames);
    return MakeEmptyBlock(frames, ready);
}

bool KoEffectBase::IsReady() {
    std::lock_guard guard(lock_);
    return IsFormatSet(outputFormat_);
}

void KoEffectBase::Reconfigure() {
    if (IsReady()) {
        std::lock_guard guard(lock_);
    }
}

void KoEffectBase::SetSource(std::shared_ptr<KoEffectBase> upstream) {
    if (!upstream) {
        ClearSource();
        return;
    }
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

KoSoundDataPtr VisualizationWrapper::Read(int32_t frames) {
    std::lock_guard guard(lock_);
    KoSoundDataPtr block = KoEffectBase::Read(frames);
    if (block && block->valid && block->frameCount > 0 && sink_) {
        sink_->SetSource(KoSampleSource([block](int32_t) { return block; }));
        block = sink_->Read(frames);
    }
    return block;
}

void VisualizationWrapper::Reconfigure() {
    std::lock_guard guard(lock_);
    if (IsFormatSet(outputFormat_) && sink_) sink_->SetOutputFormat(outputFormat_);
}

void VisualizationWrapper::SetSink(std::shared_ptr<KoEffectBase> sink) {
    std::lock_guard guard(lock_);
    sink_ = std::move(sink);
    if (IsFormatSet(outputFormat_) && sink_) sink_->SetOutputFormat(outputFormat_);
}
