#include "ape/ape_predictor.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "ape/ape_format.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

// The filters' kernels: a dot product of the 16-bit weights and inputs (summed in 32 bits,
// wrapping) fused with the adaptation of the weights by the 16-bit deltas: kSign +1 adds
// them, -1 subtracts them, 0 leaves the weights. kDotFirst: the dot product of the weights
// as they were (the decoder's order); else of the adapted weights (the encoder computes
// its next value's dot product while the weights are loaded). Orders are multiples of 16.
template <bool kDotFirst, int kSign>
uint32_t FusedPlain(int16_t* w, const int16_t* x, const int16_t* d, int n) {
    uint32_t dot = 0;
    for (int i = 0; i < n; ++i) {
        if (kDotFirst) dot += static_cast<uint32_t>(int32_t{w[i]} * int32_t{x[i]});
        if (kSign > 0) w[i] = static_cast<int16_t>(w[i] + d[i]);
        if (kSign < 0) w[i] = static_cast<int16_t>(w[i] - d[i]);
        if (!kDotFirst) dot += static_cast<uint32_t>(int32_t{w[i]} * int32_t{x[i]});
    }
    return dot;
}

#if defined(__SSE2__)
// madd sums two 16 x 16 products into 32 bits; the one pair that can exceed 32 bits
// (-32768 squared, twice) wraps exactly as the plain sum does.
template <bool kDotFirst, int kSign>
uint32_t FusedSse2(int16_t* w, const int16_t* x, const int16_t* d, int n) {
    __m128i acc0 = _mm_setzero_si128(), acc1 = _mm_setzero_si128();
    for (int i = 0; i < n; i += 16) {
        __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i));
        __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + i + 8));
        const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
        const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i + 8));
        if (kDotFirst) {
            acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(w0, x0));
            acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(w1, x1));
        }
        if (kSign != 0) {
            const __m128i d0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
            const __m128i d1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + 8));
            w0 = kSign > 0 ? _mm_add_epi16(w0, d0) : _mm_sub_epi16(w0, d0);
            w1 = kSign > 0 ? _mm_add_epi16(w1, d1) : _mm_sub_epi16(w1, d1);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(w + i), w0);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(w + i + 8), w1);
        }
        if (!kDotFirst) {
            acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(w0, x0));
            acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(w1, x1));
        }
    }
    __m128i v = _mm_add_epi32(acc0, acc1);
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define APE_HAVE_AVX2_KERNELS 1
// The same with 16 lanes per register, for processors that have AVX2.
template <bool kDotFirst, int kSign>
__attribute__((target("avx2"))) inline uint32_t FusedAvx2(int16_t* w, const int16_t* x, const int16_t* d,
                                                          int n) {
    __m256i acc = _mm256_setzero_si256();
    for (int i = 0; i < n; i += 16) {
        __m256i wv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + i));
        const __m256i xv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i));
        if (kDotFirst) acc = _mm256_add_epi32(acc, _mm256_madd_epi16(wv, xv));
        if (kSign != 0) {
            const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
            wv = kSign > 0 ? _mm256_add_epi16(wv, dv) : _mm256_sub_epi16(wv, dv);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(w + i), wv);
        }
        if (!kDotFirst) acc = _mm256_add_epi32(acc, _mm256_madd_epi16(wv, xv));
    }
    __m128i v = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}
#endif

}  // namespace

using ApeFilterKernel = uint32_t (*)(int16_t*, const int16_t*, const int16_t*, int);

// Per order of work (dot first or adapt first) and sign of the adaptation (-1, 0, +1).
struct ApeFilterKernels {
    ApeFilterKernel dotFirst[3];
    ApeFilterKernel adaptFirst[3];
};

