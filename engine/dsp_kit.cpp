#include "engine/dsp_kit.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

// Saturating conversion of one value; the comparisons run in double so that the float value
// 2147483648.0f (one past the int32 range) saturates instead of overflowing.
template <typename Int>
Int Saturate(double v, DspRound round) {
    if (std::isnan(v)) return 0;
    v = round == DspRound::kTowardZero ? std::trunc(v) : std::round(v);
    constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<Int>::max());
    if (v <= lo) return std::numeric_limits<Int>::min();
    if (v >= hi) return std::numeric_limits<Int>::max();
    return static_cast<Int>(v);
}

template <typename Float, typename Int>
void ConvertToInt(const Float* src, Int* dst, int n, DspRound round) {
    for (int i = 0; i < n; ++i) dst[i] = Saturate<Int>(static_cast<double>(src[i]), round);
}

// The same of each value times `scale`, the product rounded to a Float first.
template <typename Float, typename Int>
void ConvertToInt(const Float* src, Int* dst, int n, DspRound round, Float scale) {
    for (int i = 0; i < n; ++i) {
        const Float v = src[i] * scale;
        dst[i] = Saturate<Int>(static_cast<double>(v), round);
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define QUILLET_HAVE_AVX2_CONVERT 1
// Single floats to 16- or 32-bit integers eight at a time, with exactly the results of Saturate: the
// rounding runs in single precision, which is exact for a float (x - trunc(x) has no rounding error,
// and a float of magnitude 2^23 or more is an integer already), NaN becomes 0 and the range limits are
// compared as floats (the float limits of int16 are exact; 2^31, the first float beyond int32, saturates).
__attribute__((target("avx2"))) inline __m256 RoundLanes(__m256 x, bool nearest) {
    const __m256 t = _mm256_round_ps(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    __m256 r = t;
    if (nearest) {
        // Halves and more away from zero: trunc(x) plus the sign of x where |x - trunc(x)| >= 0.5.
        const __m256 sign = _mm256_and_ps(x, _mm256_set1_ps(-0.0f));
        const __m256 away = _mm256_or_ps(sign, _mm256_set1_ps(1.0f));
        const __m256 frac = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), _mm256_sub_ps(x, t));
        r = _mm256_add_ps(t, _mm256_and_ps(_mm256_cmp_ps(frac, _mm256_set1_ps(0.5f), _CMP_GE_OQ), away));
    }
    return _mm256_and_ps(r, _mm256_cmp_ps(x, x, _CMP_ORD_Q));  // NaN: 0
}

__attribute__((target("avx2"))) void FloatToInt16Avx2(const float* src, int16_t* dst, int n, DspRound round,
                                                      float scale) {
    const bool nearest = round == DspRound::kNearest;
    const __m256 lo = _mm256_set1_ps(-32768.0f), hi = _mm256_set1_ps(32767.0f);
    const __m256 k = _mm256_set1_ps(scale);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256 x = _mm256_mul_ps(_mm256_loadu_ps(src + i), k);
        const __m256 y = _mm256_mul_ps(_mm256_loadu_ps(src + i + 8), k);
        const __m256 a = _mm256_min_ps(_mm256_max_ps(RoundLanes(x, nearest), lo), hi);
        const __m256 b = _mm256_min_ps(_mm256_max_ps(RoundLanes(y, nearest), lo), hi);
        // The pack interleaves the halves of a and b; the permutation puts them back in order.
        const __m256i packed = _mm256_packs_epi32(_mm256_cvtps_epi32(a), _mm256_cvtps_epi32(b));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_permute4x64_epi64(packed, 0xD8));
    }
    ConvertToInt(src + i, dst + i, n - i, round, scale);
}

