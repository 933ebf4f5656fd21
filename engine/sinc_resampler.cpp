#include "engine/sinc_resampler.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <complex>
#include <cstring>
#include <map>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <tuple>

#include "engine/dsp_kit.h"

namespace {

// Polyphase rows are padded (at the front) to a multiple of this, so the dot products run in vectors.
constexpr int kLanes = 8;
// Largest exact polyphase table (floats); beyond it the stage interpolates between finer phases.
constexpr int64_t kMaxExactTable = int64_t{1} << 20;
// Frames dropped from the front of a buffer at once.
constexpr int64_t kCompactAt = 8192;
// Sizes of the sharp stage's FFT.
constexpr int kMinFft = 1024;
constexpr int kMaxFft = 1 << 18;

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

double KaiserBeta(double a) {
    if (a > 50) return 0.1102 * (a - 8.7);
    if (a >= 21) return 0.5842 * std::pow(a - 21, 0.4) + 0.07886 * (a - 21);
    return 0;
}

// Kaiser's estimate of the taps a transition of `width` (cycles per sample) needs for `a` dB.
double KaiserLength(double a, double width) {
    return (a - 7.95) / (2.285 * 2.0 * M_PI * width) + 1.0;
}

double Sinc(double x) {
    return x == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
}

int BitReverse(int x, int bits) {
    int r = 0;
    for (int i = 0; i < bits; ++i, x >>= 1) r = (r << 1) | (x & 1);
    return r;
}

// The spectrum of a real filter in double precision (iterative radix 2, natural order).
std::vector<std::complex<double>> SpectrumOf(const std::vector<double>& h, int n) {
    std::vector<std::complex<double>> x(static_cast<size_t>(n));
    for (size_t i = 0; i < h.size(); ++i) x[i] = h[i];
    const int bits = std::countr_zero(static_cast<unsigned>(n));
    for (int i = 0; i < n; ++i) {
        const int r = BitReverse(i, bits);
        if (r > i) std::swap(x[i], x[r]);
    }
    for (int len = 2; len <= n; len *= 2) {
        for (int s = 0; s < n; s += len) {
            for (int j = 0; j < len / 2; ++j) {
                const std::complex<double> w = std::polar(1.0, -2.0 * M_PI * j / len);
                const std::complex<double> a = x[s + j], b = x[s + j + len / 2] * w;
                x[s + j] = a + b;
                x[s + j + len / 2] = a - b;
            }
        }
    }
    return x;
}

// The polyphase inner loop. Coefficient rows and history are contiguous floats, n is a multiple of 8.
// Each of 16 lanes keeps its own partial sum and the lanes are reduced in a fixed order, so a result
// depends only on the values, never on where the history lies in memory or how the input was split into
// blocks. The loop is written once on GCC vectors and compiled twice, portable and for AVX2 (chosen at
// run time); both do the same IEEE operations lane by lane, so their results are identical.
typedef float V8 __attribute__((vector_size(32)));

// V8 values only travel between always-inline helpers, which end up inside the two variants.
#pragma GCC diagnostic ignored "-Wpsabi"

[[gnu::always_inline]] inline V8 Load8(const float* p) {
    V8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The sum of the lanes of two partial sums, in a fixed order.
[[gnu::always_inline]] inline float ReduceSum(const V8& s) {
    return ((s[0] + s[4]) + (s[2] + s[6])) + ((s[1] + s[5]) + (s[3] + s[7]));
}

[[gnu::always_inline]] inline float Reduce(const V8& a, const V8& b) {
    return ReduceSum(a + b);
}

[[gnu::always_inline]] inline float Dot1(const float* c, const float* x, int n) {
    V8 a = {}, b = {};
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        a += Load8(c + i) * Load8(x + i);
        b += Load8(c + i + 8) * Load8(x + i + 8);
    }
    if (i < n) a += Load8(c + i) * Load8(x + i);
    return Reduce(a, b);
}

// Two channels against the same coefficients (the coefficient loads are shared), without the reduction:
// each channel's two partial sums added, lane by lane.
[[gnu::always_inline]] inline void Dot2Lanes(const float* c, const float* x0, const float* x1, int n, V8* s0,
                                             V8* s1) {
    V8 a0 = {}, b0 = {}, a1 = {}, b1 = {};
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const V8 ca = Load8(c + i), cb = Load8(c + i + 8);
        a0 += ca * Load8(x0 + i);
        b0 += cb * Load8(x0 + i + 8);
        a1 += ca * Load8(x1 + i);
        b1 += cb * Load8(x1 + i + 8);
    }
    if (i < n) {
        const V8 ca = Load8(c + i);
        a0 += ca * Load8(x0 + i);
        a1 += ca * Load8(x1 + i);
    }
    *s0 = a0 + b0;
    *s1 = a1 + b1;
}