namespace {

#define APE_KERNEL_SET(F)                          \
    ApeFilterKernels {                             \
        {F<true, -1>, F<true, 0>, F<true, 1>}, {   \
            F<false, -1>, F<false, 0>, F<false, 1> \
        }                                          \
    }

const ApeFilterKernels kPlainKernels = APE_KERNEL_SET(FusedPlain);

#if defined(__SSE2__)
const ApeFilterKernels kSse2Kernels = APE_KERNEL_SET(FusedSse2);
#endif
#if defined(APE_HAVE_AVX2_KERNELS)
const ApeFilterKernels kAvx2Kernels = APE_KERNEL_SET(FusedAvx2);
#endif

const ApeFilterKernels* VectorKernels() {
#if defined(APE_HAVE_AVX2_KERNELS)
    if (__builtin_cpu_supports("avx2")) return &kAvx2Kernels;
#endif
#if defined(__SSE2__)
    return &kSse2Kernels;
#else
    return &kPlainKernels;
#endif
}

// The weights move against the sign of the residual: a positive one subtracts the deltas.
int AdaptSign(int32_t residual) {
    return residual > 0 ? -1 : (residual < 0 ? 1 : 0);
}

int32_t Sgn(int32_t v) {
    return (v > 0) - (v < 0);
}

#if defined(APE_HAVE_AVX2_KERNELS)
// The decoder's adaptive stage runs in vector registers where the processor allows it.
bool g_stageLanes = __builtin_cpu_supports("avx2");
#endif

// First-order filter m' = m x 31 / 32, forward (encoder) and inverse (decoder).
int32_t Decay(int32_t m) {
    return ApeMul(m, 31) >> 5;
}

}  // namespace

inline int16_t Saturate16Inline(int32_t value) {
    return static_cast<int16_t>(std::clamp<int32_t>(value, -32768, 32767));
}

int16_t Saturate16(int32_t value) {
    return static_cast<int16_t>(std::clamp<int32_t>(value, -32768, 32767));
}

SlidingWindow::SlidingWindow(int history)
    : history_(history), position_(history), values_(static_cast<size_t>(kWindow + history), 0) {}

void SlidingWindow::Restart(const int16_t* last) {
    std::copy(last, last + history_, values_.begin());
    position_ = history_;
}

inline void SlidingWindow::Advance() {
    if (++position_ == history_ + kWindow) {
        std::memmove(values_.data(), values_.data() + kWindow,
                     sizeof(int16_t) * static_cast<size_t>(history_));
        position_ = history_;
    }
}

void SlidingWindow::Flush() {
    std::fill(values_.begin(), values_.begin() + history_ + 1, int16_t{0});
    position_ = history_;
}

bool SignLmsFilter::IsValid(int order, int shift) {
    return order >= 16 && order % 16 == 0 && order <= 4096 && shift >= 1 && shift <= 31;
}

bool SignLmsFilter::UseKernels(Kernels kernels) {
    switch (kernels) {
        case Kernels::Plain:
            kernels_ = &kPlainKernels;
            return true;
        case Kernels::Sse2:
#if defined(__SSE2__)
            kernels_ = &kSse2Kernels;
            return true;
#else
            return false;
#endif
        case Kernels::Avx2:
#if defined(APE_HAVE_AVX2_KERNELS)
            if (!__builtin_cpu_supports("avx2")) return false;
            kernels_ = &kAvx2Kernels;
            return true;
#else
            return false;
#endif
    }
    return false;
}

SignLmsFilter::SignLmsFilter(int order, int shift, int version)
    : order_(order),
      shift_(shift),
      version_(version),
      kernels_(HasMmx() ? VectorKernels() : &kPlainKernels),
      weights_(static_cast<size_t>(order), 0),
      input_(order),
      delta_(order) {}

void SignLmsFilter::Flush() {
    std::fill(weights_.begin(), weights_.end(), int16_t{0});
    input_.Flush();
    delta_.Flush();
    average_ = 0;
    nextDot_ = 0;
}

inline int32_t SignLmsFilter::Rounded(uint32_t dot) const {
    // The dot product wraps at 32 bits; the rounding term is added without wrapping, so a
    // dot product just below 2^31 rounds to a large positive prediction.
    return static_cast<int32_t>((int64_t{static_cast<int32_t>(dot)} + (int64_t{1} << (shift_ - 1))) >>
                                shift_);
}

inline int16_t SignLmsFilter::NextDelta(int32_t value, bool newRule) {
    if (!newRule) return static_cast<int16_t>(value == 0 ? 0 : (value < 0 ? 4 : -4));
    // 32-bit arithmetic throughout, as the format defines it: for huge values the products
    // wrap, and |-2^31| stays negative.
    const int32_t a = value < 0 ? ApeSub(0, value) : value;
    // The larger step overrides the smaller, as selections rather than branches, which
    // the processor could not predict.
    int16_t d = a > 0 ? 8 : 0;
    d = a > ApeMul(average_, 4) / 3 ? 16 : d;
    d = a > ApeMul(average_, 3) ? 32 : d;
    average_ = ApeAdd(average_, ApeSub(a, average_) / 16);
    return static_cast<int16_t>(value < 0 ? d : -d);
}

