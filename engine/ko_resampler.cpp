#include "engine/ko_resampler.h"

#include "engine/conversion_stages.h"

namespace {

// A record with the given sample layout (container and valid bits as given).
WAVEFORMATEXTENSIBLE Layout(uint32_t rate, uint16_t channels, uint16_t valid, uint16_t container,
                            bool integer) {
    WAVEFORMATEXTENSIBLE f = MakeWaveFormat(rate, channels, valid, integer);
    f.bitsPerSample = container;
    f.blockAlign = static_cast<uint16_t>(channels * container / 8);
    f.avgBytesPerSec = f.blockAlign * rate;
    return f;
}

WAVEFORMATEXTENSIBLE WithChannels(const WAVEFORMATEXTENSIBLE& f, uint16_t channels) {
    return Layout(f.samplesPerSec, channels, f.validBitsPerSample, f.bitsPerSample, !IsFloatFormat(f));
}

bool SameLayout(const WAVEFORMATEXTENSIBLE& a, const WAVEFORMATEXTENSIBLE& b) {
    return SubFormatWord(a) == SubFormatWord(b) && a.validBitsPerSample == b.validBitsPerSample &&
           a.bitsPerSample == b.bitsPerSample;
}

bool IsFloat32(const WAVEFORMATEXTENSIBLE& f) {
    return IsFloatFormat(f) && f.bitsPerSample == 32;
}

}  // namespace

KoResampler::KoResampler() : KoCompositeEffect<KoResamplerBase>("KoResampler") {}

KoResampler::~KoResampler() {
    rateStage_.reset();
    fifo_.Clear();
    inner_.clear();
}

bool KoResampler::CanConvert(const WAVEFORMATEXTENSIBLE& in, const WAVEFORMATEXTENSIBLE& out) {
    return (in.channels <= 2 && out.channels <= 2) || in.channels == out.channels;
}

int64_t KoResampler::ConvertPosition(int64_t count) {
    std::lock_guard guard(lock_);
    if (!IsReady() || inputFormat_.samplesPerSec == outputFormat_.samplesPerSec || !rateStage_) return count;
    return rateStage_->ConvertPosition(count);
}

void KoResampler::Reconfigure() {
    std::lock_guard guard(lock_);
    if (!IsReady()) return;
    inner_.clear();
    const WAVEFORMATEXTENSIBLE& in = inputFormat_;
    const WAVEFORMATEXTENSIBLE& out = outputFormat_;
    WAVEFORMATEXTENSIBLE cur = in;
    // Each stage is appended, then given its formats; cur follows the format after it. The stages stand
    // in this order, each only when needed: channels at the input's sample format; to float, the rate,
    // and from float; then the integer depth or container.
    auto add = [&](std::shared_ptr<KoResamplerBase> stage, const WAVEFORMATEXTENSIBLE& next) {
        Append(stage);
        stage->SetInputFormat(cur);
        cur = next;
        stage->SetOutputFormat(cur);
    };
    if (cur.channels != out.channels)
        add(std::make_shared<ChannelRecount>(), WithChannels(cur, out.channels));
    if (cur.samplesPerSec != out.samplesPerSec) {
        if (!IsFloat32(cur))
            add(std::make_shared<ToFloat>(), MakeWaveFormat(cur.samplesPerSec, cur.channels, 32, false));
        auto rate = std::make_shared<FrequencyResample>();
        rateStage_ = rate;
        add(rate, MakeWaveFormat(out.samplesPerSec, cur.channels, 32, false));
    }
    const WAVEFORMATEXTENSIBLE target = WithChannels(out, cur.channels);
    if (IsFloatFormat(out)) {
        if (!SameLayout(cur, target)) add(std::make_shared<ToFloat>(), target);
    } else {
        if (IsFloatFormat(cur)) add(std::make_shared<FromFloat>(), target);
        // Integer depth: by the valid bits of the chain's input, or a container that still differs.
        const bool depth = in.validBitsPerSample != out.validBitsPerSample && !IsFloatFormat(in);
        if (depth || !SameLayout(cur, target)) add(std::make_shared<BpsConvert>(), target);
    }
}

KoSoundDataPtr KoResampler::Read(int32_t frames) {
    std::lock_guard guard(lock_);
    bool ended = false;
    if (fifo_.FramesAvailable() == 0 && frames > 0) {
        // The chain mostly gives exactly the frames asked for: such a block goes on as it is, without a
        // copy through the queue.
        KoSoundDataPtr block = ReadChain(frames);
        if (!block || !block->valid) return block ? block : MakeInvalidSoundData();
        if (block->frameCount == frames) return block;
        if (block->frameCount > 0)
            fifo_.Append(std::move(block));
        else
            ended = true;
    }
    if (!ended && fifo_.FramesAvailable() < frames) {
        if (KoSoundDataPtr error = FillFifo(frames)) return error;
    }
    KoSoundDataPtr block = fifo_.ReadAudioFifo(frames, outputFormat_);
    return block ? block : MakeInvalidSoundData();
}

KoSoundDataPtr KoResampler::FillFifo(int32_t frames) {
    while (fifo_.FramesAvailable() < frames) {
        KoSoundDataPtr block = ReadChain(frames);
        if (!block || !block->valid) return block ? block : MakeInvalidSoundData();
        if (block->frameCount == 0) return nullptr;
        fifo_.Append(std::move(block));
    }
    return nullptr;
}