[[gnu::always_inline]] inline void Dot2(const float* c, const float* x0, const float* x1, int n, float* r0,
                                        float* r1) {
    V8 s0, s1;
    Dot2Lanes(c, x0, x1, n, &s0, &s1);
    *r0 = ReduceSum(s0);
    *r1 = ReduceSum(s1);
}

// Pairs of lanes added across two vectors, as the horizontal add of SSE3 does in each half:
// {a0 + a1, a2 + a3, b0 + b1, b2 + b3 | a4 + a5, a6 + a7, b4 + b5, b6 + b7}.
[[gnu::always_inline]] inline V8 PairSums(const V8& a, const V8& b) {
    return __builtin_shufflevector(a, b, 0, 2, 8, 10, 4, 6, 12, 14) +
           __builtin_shufflevector(a, b, 1, 3, 9, 11, 5, 7, 13, 15);
}

// Reduce of eight lane sums at once, each summed in exactly Reduce's order:
// ((s0 + s4) + (s2 + s6)) + ((s1 + s5) + (s3 + s7)).
[[gnu::always_inline]] inline void Reduce8(const V8 (&s)[8], float* out) {
    V8 p[4];
    for (int m = 0; m < 4; ++m) {
        // Two sums' halves added: {t0, t1, t2, t3} of each, ti = si + s(i+4); then ordered t0, t2, t1, t3.
        const V8 t = __builtin_shufflevector(s[2 * m], s[2 * m + 1], 0, 1, 2, 3, 8, 9, 10, 11) +
                     __builtin_shufflevector(s[2 * m], s[2 * m + 1], 4, 5, 6, 7, 12, 13, 14, 15);
        p[m] = __builtin_shufflevector(t, t, 0, 2, 1, 3, 4, 6, 5, 7);
    }
    // {o0, o2, o4, o6 | o1, o3, o5, o7}, each (t0 + t2) + (t1 + t3).
    const V8 f = PairSums(PairSums(p[0], p[1]), PairSums(p[2], p[3]));
    const V8 o = __builtin_shufflevector(f, f, 0, 4, 1, 5, 2, 6, 3, 7);
    std::memcpy(out, &o, sizeof o);
}

// One channel against two coefficient rows (the neighbouring phases of an interpolated table).
[[gnu::always_inline]] inline void DotPair(const float* c0, const float* c1, const float* x, int n, float* r0,
                                           float* r1) {
    V8 a0 = {}, b0 = {}, a1 = {}, b1 = {};
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const V8 xa = Load8(x + i), xb = Load8(x + i + 8);
        a0 += Load8(c0 + i) * xa;
        b0 += Load8(c0 + i + 8) * xb;
        a1 += Load8(c1 + i) * xa;
        b1 += Load8(c1 + i + 8) * xb;
    }
    if (i < n) {
        const V8 xa = Load8(x + i);
        a0 += Load8(c0 + i) * xa;
        a1 += Load8(c1 + i) * xa;
    }
    *r0 = Reduce(a0, b0);
    *r1 = Reduce(a1, b1);
}

// Most channels a converter takes (the planes of a sound block).
constexpr int kMaxRunChannels = 8;

// What one run of the polyphase loop reads and where it stands.
struct PolyphaseRun {
    const float* coefficients;
    int stride;
    bool interpolated;
    int64_t steps;  // table steps per input sample when interpolated
    int64_t lb, stepN, stepP;
    int channels;
    const float* history[kMaxRunChannels];  // history[c][i] is sharp-stage frame base + i
    int64_t base, lead;
    int64_t n, p;  // the next output's frame and phase; advanced by the run
};

[[gnu::always_inline]] inline void Advance(PolyphaseRun& r) {
    r.n += r.stepN;
    r.p += r.stepP;
    if (r.p >= r.lb) {
        r.p -= r.lb;
        ++r.n;
    }
}

