// A small signal-processing kit: whole-block routines the conversion stages are built from.
// Float to integer conversion with a chosen rounding and saturation (never wrap-around),
// integer to float, arithmetic of a block with a constant or another block, a second-order
// IIR filter whose state belongs to one channel, and a complex FFT for fast convolution.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum class DspRound {
    kTowardZero,  // truncate the fraction
    kNearest,     // round half away from zero
};

// Float or double to integers of the target's width, saturating at its range. For uint8_t
// the range is 0 ... 255 (the caller adds the 128 offset first). NaN converts to 0.
void DspConvert(const float* src, uint8_t* dst, int n, DspRound round);
void DspConvert(const float* src, int16_t* dst, int n, DspRound round);
void DspConvert(const float* src, int32_t* dst, int n, DspRound round);
void DspConvert(const double* src, uint8_t* dst, int n, DspRound round);
void DspConvert(const double* src, int16_t* dst, int n, DspRound round);
void DspConvert(const double* src, int32_t* dst, int n, DspRound round);

// Integers to the nearest float (exact up to 24 bits).
void DspConvert(const int8_t* src, float* dst, int n);
void DspConvert(const int16_t* src, float* dst, int n);
void DspConvert(const int32_t* src, float* dst, int n);

// In-place arithmetic with a constant.
void DspMulC(float* data, int n, float c);
void DspMulC(double* data, int n, double c);
void DspAddC(float* data, int n, float c);
void DspAddC(double* data, int n, double c);
void DspDivC(float* data, int n, float c);

// srcdst[i] += src[i].
void DspAdd(const float* src, float* srcdst, int n);

// A second-order IIR section, H(z) = (b0 + b1 z^-1 + b2 z^-2) / (a0 + a1 z^-1 + a2 z^-2), in the
// transposed direct form II. The two state values are kept in double precision so that poles close
// to the unit circle (low cutoffs at high rates) keep their accuracy; samples stay float.
class DspBiquad {
public:
    DspBiquad() = default;
    // a0 must not be 0; every coefficient is divided by it.
    void Init(double b0, double b1, double b2, double a0, double a1, double a2);
    void Reset();
    // Filters n samples in place, continuing from the state left by the previous call.
    void Filter(float* data, int n);

private:
    double b0_ = 1, b1_ = 0, b2_ = 0, a1_ = 0, a2_ = 0;
    double s1_ = 0, s2_ = 0;
};

// A complex FFT of a power-of-two size on split real and imaginary arrays. Forward leaves the spectrum
// in bit-reversed order and Inverse takes it in that order and returns the signal in natural order,
// unscaled (N times the input): a fast convolution multiplies the two spectra point by point and never
// needs the reordering. Every result depends only on the data, never on its place in memory.
class DspFft {
public:
    explicit DspFft(int size);
    int Size() const { return n_; }
    void Forward(float* re, float* im) const;
    void Inverse(float* re, float* im) const;

private:
    struct Pass {
        int len;        // group length of a radix-4 pass
        size_t offset;  // its twiddles in wr_/wi_
    };
    int n_;
    bool radix2_ = false;  // an odd power of two starts with one radix-2 pass (twiddles at offset 0)
    std::vector<Pass> passes_;
    std::vector<float> wr_, wi_;
};