inline void SignLmsFilter::UpdateDelta(int32_t value, bool newRule) {
    delta_[0] = NextDelta(value, newRule);
    if (newRule) {
        delta_[-1] = static_cast<int16_t>(delta_[-1] >> 1);
        delta_[-2] = static_cast<int16_t>(delta_[-2] >> 1);
    } else {
        delta_[-4] = static_cast<int16_t>(delta_[-4] >> 1);
    }
    delta_[-8] = static_cast<int16_t>(delta_[-8] >> 1);
}

int32_t SignLmsFilter::Encode(int32_t value) {
    input_[0] = Saturate16(value);
    const int32_t residual = ApeSub(value, Rounded(nextDot_));
    // Adapt, and compute the next value's dot product over the inputs it will see
    // (this one included) while the weights are loaded.
    nextDot_ = kernels_->adaptFirst[AdaptSign(residual) + 1](weights_.data(), input_.Current() - order_ + 1,
                                                             delta_.Current() - order_, order_);
    UpdateDelta(value, true);
    input_.Advance();
    delta_.Advance();
    return residual;
}

void SignLmsFilter::DecodeMany(int32_t* values, int64_t count) {
#if defined(APE_HAVE_AVX2_KERNELS)
    if (kernels_ == &kAvx2Kernels) return DecodeManyAvx2(values, count);
#endif
    for (int64_t i = 0; i < count; ++i) values[i] = Decode(values[i]);
}

#if defined(APE_HAVE_AVX2_KERNELS)
// The decoding loop compiled for AVX2 as a whole, so that the kernel is inlined into it
// instead of being called through a pointer for every value.
#define APE_AVX2 __attribute__((target("avx2")))
// Small orders keep their inputs, deltas and weights in registers (kRegs of 16 lanes
// each): loading the window just after the last value was stored into it would wait for
// that store, for every value.
template <int kRegs>
APE_AVX2 static inline void AppendLanes(__m256i (&window)[kRegs], int16_t value) {
    // Lanes move down by one; `value` enters the last lane.
    for (int k = 0; k < kRegs; ++k) {
        const __m256i next = k + 1 < kRegs ? window[k + 1] : _mm256_set1_epi16(value);
        window[k] = _mm256_alignr_epi8(_mm256_permute2x128_si256(window[k], next, 0x21), window[k], 2);
    }
}

template <int kRegs>
APE_AVX2 void SignLmsFilter::DecodeManyInRegisters(int32_t* values, int64_t count) {
    const bool newRule = version_ >= 3980;
    __m256i W[kRegs], X[kRegs], D[kRegs];
    for (int k = 0; k < kRegs; ++k) {
        W[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights_.data() + 16 * k));
        X[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(input_.Current() - order_ + 16 * k));
        D[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(delta_.Current() - order_ + 16 * k));
    }
    // After a step, the deltas one, two and eight values back (four and eight with the old
    // rule) are halved; in the next step's window they sit at these lanes of the last register.
    const __m256i halve = newRule ? _mm256_setr_epi16(0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, -1, -1, 0)
                                  : _mm256_setr_epi16(0, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, -1, 0, 0, 0, 0);
    for (int64_t i = 0; i < count; ++i) {
        const int32_t residual = values[i];
        const __m256i against = _mm256_set1_epi16(static_cast<int16_t>(-Sgn(residual)));
        __m256i acc = _mm256_setzero_si256();
        for (int k = 0; k < kRegs; ++k) {
            acc = _mm256_add_epi32(acc, _mm256_madd_epi16(W[k], X[k]));
            W[k] = _mm256_add_epi16(W[k], _mm256_sign_epi16(D[k], against));
        }
        __m128i v = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
        const int32_t value = ApeAdd(residual, Rounded(static_cast<uint32_t>(_mm_cvtsi128_si32(v))));
        AppendLanes(X, Saturate16Inline(value));
        AppendLanes(D, NextDelta(value, newRule));
        D[kRegs - 1] = _mm256_blendv_epi8(D[kRegs - 1], _mm256_srai_epi16(D[kRegs - 1], 1), halve);
        values[i] = value;
    }
    alignas(32) int16_t last[16 * kRegs];
    for (int k = 0; k < kRegs; ++k) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(weights_.data() + 16 * k), W[k]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(last + 16 * k), X[k]);
    }
    input_.Restart(last);
    for (int k = 0; k < kRegs; ++k) _mm256_store_si256(reinterpret_cast<__m256i*>(last + 16 * k), D[k]);
    delta_.Restart(last);
}

