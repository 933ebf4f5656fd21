// The prediction stages of files older than version 3930: per channel and frame, an
// input array I of residuals becomes the channel's values in an output array O (some
// stages also overwrite I, one works in I alone). Each is a fixed chain of small
// sign-adaptive predictors whose exact 32-bit arithmetic (wrapping, arithmetic shifts)
// the stored audio depends on. A frame shorter than a stage's start-up is copied as is.
#pragma once

#include <cstdint>
#include <memory>

class LegacyUnpredictor {
public:
    virtual ~LegacyUnpredictor() = default;
    virtual void Unpredict(int32_t* I, int32_t* O, int64_t n) {}
};

// The stage of a level and version; the base (which does nothing) for level 4000 and for
// level 1000 from version 3320, whose stages the frame decoder calls itself; null for
// other levels.
std::unique_ptr<LegacyUnpredictor> CreateLegacyUnpredictor(int32_t level, int32_t version);

// The stages one by one (level, versions).
void LegacyFastBelow3320(int32_t* I, int32_t* O, int64_t n);
void LegacyFastFrom3320(int32_t* I, int64_t n);
void LegacyNormalBelow3320(int32_t* I, int32_t* O, int64_t n);
void LegacyNormal3320To3800(int32_t* I, int32_t* O, int64_t n);
void LegacyNormalFrom3800(int32_t* I, int32_t* O, int64_t n);
void LegacyHighBelow3320(int32_t* I, int32_t* O, int64_t n);
void LegacyHigh3320To3600(int32_t* I, int32_t* O, int64_t n);
void LegacyHigh3600To3700(int32_t* I, int32_t* O, int64_t n);
void LegacyHigh3700To3800(int32_t* I, int32_t* O, int64_t n);
void LegacyHighFrom3800(int32_t* I, int32_t* O, int64_t n);

// Level 4000 below version 3800: `count` + 1 pairs of lags A, B read from the frame.
void LegacyExtraHighBelow3800(int32_t* I, int32_t* O, int64_t n, int32_t version, int count, const int32_t* A,
                              const int32_t* B);
// Level 4000 from version 3800 (a 128-tap filter below 3830, 256 taps from 3830).
void LegacyUnpredictExtraHigh(int32_t* I, int32_t* O, int64_t n, int32_t version);

// The building blocks of the level 4000 stages below 3800.
void LegacyOffsetStage(const int32_t* in, int32_t* out, int64_t n, int32_t lag, int32_t step);
void LegacyEighthOffset(const int32_t* in, int32_t* out, int64_t n, int32_t lag, int32_t dir);
void LegacyAdaptiveOffset(const int32_t* in, int32_t* out, int64_t n, int32_t lag, int32_t dir);
void LegacyTwoLagOffset(const int32_t* in, int32_t* out, int64_t n, int32_t lag1, int32_t lag2);