// Eight outputs at a time for pairs of channels, their sums reduced together: the same additions in the
// same order as one by one, with a few vector operations in place of a chain of scalar ones for each
// output. kStride: the row length when the compiler is to know it (0: r.stride).
template <int kStride>
[[gnu::always_inline]] inline int64_t PolyphaseEights(PolyphaseRun& r, int64_t count, float* const* out) {
    const int stride = kStride > 0 ? kStride : r.stride;
    int64_t k = 0;
    for (; k + 8 <= count; k += 8) {
        V8 s[kMaxRunChannels][8];
        for (int j = 0; j < 8; ++j) {
            const int64_t offset = r.n - r.lead - r.base;
            const float* coef = r.coefficients + r.p * stride;
            for (int c = 0; c < r.channels; c += 2)
                Dot2Lanes(coef, r.history[c] + offset, r.history[c + 1] + offset, stride, &s[c][j],
                          &s[c + 1][j]);
            Advance(r);
        }
        for (int c = 0; c < r.channels; ++c) Reduce8(s[c], out[c] + k);
    }
    return k;
}

[[gnu::always_inline]] inline void PolyphaseBody(PolyphaseRun& r, int64_t count, float* const* out) {
    const int stride = r.stride;
    int64_t k = 0;
    if (!r.interpolated && r.channels % 2 == 0) {
        // The common row lengths unrolled whole.
        switch (stride) {
            case 16:
                k = PolyphaseEights<16>(r, count, out);
                break;
            case 24:
                k = PolyphaseEights<24>(r, count, out);
                break;
            case 32:
                k = PolyphaseEights<32>(r, count, out);
                break;
            default:
                k = PolyphaseEights<0>(r, count, out);
                break;
        }
    }
    for (; k < count; ++k) {
        const int64_t offset = r.n - r.lead - r.base;
        if (!r.interpolated) {
            const float* coef = r.coefficients + r.p * stride;
            int c = 0;
            for (; c + 1 < r.channels; c += 2)
                Dot2(coef, r.history[c] + offset, r.history[c + 1] + offset, stride, &out[c][k],
                     &out[c + 1][k]);
            if (c < r.channels) out[c][k] = Dot1(coef, r.history[c] + offset, stride);
        } else {
            // Exact time p/Lb between table phases ph and ph + 1, at fraction f.
            const int64_t pos = r.p * r.steps;
            const int64_t ph = pos / r.lb;
            const float f = static_cast<float>(static_cast<double>(pos % r.lb) / static_cast<double>(r.lb));
            const float* c0 = r.coefficients + ph * stride;
            for (int c = 0; c < r.channels; ++c) {
                float d0, d1;
                DotPair(c0, c0 + stride, r.history[c] + offset, stride, &d0, &d1);
                out[c][k] = (1.0f - f) * d0 + f * d1;
            }
        }
        Advance(r);
    }
}

void PolyphaseGeneric(PolyphaseRun& r, int64_t count, float* const* out) {
    PolyphaseBody(r, count, out);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define QUILLET_HAVE_AVX2_KERNELS 1
__attribute__((target("avx2"))) void PolyphaseAvx2(PolyphaseRun& r, int64_t count, float* const* out) {
    PolyphaseBody(r, count, out);
}
#endif

using PolyphaseFn = void (*)(PolyphaseRun&, int64_t, float* const*);

std::atomic<bool> g_allow_vector_extensions{true};

PolyphaseFn PickPolyphase() {
#ifdef QUILLET_HAVE_AVX2_KERNELS
    static const bool have_avx2 = __builtin_cpu_supports("avx2");
    if (have_avx2 && g_allow_vector_extensions.load(std::memory_order_relaxed)) return PolyphaseAvx2;
#endif
    return PolyphaseGeneric;
}

}  // namespace

struct SincResampler::Plan {
    // Sharp stage: a (2k + 1)-tap linear-phase low-pass at `up` times the input rate, by overlap-save
    // FFTs of nfft points that each give `frame` outputs; its spectrum in the FFT's order, scaled by
    // 1/nfft.
    //
    // At twice the input rate the input is zero-stuffed, so half of what a transform of it would take
    // is zeros: the stage runs as its two phases instead (split), the filter's even and odd taps, each
    // on the input itself at its rate; one forward transform of nfft input samples, two inverse ones,
    // frame / 2 outputs of each phase, interleaved. `k` is even then, and hre/him and ore/oim are the
    // phases' spectra.
    int up = 1;
    int k = 0;
    bool split = false;
    int nfft = 0;
    int frame = 0;
    std::unique_ptr<DspFft> fft;
    std::vector<float> hre, him;
    std::vector<float> ore, oim;