__attribute__((target("avx2"))) void FloatToInt32Avx2(const float* src, int32_t* dst, int n, DspRound round,
                                                      float scale) {
    const bool nearest = round == DspRound::kNearest;
    const __m256 top = _mm256_set1_ps(2147483648.0f);
    const __m256 k = _mm256_set1_ps(scale);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 r = RoundLanes(_mm256_mul_ps(_mm256_loadu_ps(src + i), k), nearest);
        // Below -2^31 the conversion gives INT32_MIN, which is the saturated value; from 2^31 on it
        // would too, so those lanes take INT32_MAX.
        const __m256i v = _mm256_cvtps_epi32(r);
        const __m256i over = _mm256_castps_si256(_mm256_cmp_ps(r, top, _CMP_GE_OQ));
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(dst + i),
            _mm256_blendv_epi8(v, _mm256_set1_epi32(std::numeric_limits<int32_t>::max()), over));
    }
    ConvertToInt(src + i, dst + i, n - i, round, scale);
}

bool HaveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

template <typename Int>
void ConvertToFloat(const Int* src, float* dst, int n, float scale) {
    for (int i = 0; i < n; ++i) dst[i] = static_cast<float>(src[i]) * scale;
}

}  // namespace

void DspConvert(const float* src, uint8_t* dst, int n, DspRound round) {
    ConvertToInt(src, dst, n, round);
}
void DspConvert(const float* src, int16_t* dst, int n, DspRound round, float scale) {
#ifdef QUILLET_HAVE_AVX2_CONVERT
    if (HaveAvx2()) return FloatToInt16Avx2(src, dst, n, round, scale);
#endif
    ConvertToInt(src, dst, n, round, scale);
}
void DspConvert(const float* src, int32_t* dst, int n, DspRound round, float scale) {
#ifdef QUILLET_HAVE_AVX2_CONVERT
    if (HaveAvx2()) return FloatToInt32Avx2(src, dst, n, round, scale);
#endif
    ConvertToInt(src, dst, n, round, scale);
}
void DspConvert(const double* src, uint8_t* dst, int n, DspRound round) {
    ConvertToInt(src, dst, n, round);
}
void DspConvert(const double* src, int16_t* dst, int n, DspRound round) {
    ConvertToInt(src, dst, n, round);
}
void DspConvert(const double* src, int32_t* dst, int n, DspRound round) {
    ConvertToInt(src, dst, n, round);
}

// A product with 1 is the value itself.
void DspConvert(const int8_t* src, float* dst, int n, float scale) {
    ConvertToFloat(src, dst, n, scale);
}
void DspConvert(const int16_t* src, float* dst, int n, float scale) {
    ConvertToFloat(src, dst, n, scale);
}
void DspConvert(const int32_t* src, float* dst, int n, float scale) {
    ConvertToFloat(src, dst, n, scale);
}

void DspMulC(float* data, int n, float c) {
    for (int i = 0; i < n; ++i) data[i] *= c;
}
void DspMulC(double* data, int n, double c) {
    for (int i = 0; i < n; ++i) data[i] *= c;
}
void DspAddC(float* data, int n, float c) {
    for (int i = 0; i < n; ++i) data[i] += c;
}
void DspAddC(double* data, int n, double c) {
    for (int i = 0; i < n; ++i) data[i] += c;
}
void DspDivC(float* data, int n, float c) {
    // By a power of two, a product with its reciprocal is exact and rounds as the quotient does.
    int exponent = 0;
    if (std::frexp(c, &exponent) == 0.5f && exponent > -125 && exponent < 126) {
        const float reciprocal = std::ldexp(1.0f, 1 - exponent);
        for (int i = 0; i < n; ++i) data[i] *= reciprocal;
        return;
    }
    for (int i = 0; i < n; ++i) data[i] /= c;
}

void DspAdd(const float* src, float* srcdst, int n) {
    for (int i = 0; i < n; ++i) srcdst[i] += src[i];
}

void DspBiquad::Init(double b0, double b1, double b2, double a0, double a1, double a2) {
    b0_ = b0 / a0;
    b1_ = b1 / a0;
    b2_ = b2 / a0;
    a1_ = a1 / a0;
    a2_ = a2 / a0;
    Reset();
}

void DspBiquad::Reset() {
    s1_ = 0;
    s2_ = 0;
}

