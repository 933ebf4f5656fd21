/*
 * Converts the sample rate of blocks that keep their channel count. Reconfigure builds a
 * SincResampler only when the input is 32- or 64-bit float, the output is float and the two rates
 * differ; otherwise blocks pass through unchanged. Read serves each request from a FIFO that
 * FillFifo tops up from the source, resampling each block on the way. When the source gives an
 * empty block, the converter's flushed tail is appended once. Read, Reconfigure and
 * ConvertPosition hold lock_ while they run.
 */
#include "engine/frequency_resample.h"

#include <mutex>
#include <numeric>
#include <vector>

namespace {

bool IsFloat32Or64(const WAVEFORMATEXTENSIBLE& f) {
    return IsFloatFormat(f) && (f.bitsPerSample == 32 || f.bitsPerSample == 64);
}

}  // namespace

FrequencyResample::FrequencyResample() : KoResamplerBase("FrequencyResample") {}

FrequencyResample::~FrequencyResample() {
    fifo_.Clear();
}

bool FrequencyResample::CanConvert(const WAVEFORMATEXTENSIBLE& in, const WAVEFORMATEXTENSIBLE& out) {
    return in.channels == out.channels;
}

void FrequencyResample::ChooseRatio(uint32_t outputRate, uint32_t inputRate) {
    // A zero rate gives a 1:1 ratio, which ConvertPosition treats as no change.
    if (outputRate == 0 || inputRate == 0) {
        l_ = m_ = 1;
        return;
    }
    // Example: 48000 Hz out and 44100 Hz in have a gcd of 300, so L is 160 and M is 147.
    const uint32_t g = std::gcd(outputRate, inputRate);
    l_ = outputRate / g;
    m_ = inputRate / g;
}

int64_t FrequencyResample::ConvertPosition(int64_t count) {
    std::lock_guard guard(lock_);
    // Before ChooseRatio runs, L and M are 0, so counts pass unchanged, as they do for equal
    // rates.
    if (l_ <= 0 || m_ <= 0 || l_ == m_) return count;
    return SincResampler::OutputLength(count, l_, m_);
}

void FrequencyResample::Reconfigure() {
    std::lock_guard guard(lock_);
    if (!IsReady()) return;
    converter_.reset();
    ended_ = false;
    if (IsFloat32Or64(inputFormat_) && IsFloatFormat(outputFormat_) &&
        inputFormat_.samplesPerSec != outputFormat_.samplesPerSec) {
        ChooseRatio(outputFormat_.samplesPerSec, inputFormat_.samplesPerSec);
        converter_ = std::make_unique<SincResampler>(inputFormat_.samplesPerSec, outputFormat_.samplesPerSec,
                                                     inputFormat_.channels);
    }
}

KoSoundDataPtr FrequencyResample::Read(int32_t frames) {
    std::lock_guard guard(lock_);
    if (fifo_.FramesAvailable() < frames) {
        if (KoSoundDataPtr error = FillFifo(frames)) return error;
    }
    KoSoundDataPtr block = fifo_.ReadAudioFifo(frames, outputFormat_);
    return block ? block : MakeInvalidSoundData();
}

KoSoundDataPtr FrequencyResample::FillFifo(int32_t frames) {
    while (fifo_.FramesAvailable() < frames) {
        // Once the tail has been appended the source is never read again, and callers get only
        // what remains in the FIFO.
        if (ended_) return nullptr;
        KoSoundDataPtr block = KoEffectBase::Read(frames);
        if (!block || !block->valid) return block ? block : MakeInvalidSoundData();
        if (block->frameCount == 0) {
            // A pass-through has no tail, so the end of the source simply stops the filling.
            if (!converter_) return nullptr;
            // End of the source: the converter's tail completes the stream.
            ended_ = true;
            KoSoundDataPtr tail = Tail();
            if (!tail->valid) return tail;
            fifo_.Append(std::move(tail));
            return nullptr;
        }
        if (converter_) {
            block = Resample(*block);
            if (!block->valid) return block;
        }
        fifo_.Append(std::move(block));
    }
    return nullptr;
}

KoSoundDataPtr FrequencyResample::Resample(const KoSoundData& block) {
    const int channels = inputFormat_.channels;
    const int64_t count = converter_->OutputFor(block.frameCount);
    // The converter writes every frame it reports.
    KoSoundDataPtr out =
        count <= INT32_MAX ? CreateSampleBufferForOverwrite(static_cast<int32_t>(count), channels, 4) : nullptr;
    if (!out) return MakeInvalidSoundData();
    const float* in[kMaxChannels] = {};
    float* dst[kMaxChannels] = {};
    std::vector<float> narrowed;
    // The narrowed copy is planar: each channel gets its own run of frameCount floats.
    if (inputFormat_.bitsPerSample == 64) {
        // Double samples are narrowed to the converter's single precision.
        narrowed.resize(static_cast<size_t>(block.frameCount) * channels);
        for (int c = 0; c < channels; ++c) {
            const double* s = reinterpret_cast<const double*>(block.planes[c].get());
            float* d = narrowed.data() + static_cast<size_t>(c) * block.frameCount;
            for (int i = 0; i < block.frameCount; ++i) d[i] = static_cast<float>(s[i]);
            in[c] = d;
        }
    } else {
        for (int c = 0; c < channels; ++c) in[c] = reinterpret_cast<const float*>(block.planes[c].get());
    }
    for (int c = 0; c < channels; ++c) dst[c] = reinterpret_cast<float*>(out->planes[c].get());
    // The block's length is the count that Process returns, which can be smaller than the buffer
    // sized by OutputFor.
    out->frameCount = converter_->Process(in, block.frameCount, dst);
    MergeSoundDataFlags(*out, block);
    return out;
}

KoSoundDataPtr FrequencyResample::Tail() {
    const int channels = inputFormat_.channels;
    // The buffer is sized by TailFrames, and the block's length is then taken from what Flush
    // returns.
    const int64_t count = converter_->TailFrames();
    KoSoundDataPtr out =
        count <= INT32_MAX ? CreateSampleBufferForOverwrite(static_cast<int32_t>(count), channels, 4) : nullptr;
    if (!out) return MakeInvalidSoundData();
    float* dst[kMaxChannels] = {};
    for (int c = 0; c < channels; ++c) dst[c] = reinterpret_cast<float*>(out->planes[c].get());
    out->frameCount = converter_->Flush(dst);
    return out;
}
