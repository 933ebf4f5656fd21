#include "engine/sinc_resampler.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <tuple>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Taps of a phase are padded to a multiple of this, so that the dot product runs in whole vectors.
constexpr int kLanes = 16;
// Largest exact table (floats); beyond it the kernel interpolates between the phases of a finer table.
constexpr int64_t kMaxExactTable = int64_t{1} << 20;
// History frames kept before compacting the buffers.
constexpr int64_t kCompactAt = 8192;

double BesselI0(double x) {
    const double q = x * x / 4.0;
    double term = 1.0, sum = 1.0;
    for (int k = 1; k < 500; ++k) {
        term *= q / (static_cast<double>(k) * k);
        sum += term;
        if (term < sum * 1e-21) break;
    }
    return sum;
}

// The dot products of the inner loop. Coefficient rows and history are contiguous floats, n is a
// multiple of kLanes. Each lane keeps its own partial sum and the lanes are reduced in a fixed order, so
// a result depends only on the values, never on where the history lies in memory or how the input was
// split into blocks. The AVX2/FMA variants are chosen once, at run time, on processors that have them.
typedef float V4 __attribute__((vector_size(16)));

inline V4 Load4(const float* p) {
    V4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Lane k of the 16 partial sums is a[k / 4][k % 4]; the reduction order matches the AVX2 variant's.
inline float Reduce16(V4 a, V4 b, V4 c, V4 d) {
    const V4 lo = a + c, hi = b + d;  // lanes 0-3 + 8-11, lanes 4-7 + 12-15
    const V4 s = lo + hi;
    return (s[0] + s[2]) + (s[1] + s[3]);
}

float Dot1Generic(const float* c, const float* x, int n) {
    V4 a = {}, b = {}, e = {}, d = {};
    for (int i = 0; i < n; i += kLanes) {
        a += Load4(c + i) * Load4(x + i);
        b += Load4(c + i + 4) * Load4(x + i + 4);
        e += Load4(c + i + 8) * Load4(x + i + 8);
        d += Load4(c + i + 12) * Load4(x + i + 12);
    }
    return Reduce16(a, b, e, d);
}

void Dot2Generic(const float* c, const float* x0, const float* x1, int n, float* r) {
    V4 a0 = {}, b0 = {}, e0 = {}, d0 = {}, a1 = {}, b1 = {}, e1 = {}, d1 = {};
    for (int i = 0; i < n; i += kLanes) {
        const V4 ca = Load4(c + i), cb = Load4(c + i + 4), ce = Load4(c + i + 8), cd = Load4(c + i + 12);
        a0 += ca * Load4(x0 + i);
        b0 += cb * Load4(x0 + i + 4);
        e0 += ce * Load4(x0 + i + 8);
        d0 += cd * Load4(x0 + i + 12);
        a1 += ca * Load4(x1 + i);
        b1 += cb * Load4(x1 + i + 4);
        e1 += ce * Load4(x1 + i + 8);
        d1 += cd * Load4(x1 + i + 12);
    }
    r[0] = Reduce16(a0, b0, e0, d0);
    r[1] = Reduce16(a1, b1, e1, d1);
}

// One channel against two coefficient rows (the neighbouring phases of an interpolated table).
void DotPairGeneric(const float* c0, const float* c1, const float* x, int n, float* r) {
    V4 a0 = {}, b0 = {}, e0 = {}, d0 = {}, a1 = {}, b1 = {}, e1 = {}, d1 = {};
    for (int i = 0; i < n; i += kLanes) {
        const V4 xa = Load4(x + i), xb = Load4(x + i + 4), xe = Load4(x + i + 8), xd = Load4(x + i + 12);
        a0 += Load4(c0 + i) * xa;
        b0 += Load4(c0 + i + 4) * xb;
        e0 += Load4(c0 + i + 8) * xe;
        d0 += Load4(c0 + i + 12) * xd;
        a1 += Load4(c1 + i) * xa;
        b1 += Load4(c1 + i + 4) * xb;
        e1 += Load4(c1 + i + 8) * xe;
        d1 += Load4(c1 + i + 12) * xd;
    }
    r[0] = Reduce16(a0, b0, e0, d0);
    r[1] = Reduce16(a1, b1, e1, d1);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define QUILLET_HAVE_AVX2_KERNELS 1

__attribute__((target("avx2,fma"))) inline float Reduce16Avx(__m256 a, __m256 b) {
    const __m256 t = _mm256_add_ps(a, b);
    const __m128 s = _mm_add_ps(_mm256_castps256_ps128(t), _mm256_extractf128_ps(t, 1));
    float v[4];
    _mm_storeu_ps(v, s);
    return (v[0] + v[2]) + (v[1] + v[3]);
}

__attribute__((target("avx2,fma"))) float Dot1Avx2(const float* c, const float* x, int n) {
    __m256 a = _mm256_setzero_ps(), b = _mm256_setzero_ps();
    for (int i = 0; i < n; i += kLanes) {
        a = _mm256_fmadd_ps(_mm256_loadu_ps(c + i), _mm256_loadu_ps(x + i), a);
        b = _mm256_fmadd_ps(_mm256_loadu_ps(c + i + 8), _mm256_loadu_ps(x + i + 8), b);
    }
    return Reduce16Avx(a, b);
}

__attribute__((target("avx2,fma"))) void Dot2Avx2(const float* c, const float* x0, const float* x1, int n,
                                                  float* r) {
    __m256 a0 = _mm256_setzero_ps(), b0 = a0, a1 = a0, b1 = a0;
    for (int i = 0; i < n; i += kLanes) {
        const __m256 ca = _mm256_loadu_ps(c + i), cb = _mm256_loadu_ps(c + i + 8);
        a0 = _mm256_fmadd_ps(ca, _mm256_loadu_ps(x0 + i), a0);
        b0 = _mm256_fmadd_ps(cb, _mm256_loadu_ps(x0 + i + 8), b0);
        a1 = _mm256_fmadd_ps(ca, _mm256_loadu_ps(x1 + i), a1);
        b1 = _mm256_fmadd_ps(cb, _mm256_loadu_ps(x1 + i + 8), b1);
    }
    r[0] = Reduce16Avx(a0, b0);
    r[1] = Reduce16Avx(a1, b1);
}

__attribute__((target("avx2,fma"))) void DotPairAvx2(const float* c0, const float* c1, const float* x, int n,
                                                     float* r) {
    __m256 a0 = _mm256_setzero_ps(), b0 = a0, a1 = a0, b1 = a0;
    for (int i = 0; i < n; i += kLanes) {
        const __m256 xa = _mm256_loadu_ps(x + i), xb = _mm256_loadu_ps(x + i + 8);
        a0 = _mm256_fmadd_ps(_mm256_loadu_ps(c0 + i), xa, a0);
        b0 = _mm256_fmadd_ps(_mm256_loadu_ps(c0 + i + 8), xb, b0);
        a1 = _mm256_fmadd_ps(_mm256_loadu_ps(c1 + i), xa, a1);
        b1 = _mm256_fmadd_ps(_mm256_loadu_ps(c1 + i + 8), xb, b1);
    }
    r[0] = Reduce16Avx(a0, b0);
    r[1] = Reduce16Avx(a1, b1);
}
#endif

struct Kernels {
    float (*dot1)(const float*, const float*, int);
    void (*dot2)(const float*, const float*, const float*, int, float*);
    void (*dot_pair)(const float*, const float*, const float*, int, float*);
};

constexpr Kernels kGenericKernels{Dot1Generic, Dot2Generic, DotPairGeneric};
#ifdef QUILLET_HAVE_AVX2_KERNELS
constexpr Kernels kAvx2Kernels{Dot1Avx2, Dot2Avx2, DotPairAvx2};
#endif

std::atomic<bool> g_allow_vector_extensions{true};

const Kernels& PickKernels() {
#ifdef QUILLET_HAVE_AVX2_KERNELS
    static const bool have_avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (have_avx2 && g_allow_vector_extensions.load(std::memory_order_relaxed)) return kAvx2Kernels;
#endif
    return kGenericKernels;
}

}  // namespace

SincResampler::SincResampler(uint32_t in_rate, uint32_t out_rate, int channels)
    : SincResampler(in_rate, out_rate, channels, Design{}) {}

SincResampler::SincResampler(uint32_t in_rate, uint32_t out_rate, int channels, const Design& design) {
    if (in_rate == 0 || out_rate == 0 || channels < 1)
        throw std::invalid_argument("SincResampler: bad format");
    const int64_t g = std::gcd(int64_t{in_rate}, int64_t{out_rate});
    l_ = out_rate / g;
    m_ = in_rate / g;
    channels_ = channels;
    history_.resize(channels);
    table_ = GetTable(l_, m_, design);
    half_ = table_->half;
    lead_ = table_->half - 1 + (table_->stride - table_->taps);
    Reset();
}

std::shared_ptr<const SincResampler::Table> SincResampler::GetTable(int64_t l, int64_t m,
                                                                    const Design& design) {
    using Key = std::tuple<int64_t, int64_t, double, double, double>;
    static std::mutex lock;
    static std::map<Key, std::weak_ptr<const Table>> cache;
    const Key key{l, m, design.passband, design.stopband, design.attenuation};
    std::lock_guard guard(lock);
    if (auto found = cache.find(key); found != cache.end()) {
        if (auto table = found->second.lock()) return table;
    }
    std::erase_if(cache, [](const auto& entry) { return entry.second.expired(); });
    std::shared_ptr<const Table> table = BuildTable(l, m, design);
    cache[key] = table;
    return table;
}

std::shared_ptr<const SincResampler::Table> SincResampler::BuildTable(int64_t l, int64_t m,
                                                                      const Design& design) {
    auto table = std::make_shared<Table>();
    // Frequencies in cycles per input frame; the lower Nyquist frequency is 0.5 * min(1, L/M).
    const double nyquist = 0.5 * std::min(1.0, static_cast<double>(l) / static_cast<double>(m));
    const double pass = design.passband * nyquist;
    const double stop = design.stopband * nyquist;
    const double cutoff = 0.5 * (pass + stop);
    const double a = design.attenuation;
    const double beta = a > 50    ? 0.1102 * (a - 8.7)
                        : a >= 21 ? 0.5842 * std::pow(a - 21, 0.4) + 0.07886 * (a - 21)
                                  : 0;
    // Kaiser's length estimate, in input frames; the window spans [-half, half].
    const double length = (a - 7.95) / (2.285 * 2.0 * M_PI * (stop - pass));
    const int half = std::max(1, static_cast<int>(std::ceil(length / 2.0)));
    const int taps = 2 * half;
    const int stride = (taps + kLanes - 1) / kLanes * kLanes;
    const int pad = stride - taps;

    int64_t steps;  // the table's phase step is 1/steps of an input frame
    bool interpolated = false;
    int64_t phases;
    if (l * stride <= kMaxExactTable) {
        steps = l;
        phases = l;
    } else {
        // Linear interpolation between phases errs by at most |g''| / (8 P^2); for the windowed sinc
        // |g''| <= (2 pi fc)^2 times its peak, so P is chosen to keep that well under the stop band.
        interpolated = true;
        const double tolerance = std::pow(10.0, -a / 20.0);
        const double need = 2.0 * M_PI * cutoff / std::sqrt(8.0 * tolerance);
        int64_t p = 64;
        while (p < need && p < l) p *= 2;
        steps = p;
        phases = p + 1;
    }

    const double w0 = BesselI0(beta);
    std::vector<double> row(taps);
    std::vector<float>& coefficients = table->coefficients;
    coefficients.assign(static_cast<size_t>(phases * stride), 0.0f);
    for (int64_t ph = 0; ph < phases; ++ph) {
        const double frac = static_cast<double>(ph) / static_cast<double>(steps);
        double sum = 0;
        for (int k = 0; k < taps; ++k) {
            // Coefficient k multiplies input frame n - half + 1 + k for an output at time n + frac.
            const double t = static_cast<double>(half - 1 - k) + frac;
            double v = 0;
            const double r = t / half;
            if (std::fabs(r) < 1.0) {
                const double x = 2.0 * cutoff * t;
                const double sinc = x == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
                v = 2.0 * cutoff * sinc * BesselI0(beta * std::sqrt(1.0 - r * r)) / w0;
            }
            row[k] = v;
            sum += v;
        }
        // Every phase has unit gain at DC, so a constant input gives a constant output.
        float* dst = &coefficients[static_cast<size_t>(ph * stride + pad)];
        for (int k = 0; k < taps; ++k) dst[k] = static_cast<float>(row[k] / sum);
    }
    table->taps = taps;
    table->stride = stride;
    table->half = half;
    table->interpolated = interpolated;
    table->phases = phases;
    return table;
}

void SincResampler::AllowVectorExtensions(bool allow) {
    g_allow_vector_extensions = allow;
}

const char* SincResampler::KernelName() {
    return &PickKernels() == &kGenericKernels ? "generic" : "avx2+fma";
}

int64_t SincResampler::OutputLength(int64_t frames, int64_t l, int64_t m) {
    if (frames <= 0) return 0;
    const __int128 num = static_cast<__int128>(frames) * l * 2 + m;
    return static_cast<int64_t>(num / (static_cast<__int128>(m) * 2));
}

void SincResampler::Reset() {
    received_ = 0;
    next_ = 0;
    n_ = 0;
    p_ = 0;
    flushed_ = false;
    // The window of the first outputs reaches before input frame 0: those frames are zeros.
    base_ = -lead_;
    length_ = lead_;
    for (auto& h : history_) h.assign(static_cast<size_t>(lead_), 0.0f);
}

int64_t SincResampler::ReadyBefore(int64_t received) const {
    // Output j needs input up to floor(j*M/L) + half; with R frames received, j < ceil((R-half)*L/M).
    if (received <= half_) return 0;
    const __int128 num = static_cast<__int128>(received - half_) * l_;
    const int64_t ready = static_cast<int64_t>((num + m_ - 1) / m_);
    return std::min(ready, OutputLength(received, l_, m_));
}

int64_t SincResampler::OutputFor(int64_t frames) const {
    if (flushed_ || frames <= 0) return 0;
    return std::max<int64_t>(0, ReadyBefore(received_ + frames) - next_);
}

int SincResampler::Process(const float* const* in, int frames, float* const* out) {
    if (flushed_ || frames <= 0) return 0;
    const int64_t count = OutputFor(frames);
    Append(in, frames, 0);
    received_ += frames;
    const int written = Produce(count, out);
    Compact();
    return written;
}

int64_t SincResampler::TailFrames() const {
    if (flushed_) return 0;
    return OutputLength(received_, l_, m_) - next_;
}

int SincResampler::Flush(float* const* out) {
    if (flushed_) return 0;
    const int64_t count = TailFrames();
    if (count > 0) {
        // The last output needs input up to floor((total-1)*M/L) + half; what the stream lacks is zeros.
        const int64_t last = next_ + count - 1;
        const int64_t need = static_cast<int64_t>(static_cast<__int128>(last) * m_ / l_) + half_ + 1;
        const int64_t have = base_ + length_;
        if (need > have) Append(nullptr, 0, static_cast<int>(need - have));
    }
    const int written = Produce(count, out);
    flushed_ = true;
    return written;
}

void SincResampler::Append(const float* const* in, int frames, int zeros) {
    for (int c = 0; c < channels_; ++c) {
        auto& h = history_[c];
        h.resize(static_cast<size_t>(length_ + frames + zeros), 0.0f);
        if (frames > 0) std::memcpy(h.data() + length_, in[c], sizeof(float) * static_cast<size_t>(frames));
    }
    length_ += frames + zeros;
}

void SincResampler::Compact() {
    // First frame the next output reads (its padding taps included).
    const int64_t first = n_ - lead_;
    const int64_t drop = first - base_;
    if (drop < kCompactAt || drop < length_ / 2) return;
    for (auto& h : history_) {
        std::memmove(h.data(), h.data() + drop, sizeof(float) * static_cast<size_t>(length_ - drop));
        h.resize(static_cast<size_t>(length_ - drop));
    }
    base_ += drop;
    length_ -= drop;
}

int SincResampler::Produce(int64_t count, float* const* out) {
    const Kernels& kernels = PickKernels();
    const int64_t step_n = m_ / l_;
    const int64_t step_p = m_ % l_;
    const Table& t = *table_;
    const int stride = t.stride;
    const int64_t steps = t.phases - 1;
    float r[2];
    for (int64_t k = 0; k < count; ++k) {
        const int64_t offset = n_ - lead_ - base_;
        if (!t.interpolated) {
            const float* coef = &t.coefficients[static_cast<size_t>(p_ * stride)];
            int c = 0;
            for (; c + 1 < channels_; c += 2) {
                kernels.dot2(coef, history_[c].data() + offset, history_[c + 1].data() + offset, stride, r);
                out[c][k] = r[0];
                out[c + 1][k] = r[1];
            }
            if (c < channels_) out[c][k] = kernels.dot1(coef, history_[c].data() + offset, stride);
        } else {
            // Exact time p/L between table phases ph and ph + 1, at fraction f.
            const int64_t pos = p_ * steps;
            const int64_t ph = pos / l_;
            const float f = static_cast<float>(static_cast<double>(pos % l_) / static_cast<double>(l_));
            const float* c0 = &t.coefficients[static_cast<size_t>(ph * stride)];
            for (int c = 0; c < channels_; ++c) {
                kernels.dot_pair(c0, c0 + stride, history_[c].data() + offset, stride, r);
                out[c][k] = (1.0f - f) * r[0] + f * r[1];
            }
        }
        ++next_;
        n_ += step_n;
        p_ += step_p;
        if (p_ >= l_) {
            p_ -= l_;
            ++n_;
        }
    }
    return static_cast<int>(count);
}