void DspBiquad::Filter(float* data, int n) {
    double s1 = s1_, s2 = s2_;
    for (int i = 0; i < n; ++i) {
        const double x = data[i];
        const double y = b0_ * x + s1;
        s1 = b1_ * x - a1_ * y + s2;
        s2 = b2_ * x - a2_ * y;
        data[i] = static_cast<float>(y);
    }
    s1_ = s1;
    s2_ = s2;
}

namespace {

DspFft::Passes MakePasses(int size) {
    DspFft::Passes p;
    p.n = size;
    // Radix-4 passes from len = N (or N/2 after one radix-2 pass) down to 4; each stores w^j, w^2j and
    // w^3j for j < len/4, w = e^(-2 pi i / len).
    auto twiddles = [&p](int len) {
        const int q = len / 4;
        for (int k = 1; k <= 3; ++k) {
            for (int j = 0; j < q; ++j) {
                const double a = -2.0 * M_PI * static_cast<double>(k * j) / len;
                p.wr.push_back(static_cast<float>(std::cos(a)));
                p.wi.push_back(static_cast<float>(std::sin(a)));
            }
        }
    };
    int len = size;
    if (std::countr_zero(static_cast<unsigned>(size)) % 2 == 1) {
        p.radix2 = true;
        for (int j = 0; j < size / 2; ++j) {
            const double a = -2.0 * M_PI * j / size;
            p.wr.push_back(static_cast<float>(std::cos(a)));
            p.wi.push_back(static_cast<float>(std::sin(a)));
        }
        len /= 2;
    }
    for (; len >= 4; len /= 4) {
        p.passes.push_back({len, p.wr.size()});
        twiddles(len);
    }
    return p;
}

int Reversed(int x, int bits) {
    int r = 0;
    for (int i = 0; i < bits; ++i, x >>= 1) r = (r << 1) | (x & 1);
    return r;
}

// From this size on the transform runs in four steps.
constexpr int kFourStepFrom = 256;

}  // namespace

DspFft::DspFft(int size) : n_(size) {
    if (size < 2 || (size & (size - 1)) != 0)
        throw std::invalid_argument("DspFft: size must be a power of two");
    if (size < kFourStepFrom) {
        direct_ = MakePasses(size);
        return;
    }
    const int bits = std::countr_zero(static_cast<unsigned>(size));
    rows_ = 1 << ((bits + 1) / 2);
    columns_ = size / rows_;
    direct_ = MakePasses(rows_);
    across_ = MakePasses(columns_);
    // The element of row Place(k2) (k2 reversed) and column c takes w^(c k2), w = e^(-2 pi i / N).
    twr_.resize(static_cast<size_t>(size));
    twi_.resize(static_cast<size_t>(size));
    const int rowBits = std::countr_zero(static_cast<unsigned>(rows_));
    for (int r = 0; r < rows_; ++r) {
        const int k2 = Reversed(r, rowBits);
        for (int c = 0; c < columns_; ++c) {
            const double a = -2.0 * M_PI * static_cast<double>(int64_t{c} * k2 % size) / size;
            twr_[static_cast<size_t>(r * columns_ + c)] = static_cast<float>(std::cos(a));
            twi_[static_cast<size_t>(r * columns_ + c)] = static_cast<float>(std::sin(a));
        }
    }
}

int DspFft::Place(int k) const {
    const int bits = std::countr_zero(static_cast<unsigned>(n_));
    if (rows_ == 0) return Reversed(k, bits);
    // X[k2 + R k1] ends in row k1 (reversed) and column k2 (reversed) of the transposed C x R array.
    const int k2 = k % rows_, k1 = k / rows_;
    return Reversed(k1, std::countr_zero(static_cast<unsigned>(columns_))) * rows_ +
           Reversed(k2, std::countr_zero(static_cast<unsigned>(rows_)));
}