APE_AVX2 void SignLmsFilter::DecodeManyAvx2(int32_t* values, int64_t count) {
    if (order_ == 16) return DecodeManyInRegisters<1>(values, count);
    if (order_ == 32) return DecodeManyInRegisters<2>(values, count);
    if (order_ == 64) return DecodeManyInRegisters<4>(values, count);
    const bool newRule = version_ >= 3980;
    const int order = order_;
    int16_t* w = weights_.data();
    for (int64_t i = 0; i < count; ++i) {
        const int32_t residual = values[i];
        const int16_t* x = input_.Current() - order;
        const int16_t* d = delta_.Current() - order;
        // Without a branch on the residual's sign (which a processor cannot predict): the
        // deltas take the sign against the residual's, and vanish for a zero one.
        const __m256i against = _mm256_set1_epi16(static_cast<int16_t>(-Sgn(residual)));
        auto step = [&](int j, __m256i& acc) APE_AVX2 {
            const __m256i wv = _mm256_load_si256(reinterpret_cast<const __m256i*>(w + j));
            const __m256i xv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + j));
            __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + j));
            acc = _mm256_add_epi32(acc, _mm256_madd_epi16(wv, xv));
            dv = _mm256_sign_epi16(dv, against);
            _mm256_store_si256(reinterpret_cast<__m256i*>(w + j), _mm256_add_epi16(wv, dv));
        };
        // Two sums, so that each addition waits for the one two steps back only.
        __m256i acc0 = _mm256_setzero_si256(), acc1 = _mm256_setzero_si256();
        int j = 0;
        for (; j + 32 <= order; j += 32) {
            step(j, acc0);
            step(j + 16, acc1);
        }
        if (j < order) step(j, acc0);
        const __m256i acc = _mm256_add_epi32(acc0, acc1);
        __m128i v = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
        const int32_t value = ApeAdd(residual, Rounded(static_cast<uint32_t>(_mm_cvtsi128_si32(v))));
        input_[0] = Saturate16Inline(value);
        UpdateDelta(value, newRule);
        input_.Advance();
        delta_.Advance();
        values[i] = value;
    }
}
#undef APE_AVX2
#endif

int32_t SignLmsFilter::Decode(int32_t residual) {
    const uint32_t dot = kernels_->dotFirst[AdaptSign(residual) + 1](
        weights_.data(), input_.Current() - order_, delta_.Current() - order_, order_);
    const int32_t value = ApeAdd(residual, Rounded(dot));
    input_[0] = Saturate16(value);
    UpdateDelta(value, version_ >= 3980);
    input_.Advance();
    delta_.Advance();
    return value;
}

bool IsApeCompressionLevel(int32_t level) {
    return level == 1000 || level == 2000 || level == 3000 || level == 4000 || level == 5000;
}

std::vector<ApeFilterSpec> ApeFiltersOfLevel(int32_t level) {
    switch (level) {
        case 2000:
            return {{16, 11}};
        case 3000:
            return {{64, 11}};
        case 4000:
            return {{256, 13}, {32, 10}};
        case 5000:
            return {{1280, 15}, {256, 13}, {16, 11}};
        default:
            return {};
    }
}

namespace {

using FilterChain = std::vector<std::unique_ptr<SignLmsFilter>>;

FilterChain MakeFilters(int32_t level, int32_t version) {
    FilterChain chain;
    for (const ApeFilterSpec& f : ApeFiltersOfLevel(level))
        chain.push_back(std::make_unique<SignLmsFilter>(f.order, f.shift, version));
    return chain;
}

// The adaptive stage of the current versions: four taps on the channel's own history,
// five on the other channel's first-order-filtered values. The taps are the latest value
// and differences of neighbouring values; each call makes two new ones per side, the
// older ones (and their signs) move one tap on, so they are kept rather than made again.
class AdaptiveStage {
public:
    explicit AdaptiveStage(bool wide) : wide_(wide) {}

    void Flush() {
        a_ = {};
        b_ = {};
        signA_ = {};
        signB_ = {};
        ma_ = {360, 317, -109, 98};
        mb_ = {};
        memA_ = memB_ = 0;
    }

