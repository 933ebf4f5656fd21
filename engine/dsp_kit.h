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
// Floats to 16- and 32-bit integers convert each value times `scale` (the product rounded to a
// float), in one pass.
void DspConvert(const float* src, uint8_t* dst, int n, DspRound round);
void DspConvert(const float* src, int16_t* dst, int n, DspRound round, float scale = 1.0f);
void DspConvert(const float* src, int32_t* dst, int n, DspRound round, float scale = 1.0f);
void DspConvert(const double* src, uint8_t* dst, int n, DspRound round);
void DspConvert(const double* src, int16_t* dst, int n, DspRound round);
void DspConvert(const double* src, int32_t* dst, int n, DspRound round);

// Integers times `scale` to the nearest float (exact up to 24 bits when `scale` is a power of two), the
// float product rounded once, in one pass.
void DspConvert(const int8_t* src, float* dst, int n, float scale = 1.0f);
void DspConvert(const int16_t* src, float* dst, int n, float scale = 1.0f);
void DspConvert(const int32_t* src, float* dst, int n, float scale = 1.0f);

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
// in an order of its own, frequency k at Place(k), and Inverse takes it in that order and returns the
// signal in natural order, unscaled (N times the input): a fast convolution multiplies the two spectra
// point by point and never needs the reordering. Every result depends only on the data, never on its
// place in memory.
//
// Sizes from 256 on run as R x C (the four-step FFT): R-point transforms down the C columns of the
// array seen as R rows, a twiddle factor per element, a transposition, and C-point transforms down the
// R columns; every butterfly then works on whole rows of vectors. Smaller sizes run their radix-4 (and
// radix-2) passes on the array itself, the spectrum in bit-reversed order.
class DspFft {
public:
    explicit DspFft(int size);
    int Size() const { return n_; }
    // Where Forward leaves frequency k.
    int Place(int k) const;
    void Forward(float* re, float* im) const;
    void Inverse(float* re, float* im) const;

    // The radix-4 passes (after one radix-2 pass for an odd power of two) of a transform of one size.
    struct Passes {
        struct Pass {
            int len;        // group length of a radix-4 pass
            size_t offset;  // its twiddles in wr/wi
        };
        int n = 0;
        bool radix2 = false;  // one radix-2 pass first (twiddles at offset 0)
        std::vector<Pass> passes;
        std::vector<float> wr, wi;
    };

private:
    int n_;
    int rows_ = 0, columns_ = 0;    // the four-step split, 0 for the passes on the array
    Passes direct_;                 // the passes of the whole size, or of the R-point transforms
    Passes across_;                 // the passes of the C-point transforms
    std::vector<float> twr_, twi_;  // the twiddle factor of every element between the two steps
};
