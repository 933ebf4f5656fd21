#include "engine/dsp_kit.h"

#include <cmath>
#include <limits>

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

template <typename Int>
void ConvertToFloat(const Int* src, float* dst, int n) {
    for (int i = 0; i < n; ++i) dst[i] = static_cast<float>(src[i]);
}

}  // namespace

void DspConvert(const float* src, uint8_t* dst, int n, DspRound round) {
    ConvertToInt(src, dst, n, round);
}
void DspConvert(const float* src, int16_t* dst, int n, DspRound round) {
    ConvertToInt(src, dst, n, round);
}
void DspConvert(const float* src, int32_t* dst, int n, DspRound round) {
    ConvertToInt(src, dst, n, round);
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

void DspConvert(const int8_t* src, float* dst, int n) {
    ConvertToFloat(src, dst, n);
}
void DspConvert(const int16_t* src, float* dst, int n) {
    ConvertToFloat(src, dst, n);
}
void DspConvert(const int32_t* src, float* dst, int n) {
    ConvertToFloat(src, dst, n);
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
