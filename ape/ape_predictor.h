// The prediction stages between PCM channels and coded residuals: a fixed first-order
// filter, an adaptive stage on the channel's own history and the other channel's value,
// and, from level 2000 up, cascaded sign-adaptive FIR filters on 16-bit values. The
// encoder runs them forward, the decoder runs the exact inverse; all arithmetic wraps at
// 32 bits (done on unsigned values) and shifts are arithmetic, so both sides agree bit
// for bit on any input, damaged or not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "ape/ape_error.h"

// 32-bit two's complement arithmetic that wraps instead of overflowing.
inline int32_t ApeAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t ApeSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t ApeMul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// A window over a stream of 16-bit values: position 0 is the current value, -1 the one
// before, back to -history. The buffer holds 512 values beyond the history, so the
// history is copied to the front once per 512 values.
class SlidingWindow {
public:
    static constexpr int kWindow = 512;
    explicit SlidingWindow(int history);
    int16_t* Current() { return &values_[position_]; }
    int16_t& operator[](int offset) { return values_[position_ + offset]; }
    void Advance();
    void Flush();
    // Starts again with `last` (history values, oldest first) before the current position.
    void Restart(const int16_t* last);

private:
    int history_;
    int position_;
    std::vector<int16_t> values_;
};

struct ApeFilterKernels;

// Storage aligned to a cache line: vector loads and stores at fixed offsets from it never
// straddle two lines.
template <class T>
struct ApeLineAllocator {
    using value_type = T;
    static constexpr std::align_val_t kLine{64};
    ApeLineAllocator() = default;
    template <class U>
    ApeLineAllocator(const ApeLineAllocator<U>&) {}
    T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kLine)); }
    void deallocate(T* p, size_t) { ::operator delete(p, kLine); }
    template <class U>
    bool operator==(const ApeLineAllocator<U>&) const {
        return true;
    }
};

// One sign-adaptive FIR filter (an "NN filter"): order N (a multiple of 16), shift S and
// the file version, which picks the delta rule of the decoder.
class SignLmsFilter {
public:
    // False for an order the filter cannot run (below 16, not a multiple of 16) or a shift
    // outside 1 to 31.
    static bool IsValid(int order, int shift);
    SignLmsFilter(int order, int shift, int version);

    int32_t Encode(int32_t value);
    int32_t Decode(int32_t residual);
    // Decode over an array, in place.
    void DecodeMany(int32_t* values, int64_t count);
    void Flush();

    // The kernels, chosen for tests and benchmarks (the filter starts with the fastest the
    // processor runs); all give identical results. False when the processor lacks them.
    enum class Kernels { Plain, Sse2, Avx2 };
    bool UseKernels(Kernels kernels);

private:
    int32_t Rounded(uint32_t dot) const;
    inline void UpdateDelta(int32_t value, bool newRule);
    void DecodeManyAvx2(int32_t* values, int64_t count);
    template <int kRegs>
    void DecodeManyInRegisters(int32_t* values, int64_t count);
    // The delta of a new value (the running average moves on); UpdateDelta also halves
    // the older deltas in the window.
    inline int16_t NextDelta(int32_t value, bool newRule);

    int order_;
    int shift_;
    int version_;
    const ApeFilterKernels* kernels_;
    int32_t average_ = 0;  // running average of |value|
    std::vector<int16_t, ApeLineAllocator<int16_t>> weights_;
    SlidingWindow input_;
    SlidingWindow delta_;
    uint32_t nextDot_ = 0;  // the encoder's dot product for its next value
};

int16_t Saturate16(int32_t value);

// One channel's prediction: Process(value, value of the other channel) -> value.
class IApePredictor {
public:
    virtual ~IApePredictor() = default;
    virtual int32_t Process(int32_t value, int32_t other) = 0;
    virtual void Flush() = 0;
    // The decoder's Process in two steps, for a run of values: the filters depend only on
    // their own input, so they run over the whole array first (in place), then the
    // adaptive stage value by value. Stage(Filters(r), other) == Process(r, other).
    virtual void DecodeFilters(int32_t* values, int64_t count) {}
    virtual int32_t DecodeStage(int32_t value, int32_t other) { return Process(value, other); }
    // DecodeStage over a run of values whose other channel is 0.
    virtual void DecodeStages(int32_t* values, int64_t count) {
        for (int64_t i = 0; i < count; ++i) values[i] = DecodeStage(values[i], 0);
    }
};

// The decoder's adaptive stage over runs of values in vector registers (the default where
// the processor has AVX2) or plain, chosen for tests and benchmarks; both give identical
// results. False when the processor lacks the vector form.
bool ApeUseStageLanes(bool on);

// The stereo stages of files from version 3950, taking turns: y[i] = Y.Stage(y[i], x[i - 1]),
// x[i] = X.Stage(x[i], y[i]); `lastX` carries x[i - 1] from one run to the next.
void ApeDecodeStereoStages(IApePredictor& y, IApePredictor& x, int32_t* ys, int32_t* xs, int64_t count,
                           int32_t* lastX);

// The filters a level uses, first filter first: (order, shift); empty for level 1000.
struct ApeFilterSpec {
    int order;
    int shift;
};
std::vector<ApeFilterSpec> ApeFiltersOfLevel(int32_t level);
bool IsApeCompressionLevel(int32_t level);

// Stereo 24-bit files of level 5000 compute the adaptive stage's prediction in 64 bits
// (their history terms times grown coefficients would wrap at 32 bits); everything else
// wraps at 32 bits.
bool ApeUsesWidePrediction(int32_t level, int32_t bitsPerSample, int32_t channels);

// The encoder's stage (file version 3990). Null for an unknown level.
std::unique_ptr<IApePredictor> CreateApeEncodePredictor(int32_t level, bool wide);
// The decoder's stage for a file version of 3930 and later (3930 to 3949 use their own
// older stage, which knows no level 5000). Null for a level the version does not know.
std::unique_ptr<IApePredictor> CreateApeDecodePredictor(int32_t level, int32_t version, bool wide);