namespace {

// The FFT passes are written once over a vector type V (a float, or GCC vectors of 4 or 8 floats) and
// instantiated in a portable and an AVX2 variant. Both do the same IEEE operations lane by lane, so
// their results are identical.
typedef float F4 __attribute__((vector_size(16)));
typedef float F8 __attribute__((vector_size(32)));

// F8 values only travel between always-inline helpers, which end up inside the AVX2 variant.
#pragma GCC diagnostic ignored "-Wpsabi"

template <typename V>
[[gnu::always_inline]] inline V Ld(const float* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename V>
[[gnu::always_inline]] inline void St(float* p, const V& v) {
    std::memcpy(p, &v, sizeof v);
}

constexpr int kLanesF4 = 4;

// The butterflies of both kinds of pass, on the elements at the offsets of the source arrays, written to
// the same offsets of the destination arrays (which may be the source), with the twiddle factors given.
//
// Radix 2, decimation in frequency, or its inverse (times two) with the conjugate twiddles.
template <typename V, bool kInverse>
[[gnu::always_inline]] inline void Butterfly2(const float* sr, const float* si, float* dr, float* di,
                                              size_t a, size_t b, const V& cr, const V& ci) {
    const V ar = Ld<V>(sr + a), ai = Ld<V>(si + a), br = Ld<V>(sr + b), bi = Ld<V>(si + b);
    if (!kInverse) {
        const V xr = ar - br, xi = ai - bi;
        St(dr + a, ar + br);
        St(di + a, ai + bi);
        St(dr + b, xr * cr - xi * ci);
        St(di + b, xr * ci + xi * cr);
    } else {
        const V tr = br * cr + bi * ci, ti = bi * cr - br * ci;
        St(dr + b, ar - tr);
        St(di + b, ai - ti);
        St(dr + a, ar + tr);
        St(di + a, ai + ti);
    }
}

// Radix 4: the outputs stand where two radix-2 passes would leave them; the inverse undoes it (times four).
template <typename V, bool kInverse>
[[gnu::always_inline]] inline void Butterfly4(const float* sr, const float* si, float* dr, float* di,
                                              size_t e0, size_t e1, size_t e2, size_t e3, const V& w1r,
                                              const V& w1i, const V& w2r, const V& w2i, const V& w3r,
                                              const V& w3i) {
    const V a0r = Ld<V>(sr + e0), a0i = Ld<V>(si + e0), a1r = Ld<V>(sr + e1), a1i = Ld<V>(si + e1);
    const V a2r = Ld<V>(sr + e2), a2i = Ld<V>(si + e2), a3r = Ld<V>(sr + e3), a3i = Ld<V>(si + e3);
    if (!kInverse) {
        const V t0r = a0r + a2r, t0i = a0i + a2i, t1r = a1r + a3r, t1i = a1i + a3i;
        const V t2r = a0r - a2r, t2i = a0i - a2i;
        const V t3r = a1i - a3i, t3i = a3r - a1r;  // (a1 - a3) * -i
        const V c1r = t0r - t1r, c1i = t0i - t1i;
        const V c2r = t2r + t3r, c2i = t2i + t3i;
        const V c3r = t2r - t3r, c3i = t2i - t3i;
        St(dr + e0, t0r + t1r);
        St(di + e0, t0i + t1i);
        St(dr + e1, c1r * w2r - c1i * w2i);
        St(di + e1, c1r * w2i + c1i * w2r);
        St(dr + e2, c2r * w1r - c2i * w1i);
        St(di + e2, c2r * w1i + c2i * w1r);
        St(dr + e3, c3r * w3r - c3i * w3i);
        St(di + e3, c3r * w3i + c3i * w3r);
    } else {
        const V u1r = a1r * w2r + a1i * w2i, u1i = a1i * w2r - a1r * w2i;
        const V u2r = a2r * w1r + a2i * w1i, u2i = a2i * w1r - a2r * w1i;
        const V u3r = a3r * w3r + a3i * w3i, u3i = a3i * w3r - a3r * w3i;
        const V t0r = a0r + u1r, t0i = a0i + u1i, t1r = a0r - u1r, t1i = a0i - u1i;
        const V t2r = u2r + u3r, t2i = u2i + u3i;
        const V t3r = u3i - u2i, t3i = u2r - u3r;  // (u2 - u3) * i
        St(dr + e0, t0r + t2r);
        St(di + e0, t0i + t2i);
        St(dr + e2, t0r - t2r);
        St(di + e2, t0i - t2i);
        St(dr + e1, t1r + t3r);
        St(di + e1, t1i + t3i);
        St(dr + e3, t1r - t3r);
        St(di + e3, t1i - t3i);
    }
}

// One radix-2 pass over the whole array (len = n).
template <typename V, bool kInverse>
[[gnu::always_inline]] inline void Radix2(float* re, float* im, int n, const float* wr, const float* wi) {
    constexpr int w = sizeof(V) / sizeof(float);
    const size_t h = static_cast<size_t>(n / 2);
    for (size_t j = 0; j < h; j += w)
        Butterfly2<V, kInverse>(re, im, re, im, j, h + j, Ld<V>(wr + j), Ld<V>(wi + j));
}

// One radix-4 pass over groups of len (quarters q apart, q a multiple of V's width).
template <typename V, bool kInverse>
[[gnu::always_inline]] inline void Radix4(float* re, float* im, int n, int len, const float* wr,
                                          const float* wi) {
    constexpr int w = sizeof(V) / sizeof(float);
    const size_t q = static_cast<size_t>(len / 4);
    for (size_t s = 0; s < static_cast<size_t>(n); s += static_cast<size_t>(len)) {
        for (size_t j = 0; j < q; j += w) {
            Butterfly4<V, kInverse>(re, im, re, im, s + j, s + q + j, s + 2 * q + j, s + 3 * q + j,
                                    Ld<V>(wr + j), Ld<V>(wi + j), Ld<V>(wr + q + j), Ld<V>(wi + q + j),
                                    Ld<V>(wr + 2 * q + j), Ld<V>(wi + 2 * q + j));
        }
    }
}

// A pass with the widest vector that divides its quarter (half for radix 2).
template <typename VWide, bool kInverse>
[[gnu::always_inline]] inline void Pass(float* re, float* im, int n, int len, bool radix2, const float* wr,
                                        const float* wi) {
    constexpr int wide = sizeof(VWide) / sizeof(float);
    const int span = radix2 ? len / 2 : len / 4;
    if (span % wide == 0) {
        radix2 ? Radix2<VWide, kInverse>(re, im, n, wr, wi) : Radix4<VWide, kInverse>(re, im, n, len, wr, wi);
    } else if (span % kLanesF4 == 0) {
        radix2 ? Radix2<F4, kInverse>(re, im, n, wr, wi) : Radix4<F4, kInverse>(re, im, n, len, wr, wi);
    } else {
        radix2 ? Radix2<float, kInverse>(re, im, n, wr, wi) : Radix4<float, kInverse>(re, im, n, len, wr, wi);
    }
}

void PassGeneric(float* re, float* im, int n, int len, bool radix2, bool inverse, const float* wr,
                 const float* wi) {
    inverse ? Pass<F4, true>(re, im, n, len, radix2, wr, wi)
            : Pass<F4, false>(re, im, n, len, radix2, wr, wi);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void PassAvx2(float* re, float* im, int n, int len, bool radix2, bool inverse,
                                              const float* wr, const float* wi) {
    inverse ? Pass<F8, true>(re, im, n, len, radix2, wr, wi)
            : Pass<F8, false>(re, im, n, len, radix2, wr, wi);
}
#endif

// The same butterflies on whole rows: a transform of `rows` elements, each a row of `width` floats (a
// multiple of V's width), every column transformed alike. A pass reads from (sr, si) and writes to
// (dr, di), which may be the same arrays.
template <typename V, bool kInverse>
[[gnu::always_inline]] inline void RowsRadix2(const float* sr, const float* si, float* dr, float* di,
                                              int rows, int width, const float* wr, const float* wi) {
    constexpr int w = sizeof(V) / sizeof(float);
    const int h = rows / 2;
    for (int j = 0; j < h; ++j) {
        const V cr = V{} + wr[j], ci = V{} + wi[j];
        const size_t a = static_cast<size_t>(j) * width, b = static_cast<size_t>(j + h) * width;
        for (int x = 0; x < width; x += w) Butterfly2<V, kInverse>(sr, si, dr, di, a + x, b + x, cr, ci);
    }
}

template <typename V, bool kInverse>
[[gnu::always_inline]] inline void RowsRadix4(const float* sr, const float* si, float* dr, float* di,
                                              int rows, int width, int len, const float* wr,
                                              const float* wi) {
    constexpr int w = sizeof(V) / sizeof(float);
    const int q = len / 4;
    const size_t quarter = static_cast<size_t>(q) * width;
    for (int s = 0; s < rows; s += len) {
        for (int j = 0; j < q; ++j) {
            const V w1r = V{} + wr[j], w1i = V{} + wi[j];
            const V w2r = V{} + wr[q + j], w2i = V{} + wi[q + j];
            const V w3r = V{} + wr[2 * q + j], w3i = V{} + wi[2 * q + j];
            const size_t e0 = static_cast<size_t>(s + j) * width;
            for (int x = 0; x < width; x += w)
                Butterfly4<V, kInverse>(sr, si, dr, di, e0 + x, e0 + quarter + x, e0 + 2 * quarter + x,
                                        e0 + 3 * quarter + x, w1r, w1i, w2r, w2i, w3r, w3i);
        }
    }
}

// A whole transform down `p.n` rows of `width` floats, forward or inverse, of (sr, si) into (dr, di): the
// passes run in place on the source, the last one writes to the destination.
template <typename V, bool kInverse>
[[gnu::always_inline]] inline void RowsTransform(float* sr, float* si, float* dr, float* di, int width,
                                                 const DspFft::Passes& p) {
    const int count = static_cast<int>(p.passes.size()) + (p.radix2 ? 1 : 0);
    int done = 0;
    auto target = [&](float*& r, float*& i) {
        const bool last = ++done == count;
        r = last ? dr : sr;
        i = last ? di : si;
    };
    float *r, *i;
    if (!kInverse) {
        if (p.radix2) {
            target(r, i);
            RowsRadix2<V, false>(sr, si, r, i, p.n, width, p.wr.data(), p.wi.data());
        }
        for (const auto& pass : p.passes) {
            target(r, i);
            RowsRadix4<V, false>(sr, si, r, i, p.n, width, pass.len, p.wr.data() + pass.offset,
                                 p.wi.data() + pass.offset);
        }
    } else {
        for (auto pass = p.passes.rbegin(); pass != p.passes.rend(); ++pass) {
            target(r, i);
            RowsRadix4<V, true>(sr, si, r, i, p.n, width, pass->len, p.wr.data() + pass->offset,
                                p.wi.data() + pass->offset);
        }
        if (p.radix2) {
            target(r, i);
            RowsRadix2<V, true>(sr, si, r, i, p.n, width, p.wr.data(), p.wi.data());
        }
    }
}

// The twiddle factor of an element, or its conjugate for the inverse; the same operations lane by lane
// in every variant.
template <typename V, bool kInverse>
[[gnu::always_inline]] inline void Twiddled(const V& re, const V& im, const V& cr, const V& ci, V& outR,
                                            V& outI) {
    // Everything by reference: a vector passed by value between this and an AVX2 function is refused
    // by clang (the two would disagree on how to pass it). The output may be the input.
    const V r = re, i = im;
    if (!kInverse) {
        outR = r * cr - i * ci;
        outI = r * ci + i * cr;
    } else {
        outR = r * cr + i * ci;
        outI = i * cr - r * ci;
    }
}

// Between the two steps: forward, the R x C array times its twiddle factors, written transposed (C x R)
// into (dr, di); inverse, the C x R array transposed, times the conjugate factors of its R x C places.
template <bool kInverse>
void TwiddleTransposeGeneric(const float* sr, const float* si, float* dr, float* di, int rows, int columns,
                             const float* twr, const float* twi) {
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const size_t t = static_cast<size_t>(r) * columns + c, u = static_cast<size_t>(c) * rows + r;
            const size_t from = kInverse ? u : t, to = kInverse ? t : u;
            Twiddled<float, kInverse>(sr[from], si[from], twr[t], twi[t], dr[to], di[to]);
        }
    }
}

// Scratch arrays of the thread for the transposed step.
float* Scratch(size_t floats) {
    thread_local std::vector<float> scratch;
    if (scratch.size() < floats) scratch.resize(floats);
    return scratch.data();
}

template <typename V,
          void (*TwiddleTranspose)(const float*, const float*, float*, float*, int, int, const float*,
                                   const float*),
          void (*TwiddleTransposeInverse)(const float*, const float*, float*, float*, int, int, const float*,
                                          const float*)>
[[gnu::always_inline]] inline void FourStep(float* re, float* im, bool inverse, int rows, int columns,
                                            const DspFft::Passes& down, const DspFft::Passes& across,
                                            const float* twr, const float* twi) {
    const size_t n = static_cast<size_t>(rows) * columns;
    float* sr = Scratch(2 * n);
    float* si = sr + n;
    if (!inverse) {
        RowsTransform<V, false>(re, im, re, im, columns, down);
        TwiddleTranspose(re, im, sr, si, rows, columns, twr, twi);
        RowsTransform<V, false>(sr, si, re, im, rows, across);
    } else {
        RowsTransform<V, true>(re, im, re, im, rows, across);
        TwiddleTransposeInverse(re, im, sr, si, rows, columns, twr, twi);
        RowsTransform<V, true>(sr, si, re, im, columns, down);
    }
}

void FourStepGeneric(float* re, float* im, bool inverse, int rows, int columns, const DspFft::Passes& down,
                     const DspFft::Passes& across, const float* twr, const float* twi) {
    FourStep<F4, TwiddleTransposeGeneric<false>, TwiddleTransposeGeneric<true>>(
        re, im, inverse, rows, columns, down, across, twr, twi);
}

#if defined(__x86_64__) && defined(__GNUC__)
// Eight rows of eight floats transposed in registers.
__attribute__((target("avx2"), always_inline)) inline void Transpose8(__m256 (&r)[8]) {
    __m256 t[8], u[8];
    for (int k = 0; k < 8; k += 2) {
        t[k] = _mm256_unpacklo_ps(r[k], r[k + 1]);
        t[k + 1] = _mm256_unpackhi_ps(r[k], r[k + 1]);
    }
    for (int k = 0; k < 8; k += 4) {
        u[k] = _mm256_shuffle_ps(t[k], t[k + 2], 0x44);
        u[k + 1] = _mm256_shuffle_ps(t[k], t[k + 2], 0xEE);
        u[k + 2] = _mm256_shuffle_ps(t[k + 1], t[k + 3], 0x44);
        u[k + 3] = _mm256_shuffle_ps(t[k + 1], t[k + 3], 0xEE);
    }
    for (int k = 0; k < 4; ++k) {
        r[k] = _mm256_permute2f128_ps(u[k], u[k + 4], 0x20);
        r[k + 4] = _mm256_permute2f128_ps(u[k], u[k + 4], 0x31);
    }
}

// Eight rows of a block twiddled: row k is the R x C row row0 + k from column col0.
template <bool kInverse>
__attribute__((target("avx2"), always_inline)) inline void TwiddleBlock(__m256 (&r)[8], __m256 (&i)[8],
                                                                        int row0, int col0, int columns,
                                                                        const float* twr, const float* twi) {
    for (int k = 0; k < 8; ++k) {
        const size_t t = static_cast<size_t>(row0 + k) * columns + col0;
        const __m256 cr = _mm256_loadu_ps(twr + t), ci = _mm256_loadu_ps(twi + t);
        Twiddled<F8, kInverse>(r[k], i[k], cr, ci, r[k], i[k]);
    }
}

template <bool kInverse>
__attribute__((target("avx2"))) void TwiddleTransposeAvx2(const float* sr, const float* si, float* dr,
                                                          float* di, int rows, int columns, const float* twr,
                                                          const float* twi) {
    // Blocks of 8 x 8: forward, twiddled in the R x C order, then transposed; inverse, transposed, then
    // twiddled in the R x C order.
    const int from = kInverse ? rows : columns, to = kInverse ? columns : rows;
    const int outer = kInverse ? columns : rows, inner = kInverse ? rows : columns;
    for (int a = 0; a < outer; a += 8) {
        for (int b = 0; b < inner; b += 8) {
            __m256 r[8], i[8];
            for (int k = 0; k < 8; ++k) {
                r[k] = _mm256_loadu_ps(sr + static_cast<size_t>(a + k) * from + b);
                i[k] = _mm256_loadu_ps(si + static_cast<size_t>(a + k) * from + b);
            }
            // The block's R x C rows: (a + k, b) forward, (b + k, a) inverse.
            if (!kInverse) TwiddleBlock<kInverse>(r, i, a, b, columns, twr, twi);
            Transpose8(r);
            Transpose8(i);
            if (kInverse) TwiddleBlock<kInverse>(r, i, b, a, columns, twr, twi);
            for (int k = 0; k < 8; ++k) {
                _mm256_storeu_ps(dr + static_cast<size_t>(b + k) * to + a, r[k]);
                _mm256_storeu_ps(di + static_cast<size_t>(b + k) * to + a, i[k]);
            }
        }
    }
}

__attribute__((target("avx2"))) void FourStepAvx2(float* re, float* im, bool inverse, int rows, int columns,
                                                  const DspFft::Passes& down, const DspFft::Passes& across,
                                                  const float* twr, const float* twi) {
    FourStep<F8, TwiddleTransposeAvx2<false>, TwiddleTransposeAvx2<true>>(re, im, inverse, rows, columns,
                                                                          down, across, twr, twi);
}
#endif

using FourStepFn = void (*)(float*, float*, bool, int, int, const DspFft::Passes&, const DspFft::Passes&,
                            const float*, const float*);

FourStepFn PickFourStep() {
#if defined(__x86_64__) && defined(__GNUC__)
    static const FourStepFn run = __builtin_cpu_supports("avx2") ? FourStepAvx2 : FourStepGeneric;
    return run;
#else
    return FourStepGeneric;
#endif
}

using PassFn = void (*)(float*, float*, int, int, bool, bool, const float*, const float*);

PassFn PickPass() {
#if defined(__x86_64__) && defined(__GNUC__)
    static const PassFn pass = __builtin_cpu_supports("avx2") ? PassAvx2 : PassGeneric;
    return pass;
#else
    return PassGeneric;
#endif
}

}  // namespace

void DspFft::Forward(float* re, float* im) const {
    if (rows_ != 0)
        return PickFourStep()(re, im, false, rows_, columns_, direct_, across_, twr_.data(), twi_.data());
    const PassFn pass = PickPass();
    const Passes& d = direct_;
    if (d.radix2) pass(re, im, n_, n_, true, false, d.wr.data(), d.wi.data());
    for (const auto& p : d.passes)
        pass(re, im, n_, p.len, false, false, d.wr.data() + p.offset, d.wi.data() + p.offset);
}

void DspFft::Inverse(float* re, float* im) const {
    if (rows_ != 0)
        return PickFourStep()(re, im, true, rows_, columns_, direct_, across_, twr_.data(), twi_.data());
    const PassFn pass = PickPass();
    const Passes& d = direct_;
    for (auto p = d.passes.rbegin(); p != d.passes.rend(); ++p)
        pass(re, im, n_, p->len, false, true, d.wr.data() + p->offset, d.wi.data() + p->offset);
    if (d.radix2) pass(re, im, n_, n_, true, true, d.wr.data(), d.wi.data());
}