    // Polyphase stage from the sharp stage's rate to the output rate, Lb/Mb: `phases` rows of `stride`
    // coefficients, each row padded at the front.
    int64_t lb = 1, mb = 1;
    int taps = 0;
    int stride = 0;
    int half = 0;
    bool interpolated = false;
    int64_t phases = 0;
    std::vector<float> coefficients;
};

namespace {

// The polyphase stage: a windowed sinc of `taps` taps per phase with its pass band up to `pass` and stop
// band from `stop` (cycles per input sample of the stage), each phase normalised to unit gain at DC.
void BuildPolyphase(SincResampler::Plan& plan, double pass, double stop, double a) {
    const int64_t l = plan.lb;
    const double cutoff = 0.5 * (pass + stop);
    const double beta = KaiserBeta(a);
    const int half = std::max(1, static_cast<int>(std::ceil(KaiserLength(a, stop - pass) / 2.0)));
    const int taps = 2 * half;
    const int stride = (taps + kLanes - 1) / kLanes * kLanes;
    const int pad = stride - taps;

    int64_t steps = l;  // the table's phase step is 1/steps of an input sample
    int64_t phases = l;
    bool interpolated = false;
    if (l * stride > kMaxExactTable) {
        // Linear interpolation between phases errs by at most |g''| / (8 P^2); for the windowed sinc
        // |g''| <= (2 pi fc)^2 times its peak, so P keeps that under the stop band.
        interpolated = true;
        const double need = 2.0 * M_PI * cutoff / std::sqrt(8.0 * std::pow(10.0, -a / 20.0));
        int64_t p = 64;
        while (p < need && p < l) p *= 2;
        steps = p;
        phases = p + 1;
    }

    const double w0 = BesselI0(beta);
    std::vector<double> row(static_cast<size_t>(taps));
    plan.coefficients.assign(static_cast<size_t>(phases * stride), 0.0f);
    for (int64_t ph = 0; ph < phases; ++ph) {
        const double frac = static_cast<double>(ph) / static_cast<double>(steps);
        double sum = 0;
        for (int k = 0; k < taps; ++k) {
            // Tap k multiplies input sample n - half + 1 + k for an output at time n + frac.
            const double t = static_cast<double>(half - 1 - k) + frac;
            const double r = t / half;
            const double v = std::fabs(r) < 1.0 ? 2.0 * cutoff * Sinc(2.0 * cutoff * t) *
                                                      BesselI0(beta * std::sqrt(1.0 - r * r)) / w0
                                                : 0.0;
            row[k] = v;
            sum += v;
        }
        float* dst = &plan.coefficients[static_cast<size_t>(ph * stride + pad)];
        for (int k = 0; k < taps; ++k) dst[k] = static_cast<float>(row[k] / sum);
    }
    plan.taps = taps;
    plan.stride = stride;
    plan.half = half;
    plan.interpolated = interpolated;
    plan.phases = phases;
}

std::shared_ptr<const SincResampler::Plan> BuildPlan(uint32_t in, uint32_t out,
                                                     const SincResampler::Design& d) {
    auto plan = std::make_shared<SincResampler::Plan>();
    const double a = d.attenuation;
    const double nyquist = std::min(in, out) / 2.0;  // the lower Nyquist frequency, in hertz
    // Run the sharp stage at twice the input rate when the input rate leaves the polyphase stage too
    // narrow a gap between the pass band and the first image.
    plan->up = (in - 2.0 * nyquist) / in < 0.4 ? 2 : 1;
    const double rate = static_cast<double>(in) * plan->up;

    // Sharp stage, in cycles per sample at its rate.
    const double pass = d.passband * nyquist / rate, stop = d.stopband * nyquist / rate;
    const double cutoff = 0.5 * (pass + stop);
    const double beta = KaiserBeta(a);
    int k = std::max(1, static_cast<int>(std::ceil((KaiserLength(a, stop - pass) - 1.0) / 2.0)));
    plan->split = plan->up == 2;
    if (plan->split) k += k & 1;
    std::vector<double> h(static_cast<size_t>(2 * k + 1));
    const double w0 = BesselI0(beta);
    for (int i = -k; i <= k; ++i) {
        const double r = static_cast<double>(i) / k;
        h[i + k] = 2.0 * cutoff * Sinc(2.0 * cutoff * i) *
                   BesselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / w0;
    }
    // Each of the `up` phases has unit gain at DC (the zero-stuffed input carries every up-th sample).
    for (int r = 0; r < plan->up; ++r) {
        double sum = 0;
        for (int i = -k; i <= k; ++i)
            if (((i % plan->up) + plan->up) % plan->up == r) sum += h[i + k];
        for (int i = -k; i <= k; ++i)
            if (((i % plan->up) + plan->up) % plan->up == r) h[i + k] /= sum;
    }
    plan->k = k;
    // The taps a transform applies at its rate: all of them, or (split) each phase's k + 1.
    const int taps = plan->split ? k + 1 : 2 * k + 1;
    plan->nfft =
        std::clamp(static_cast<int>(std::bit_ceil(static_cast<unsigned>(8 * taps))), kMinFft, kMaxFft);
    if (plan->nfft <= taps) throw std::invalid_argument("SincResampler: filter too long");
    plan->frame = plan->split ? 2 * (plan->nfft - k) : plan->nfft - 2 * k;
    plan->fft = std::make_unique<DspFft>(plan->nfft);
    // A spectrum in the FFT's order, scaled by 1/nfft.
    auto spectrum = [&plan](const std::vector<double>& taps, std::vector<float>& re, std::vector<float>& im) {
        const auto s = SpectrumOf(taps, plan->nfft);
        re.resize(static_cast<size_t>(plan->nfft));
        im.resize(static_cast<size_t>(plan->nfft));
        for (int f = 0; f < plan->nfft; ++f) {
            const std::complex<double> v = s[f] / static_cast<double>(plan->nfft);
            const int p = plan->fft->Place(f);
            re[p] = static_cast<float>(v.real());
            im[p] = static_cast<float>(v.imag());
        }
    };
    if (plan->split) {
        std::vector<double> even, odd;
        for (int i = 0; i <= 2 * k; ++i) (i % 2 == 0 ? even : odd).push_back(h[i]);
        spectrum(even, plan->hre, plan->him);
        spectrum(odd, plan->ore, plan->oim);
    } else {
        spectrum(h, plan->hre, plan->him);
    }

    // Polyphase stage: flat over the whole band the sharp stage leaves, stopped from its first image.
    const int64_t up_rate = int64_t{in} * plan->up;
    const int64_t g = std::gcd(int64_t{out}, up_rate);
    plan->lb = out / g;
    plan->mb = up_rate / g;
    BuildPolyphase(*plan, nyquist / rate, (rate - nyquist) / rate, a + 20.0);
    return plan;
}

std::shared_ptr<const SincResampler::Plan> GetPlan(uint32_t in, uint32_t out,
                                                   const SincResampler::Design& d) {
    using Key = std::tuple<uint32_t, uint32_t, double, double, double>;
    static std::mutex lock;
    static std::map<Key, std::weak_ptr<const SincResampler::Plan>> cache;
    const Key key{in, out, d.passband, d.stopband, d.attenuation};
    std::lock_guard guard(lock);
    if (auto found = cache.find(key); found != cache.end()) {
        if (auto plan = found->second.lock()) return plan;
    }
    std::erase_if(cache, [](const auto& entry) { return entry.second.expired(); });
    auto plan = BuildPlan(in, out, d);
    cache[key] = plan;
    return plan;
}

int64_t FloorDiv(int64_t a, int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

}  // namespace

SincResampler::SincResampler(uint32_t in_rate, uint32_t out_rate, int channels)
    : SincResampler(in_rate, out_rate, channels, Design{}) {}

SincResampler::SincResampler(uint32_t in_rate, uint32_t out_rate, int channels, const Design& design) {
    if (in_rate == 0 || out_rate == 0 || channels < 1 || channels > kMaxRunChannels)
        throw std::invalid_argument("SincResampler: bad format");
    const int64_t g = std::gcd(int64_t{in_rate}, int64_t{out_rate});
    l_ = out_rate / g;
    m_ = in_rate / g;
    channels_ = channels;
    plan_ = GetPlan(in_rate, out_rate, design);
    half_ = plan_->half;
    lead_ = plan_->half - 1 + (plan_->stride - plan_->taps);
    input_.resize(static_cast<size_t>(channels));
    history_.resize(static_cast<size_t>(channels));
    start_ = plan_->split ? -lead_ - (lead_ & 1) : -lead_;
    workRe_.resize(static_cast<size_t>(plan_->nfft));
    workIm_.resize(static_cast<size_t>(plan_->nfft));
    if (plan_->split) {
        oddRe_.resize(static_cast<size_t>(plan_->nfft));
        oddIm_.resize(static_cast<size_t>(plan_->nfft));
    }
    Reset();
}

SincResampler::~SincResampler() = default;

int SincResampler::SharpTaps() const {
    return 2 * plan_->k + 1;
}
int SincResampler::PolyphaseTaps() const {
    return plan_->taps;
}
bool SincResampler::Interpolated() const {
    return plan_->interpolated;
}

void SincResampler::AllowVectorExtensions(bool allow) {
    g_allow_vector_extensions = allow;
}

const char* SincResampler::KernelName() {
    return PickPolyphase() == PolyphaseGeneric ? "generic" : "avx2";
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
    inBase_ = 0;
    for (auto& in : input_) in.clear();
    // The polyphase window of the first outputs reaches before time 0; the sharp stage starts there, so
    // those frames hold its response to the start of the input.
    frameStart_ = start_;
    base_ = start_;
    length_ = 0;
    for (auto& h : history_) h.clear();
}

int64_t SincResampler::FramesReadyBy(int64_t received) const {
    // Frame f needs the zero-stuffed input up to index s0 + (f + 1) * frame - 1 + k, known below up * R.
    const Plan& p = *plan_;
    const int64_t num = p.up * received - p.k - start_;
    return num >= 0 ? num / p.frame : 0;
}

int64_t SincResampler::ReadyBefore(int64_t received) const {
    const Plan& p = *plan_;
    // Output j needs sharp-stage frames up to floor(j * Mb / Lb) + half; they exist below `end`.
    const int64_t end = start_ + FramesReadyBy(received) * p.frame;
    const int64_t limit = end - half_;  // j ready when floor(j * Mb / Lb) < limit
    if (limit <= 0) return 0;
    const int64_t ready = static_cast<int64_t>((static_cast<__int128>(limit) * p.lb + p.mb - 1) / p.mb);
    return std::min(ready, OutputLength(received, l_, m_));
}

int64_t SincResampler::OutputFor(int64_t frames) const {
    if (flushed_ || frames <= 0) return 0;
    return std::max<int64_t>(0, ReadyBefore(received_ + frames) - next_);
}

int SincResampler::Process(const float* const* in, int frames, float* const* out) {
    if (flushed_ || frames <= 0) return 0;
    const int64_t count = OutputFor(frames);
    for (int c = 0; c < channels_; ++c) input_[c].insert(input_[c].end(), in[c], in[c] + frames);
    received_ += frames;
    const int64_t target = start_ + FramesReadyBy(received_) * plan_->frame;
    while (frameStart_ < target) RunFrame();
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
        // The last output needs sharp-stage frames up to floor(last * Mb / Lb) + half; input the stream
        // lacks for them is zeros.
        const int64_t last = next_ + count - 1;
        const int64_t need =
            static_cast<int64_t>(static_cast<__int128>(last) * plan_->mb / plan_->lb) + half_ + 1;
        while (frameStart_ < need) RunFrame();
    }
    const int written = Produce(count, out);
    flushed_ = true;
    return written;
}