    // The prediction for this call, given the other channel's value; the terms stay for
    // the adaptation.
    int32_t Predict(int32_t other) {
        NextTerms(other);
        return wide_ ? Combine<true>() : Combine<false>();
    }

    // The decoder's form: the residual is known before the prediction, so the adaptation
    // follows it directly on the terms at hand.
    template <bool kWide>
    int32_t PredictAdapt(int32_t other, int32_t residual) {
        NextTerms(other);
        const int32_t prediction = Combine<kWide>();
        Adapt(residual);
        return prediction;
    }

    // The decoder's step: the channel's output value for a residual.
    template <bool kWide>
    int32_t Decode(int32_t residual, int32_t other) {
        const int32_t at = ApeAdd(residual, PredictAdapt<kWide>(other, residual));
        Push(at);
        memA_ = ApeAdd(at, Decay(memA_));
        return memA_;
    }

    bool Wide() const { return wide_; }

#if defined(APE_HAVE_AVX2_KERNELS)
    // Decode of both channels (or one, `x` null, its other channel 0) with the terms,
    // signs and coefficients in vector registers; the 32-bit arithmetic only.
    static int32_t DecodeRunAvx2(AdaptiveStage& y, AdaptiveStage* x, int32_t* ys, int32_t* xs, int64_t count,
                                 int32_t last);
#endif

    // Coefficients grow by the sign of their term after a positive residual, shrink after a
    // negative one; without a branch on the residual's sign, which no processor predicts.
    void Adapt(int32_t residual) {
        const int32_t dir = Sgn(residual);
        for (int i = 0; i < 4; ++i) ma_[i] = ApeAdd(ma_[i], dir * signA_[i]);
        for (int i = 0; i < 5; ++i) mb_[i] = ApeAdd(mb_[i], dir * signB_[i]);
    }

    // The channel's new stage value: the next call's own-history terms.
    void Push(int32_t at) {
        const int32_t d = ApeSub(at, a_[0]);
        a_ = {at, d, a_[1], a_[2]};
        signA_ = {Sgn(at), Sgn(d), signA_[1], signA_[2]};
    }

    int32_t memA_ = 0;  // first-order memory of the own channel

private:
    // This call's terms of the other channel (its first-order-filtered value and the
    // differences of the last ones); the own channel's terms were made by Push.
    void NextTerms(int32_t other) {
        const int32_t bt = ApeSub(other, Decay(memB_));
        memB_ = other;
        const int32_t d = ApeSub(bt, b_[0]);
        b_ = {bt, d, b_[1], b_[2], b_[3]};
        signB_ = {Sgn(bt), Sgn(d), signB_[1], signB_[2], signB_[3]};
    }
    // Written out term by term: the values stay in registers.
    template <bool kWide>
    int32_t Combine() const {
        if (kWide) {
            const int64_t predA = int64_t{a_[0]} * ma_[0] + int64_t{a_[1]} * ma_[1] +
                                  int64_t{a_[2]} * ma_[2] + int64_t{a_[3]} * ma_[3];
            const int64_t predB = int64_t{b_[0]} * mb_[0] + int64_t{b_[1]} * mb_[1] +
                                  int64_t{b_[2]} * mb_[2] + int64_t{b_[3]} * mb_[3] + int64_t{b_[4]} * mb_[4];
            return static_cast<int32_t>((predA + (predB >> 1)) >> 10);
        }
        const uint32_t predA = uint32_t(a_[0]) * uint32_t(ma_[0]) + uint32_t(a_[1]) * uint32_t(ma_[1]) +
                               uint32_t(a_[2]) * uint32_t(ma_[2]) + uint32_t(a_[3]) * uint32_t(ma_[3]);
        const uint32_t predB = uint32_t(b_[0]) * uint32_t(mb_[0]) + uint32_t(b_[1]) * uint32_t(mb_[1]) +
                               uint32_t(b_[2]) * uint32_t(mb_[2]) + uint32_t(b_[3]) * uint32_t(mb_[3]) +
                               uint32_t(b_[4]) * uint32_t(mb_[4]);
        return ApeAdd(static_cast<int32_t>(predA), static_cast<int32_t>(predB) >> 1) >> 10;
    }