namespace {

// The spectrum times a filter's, point by point.
void MultiplySpectra(float* re, float* im, const float* hr, const float* hi, int n) {
    for (int i = 0; i < n; ++i) {
        const float r = re[i] * hr[i] - im[i] * hi[i];
        im[i] = re[i] * hi[i] + im[i] * hr[i];
        re[i] = r;
    }
}

// The spectrum times two filters' at once: times the first in place, times the second into (ore, oim).
void MultiplySpectraTwice(float* __restrict re, float* __restrict im, const float* __restrict hr,
                          const float* __restrict hi, const float* __restrict gr, const float* __restrict gi,
                          float* __restrict ore, float* __restrict oim, int n) {
    for (int i = 0; i < n; ++i) {
        const float a = re[i], b = im[i];
        re[i] = a * hr[i] - b * hi[i];
        im[i] = a * hi[i] + b * hr[i];
        ore[i] = a * gr[i] - b * gi[i];
        oim[i] = a * gi[i] + b * gr[i];
    }
}

}  // namespace

void SincResampler::RunFrame() {
    const Plan& p = *plan_;
    const int n = p.nfft;
    // The input index of work[0] (zero-stuffed unless split); the input samples j within the transform,
    // present below received_.
    const int64_t first = p.split ? frameStart_ / 2 - p.k / 2 : frameStart_ - p.k;
    const int step = p.split ? 1 : p.up;
    const int64_t j0 = std::max<int64_t>(0, (first + step - 1 >= 0 ? (first + step - 1) / step : 0));
    const int64_t j1 = std::min<int64_t>(received_, FloorDiv(first + n - 1, step) + 1);
    auto fill = [&](float* dst, int c) {
        if (c >= channels_ || j1 <= j0) {
            std::fill(dst, dst + n, 0.0f);
            return;
        }
        const float* src = input_[c].data() - inBase_;
        if (step == 1) {
            // Zeros before and after the samples the transform holds.
            std::fill(dst, dst + (j0 - first), 0.0f);
            std::copy(src + j0, src + j1, dst + (j0 - first));
            std::fill(dst + (j1 - first), dst + n, 0.0f);
        } else {
            std::fill(dst, dst + n, 0.0f);
            for (int64_t j = j0; j < j1; ++j) dst[step * j - first] = src[j];
        }
    };
    float* re = workRe_.data();
    float* im = workIm_.data();
    for (int c = 0; c < channels_; c += 2) {
        // Two channels at once: the filter is real, so the real and imaginary parts stay apart.
        fill(re, c);
        fill(im, c + 1);
        p.fft->Forward(re, im);
        if (!p.split) {
            MultiplySpectra(re, im, p.hre.data(), p.him.data(), n);
            p.fft->Inverse(re, im);
            history_[c].insert(history_[c].end(), re + 2 * p.k, re + n);
            if (c + 1 < channels_) history_[c + 1].insert(history_[c + 1].end(), im + 2 * p.k, im + n);
            continue;
        }
        float* ore = oddRe_.data();
        float* oim = oddIm_.data();
        MultiplySpectraTwice(re, im, p.hre.data(), p.him.data(), p.ore.data(), p.oim.data(), ore, oim, n);
        p.fft->Inverse(re, im);
        p.fft->Inverse(ore, oim);
        // Output frame frameStart_ + 2m is the even phase's m-th, the next one the odd phase's.
        const int half = p.frame / 2;
        auto interleave = [&](auto& h, const float* e, const float* o) {
            const size_t at = h.size();
            h.resize(at + static_cast<size_t>(p.frame));
            float* d = h.data() + at;
            for (int m = 0; m < half; ++m) {
                d[2 * m] = e[p.k + m];
                d[2 * m + 1] = o[p.k + m];
            }
        };
        interleave(history_[c], re, ore);
        if (c + 1 < channels_) interleave(history_[c + 1], im, oim);
    }
    length_ += p.frame;
    frameStart_ += p.frame;
    // Input before the next frame's first sample is no longer needed.
    const int64_t next = p.split ? frameStart_ / 2 - p.k / 2 : frameStart_ - p.k;
    const int64_t keep = std::max<int64_t>(0, (next + step - 1 >= 0 ? (next + step - 1) / step : 0));
    const int64_t drop = std::min<int64_t>(keep, received_) - inBase_;
    if (drop >= kCompactAt && drop * 2 >= static_cast<int64_t>(input_[0].size())) {
        for (auto& in : input_) in.erase(in.begin(), in.begin() + drop);
        inBase_ += drop;
    }
}

void SincResampler::Compact() {
    // Frames before the first one the next output reads (its padding taps included); the next output
    // may lie beyond what the sharp stage has produced.
    const int64_t drop = std::min(n_ - lead_ - base_, length_);
    if (drop < kCompactAt || drop < length_ / 2) return;
    for (auto& h : history_) h.erase(h.begin(), h.begin() + drop);
    base_ += drop;
    length_ -= drop;
}

int SincResampler::Produce(int64_t count, float* const* out) {
    const Plan& t = *plan_;
    PolyphaseRun run{t.coefficients.data(),
                     t.stride,
                     t.interpolated,
                     t.phases - 1,
                     t.lb,
                     t.mb / t.lb,
                     t.mb % t.lb,
                     channels_,
                     {},
                     base_,
                     lead_,
                     n_,
                     p_};
    for (int c = 0; c < channels_; ++c) run.history[c] = history_[c].data();
    PickPolyphase()(run, count, out);
    next_ += count;
    n_ = run.n;
    p_ = run.p;
    return static_cast<int>(count);
}