    // Terms of the own channel: its last stage value, then the differences of its last
    // values, newest first; of the other channel the same, one difference more.
    std::array<int32_t, 4> a_{};
    std::array<int32_t, 5> b_{};
    std::array<int32_t, 4> signA_{};  // their signs
    std::array<int32_t, 5> signB_{};
    std::array<int32_t, 4> ma_{};
    std::array<int32_t, 5> mb_{};
    int32_t memB_ = 0;
    bool wide_;
};

#if defined(APE_HAVE_AVX2_KERNELS)
namespace {

// One channel's stage in registers: the own terms (A), the other channel's first four
// terms (B) with their signs and coefficients as four lanes each, and the fifth B term,
// its sign and coefficient beside them.
struct StageLanes {
    __m128i a, signA, ma, b, signB, mb;
    int32_t b4, signB4, mb4, memA, memB;
};

#define APE_AVX2 __attribute__((target("avx2")))

APE_AVX2 inline __m128i Load4(const int32_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

APE_AVX2 inline void Store4(int32_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// {v, v - t0, t1, t2} from the terms t: the newest value and difference enter, the
// oldest term leaves.
APE_AVX2 inline __m128i EnterTerm(__m128i t, int32_t v) {
    const __m128i moved = _mm_sign_epi32(_mm_slli_si128(t, 4), _mm_setr_epi32(1, -1, 1, 1));
    return _mm_add_epi32(moved, _mm_and_si128(_mm_set1_epi32(v), _mm_setr_epi32(-1, -1, 0, 0)));
}

APE_AVX2 inline int32_t StepLanes(StageLanes& s, int32_t residual, int32_t other) {
    const __m128i ones = _mm_set1_epi32(1);
    // Everything but the other channel's newest value is known before it comes: the
    // prediction is that value times the sum of its two coefficients (it enters as a term
    // and as a difference) plus the rest, so that the chain from one channel's value to
    // the other's holds one product and a few additions.
    const __m128i moved = _mm_sign_epi32(_mm_slli_si128(s.b, 4), _mm_setr_epi32(1, -1, 1, 1));
    const int32_t b4 = _mm_extract_epi32(s.b, 3);
    const int32_t signB4 = _mm_extract_epi32(s.signB, 3);
    __m128i sums = _mm_hadd_epi32(_mm_mullo_epi32(s.a, s.ma), _mm_mullo_epi32(moved, s.mb));
    sums = _mm_hadd_epi32(sums, sums);
    const int32_t predA = _mm_cvtsi128_si32(sums);
    const int32_t restB = ApeAdd(_mm_extract_epi32(sums, 1), ApeMul(b4, s.mb4));
    const int32_t newB = ApeAdd(_mm_cvtsi128_si32(s.mb), _mm_extract_epi32(s.mb, 1));
    const int32_t bt = ApeSub(other, Decay(s.memB));
    const int32_t predB = ApeAdd(restB, ApeMul(bt, newB));
    const int32_t at = ApeAdd(residual, ApeAdd(predA, predB >> 1) >> 10);
    // The terms move on; the coefficients move by the signs of their terms times the
    // residual's sign.
    s.memB = other;
    s.b = _mm_add_epi32(moved, _mm_and_si128(_mm_set1_epi32(bt), _mm_setr_epi32(-1, -1, 0, 0)));
    s.signB = _mm_sign_epi32(ones, s.b);
    s.b4 = b4;
    s.signB4 = signB4;
    const __m128i r = _mm_set1_epi32(residual);
    s.ma = _mm_add_epi32(s.ma, _mm_sign_epi32(s.signA, r));
    s.mb = _mm_add_epi32(s.mb, _mm_sign_epi32(s.signB, r));
    s.mb4 = ApeAdd(s.mb4, Sgn(residual) * signB4);
    s.a = EnterTerm(s.a, at);
    s.signA = _mm_sign_epi32(ones, s.a);
    s.memA = ApeAdd(at, Decay(s.memA));
    return s.memA;
}

}  // namespace

APE_AVX2 int32_t AdaptiveStage::DecodeRunAvx2(AdaptiveStage& y, AdaptiveStage* x, int32_t* ys, int32_t* xs,
                                              int64_t count, int32_t last) {
    auto load = [](const AdaptiveStage& st) {
        return StageLanes{Load4(st.a_.data()),
                          Load4(st.signA_.data()),
                          Load4(st.ma_.data()),
                          Load4(st.b_.data()),
                          Load4(st.signB_.data()),
                          Load4(st.mb_.data()),
                          st.b_[4],
                          st.signB_[4],
                          st.mb_[4],
                          st.memA_,
                          st.memB_};
    };
    auto store = [](const StageLanes& l, AdaptiveStage& st) {
        Store4(st.a_.data(), l.a);
        Store4(st.signA_.data(), l.signA);
        Store4(st.ma_.data(), l.ma);
        Store4(st.b_.data(), l.b);
        Store4(st.signB_.data(), l.signB);
        Store4(st.mb_.data(), l.mb);
        st.b_[4] = l.b4;
        st.signB_[4] = l.signB4;
        st.mb_[4] = l.mb4;
        st.memA_ = l.memA;
        st.memB_ = l.memB;
    };
    StageLanes ly = load(y);
    if (x) {
        StageLanes lx = load(*x);
        for (int64_t i = 0; i < count; ++i) {
            ys[i] = StepLanes(ly, ys[i], last);
            last = xs[i] = StepLanes(lx, xs[i], ys[i]);
        }
        store(lx, *x);
    } else {
        for (int64_t i = 0; i < count; ++i) ys[i] = StepLanes(ly, ys[i], 0);
    }
    store(ly, y);
    return last;
}
#undef APE_AVX2
#endif

// The current versions' stage and filters; the encoder runs them forward, the decoder back.
class StagePredictor : public IApePredictor {
public:
    StagePredictor(bool wide, FilterChain filters) : stage_(wide), filters_(std::move(filters)) {}

    void Flush() override {
        stage_.Flush();
        for (auto& f : filters_) f->Flush();
    }

protected:
    AdaptiveStage stage_;
    FilterChain filters_;
};

class EncodePredictor final : public StagePredictor {
public:
    EncodePredictor(int32_t level, bool wide) : StagePredictor(wide, MakeFilters(level, 3990)) { Flush(); }

    int32_t Process(int32_t value, int32_t other) override {
        const int32_t at = ApeSub(value, Decay(stage_.memA_));
        stage_.memA_ = value;
        int32_t e = ApeSub(at, stage_.Predict(other));
        stage_.Adapt(e);
        stage_.Push(at);
        for (auto& f : filters_) e = f->Encode(e);
        return e;
    }
};

class DecodePredictor final : public StagePredictor {
public:
    // Level 5000 files of every version use the newer delta rule in all three filters.
    DecodePredictor(int32_t level, int32_t version, bool wide)
        : StagePredictor(wide, MakeFilters(level, level == 5000 ? 3990 : version)) {
        Flush();
    }

    int32_t Process(int32_t residual, int32_t other) override {
        for (auto f = filters_.rbegin(); f != filters_.rend(); ++f) residual = (*f)->Decode(residual);
        return DecodeStage(residual, other);
    }

    void DecodeFilters(int32_t* values, int64_t count) override {
        for (auto f = filters_.rbegin(); f != filters_.rend(); ++f) (*f)->DecodeMany(values, count);
    }

    int32_t DecodeStage(int32_t residual, int32_t other) override {
        return stage_.Wide() ? stage_.Decode<true>(residual, other) : stage_.Decode<false>(residual, other);
    }

    void DecodeStages(int32_t* values, int64_t count) override {
#if defined(APE_HAVE_AVX2_KERNELS)
        if (!stage_.Wide() && g_stageLanes) {
            AdaptiveStage::DecodeRunAvx2(stage_, nullptr, values, nullptr, count, 0);
            return;
        }
#endif
        if (stage_.Wide())
            DecodeRun<true>(values, count);
        else
            DecodeRun<false>(values, count);
    }

    AdaptiveStage& StageState() {
        return stage_;
    }

private:
    // On a copy of the stage: the compiler keeps its values in registers instead of storing
    // them after every value, which it must do for members, since the output could alias them.
    template <bool kWide>
    void DecodeRun(int32_t* values, int64_t count) {
        AdaptiveStage stage = stage_;
        for (int64_t i = 0; i < count; ++i) values[i] = stage.Decode<kWide>(values[i], 0);
        stage_ = stage;
    }
};

// Files of versions 3930 to 3949: four taps on the own history only, and a zero history
// term counts as positive when the coefficients adapt.
class DecodePredictor3930 final : public IApePredictor {
public:
    DecodePredictor3930(int32_t level, int32_t version) : filters_(MakeFilters(level, version)) { Flush(); }

    int32_t Process(int32_t residual, int32_t other) override {
        for (auto f = filters_.rbegin(); f != filters_.rend(); ++f) residual = (*f)->Decode(residual);
        return DecodeStage(residual, other);
    }

    void DecodeFilters(int32_t* values, int64_t count) override {
        for (auto f = filters_.rbegin(); f != filters_.rend(); ++f) (*f)->DecodeMany(values, count);
    }

    int32_t DecodeStage(int32_t residual, int32_t) override {
        const std::array<int32_t, 4> p = {x_[0], ApeSub(x_[0], x_[1]), ApeSub(x_[1], x_[2]),
                                          ApeSub(x_[2], x_[3])};
        int32_t pred = 0;
        for (int i = 0; i < 4; ++i) pred = ApeAdd(pred, ApeMul(p[i], m_[i]));
        const int32_t xt = ApeAdd(residual, pred >> 9);
        if (residual != 0) {
            const int32_t dir = residual > 0 ? -1 : 1;
            for (int i = 0; i < 4; ++i) m_[i] = ApeAdd(m_[i], dir * (p[i] < 0 ? 1 : -1));
        }
        x_ = {xt, x_[0], x_[1], x_[2]};
        mem_ = ApeAdd(xt, Decay(mem_));
        return mem_;
    }

    void Flush() override {
        x_ = {};
        m_ = {360, 317, -109, 98};
        mem_ = 0;
        for (auto& f : filters_) f->Flush();
    }

private:
    std::array<int32_t, 4> x_{};
    std::array<int32_t, 4> m_{};
    int32_t mem_ = 0;
    FilterChain filters_;
};

}  // namespace

bool ApeUseStageLanes(bool on) {
#if defined(APE_HAVE_AVX2_KERNELS)
    if (on && !__builtin_cpu_supports("avx2")) return false;
    g_stageLanes = on;
    return true;
#else
    return !on;
#endif
}

bool ApeUsesWidePrediction(int32_t level, int32_t bitsPerSample, int32_t channels) {
    return level == 5000 && bitsPerSample == 24 && channels == 2;
}

namespace {

// Both channels' stages on copies (see DecodeRun), taking turns.
template <bool kWide>
int32_t DecodeStereoRun(AdaptiveStage& y, AdaptiveStage& x, int32_t* ys, int32_t* xs, int64_t count,
                        int32_t last) {
    AdaptiveStage sy = y, sx = x;
    for (int64_t i = 0; i < count; ++i) {
        ys[i] = sy.Decode<kWide>(ys[i], last);
        last = xs[i] = sx.Decode<kWide>(xs[i], ys[i]);
    }
    y = sy;
    x = sx;
    return last;
}

}  // namespace

void ApeDecodeStereoStages(IApePredictor& y, IApePredictor& x, int32_t* ys, int32_t* xs, int64_t count,
                           int32_t* lastX) {
    auto* dy = dynamic_cast<DecodePredictor*>(&y);
    auto* dx = dynamic_cast<DecodePredictor*>(&x);
#if defined(APE_HAVE_AVX2_KERNELS)
    if (dy && dx && !dy->StageState().Wide() && !dx->StageState().Wide() && g_stageLanes) {
        *lastX = AdaptiveStage::DecodeRunAvx2(dy->StageState(), &dx->StageState(), ys, xs, count, *lastX);
        return;
    }
#endif
    if (dy && dx && dy->StageState().Wide() == dx->StageState().Wide()) {
        *lastX = dy->StageState().Wide()
                     ? DecodeStereoRun<true>(dy->StageState(), dx->StageState(), ys, xs, count, *lastX)
                     : DecodeStereoRun<false>(dy->StageState(), dx->StageState(), ys, xs, count, *lastX);
        return;
    }
    int32_t last = *lastX;
    for (int64_t i = 0; i < count; ++i) {
        ys[i] = y.DecodeStage(ys[i], last);
        last = xs[i] = x.DecodeStage(xs[i], ys[i]);
    }
    *lastX = last;
}

std::unique_ptr<IApePredictor> CreateApeEncodePredictor(int32_t level, bool wide) {
    if (!IsApeCompressionLevel(level)) return nullptr;
    return std::make_unique<EncodePredictor>(level, wide);
}

std::unique_ptr<IApePredictor> CreateApeDecodePredictor(int32_t level, int32_t version, bool wide) {
    if (!IsApeCompressionLevel(level)) return nullptr;
    if (version < 3950) {
        if (version < 3930 || level == 5000) return nullptr;
        return std::make_unique<DecodePredictor3930>(level, version);
    }
    return std::make_unique<DecodePredictor>(level, version, wide);
}
