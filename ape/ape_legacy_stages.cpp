#include "ape/ape_legacy_stages.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "ape/ape_predictor.h"

namespace {

// 32-bit wrapping arithmetic, shorter to read in the formulas below.
inline int32_t Add(int32_t a, int32_t b) {
    return ApeAdd(a, b);
}
inline int32_t Sub(int32_t a, int32_t b) {
    return ApeSub(a, b);
}
inline int32_t Mul(int32_t a, int32_t b) {
    return ApeMul(a, b);
}
// (a x b) >> s
inline int32_t MulShift(int32_t a, int32_t b, int s) {
    return ApeMul(a, b) >> s;
}
// 1 for a negative value, -1 otherwise.
inline int32_t Neg(int32_t h) {
    // Zero counts as non-negative and yields -1.
    return h < 0 ? 1 : -1;
}
// +1 when both have the same sign and are not equal-signed zero... : (a XOR b) > 0.
inline bool SameSignPositiveXor(int32_t a, int32_t b) {
    // True only when the sign bits match and the values differ. So (3,3) gives false, (0,5) gives
    // true and (-2,-3) gives true.
    return (a ^ b) > 0;
}
// Adjusts m by `step` toward the sign agreement of the input and the prediction:
// positive input: +step when p > 0 else -step; negative input: the opposite.
inline int32_t Steer(int32_t m, int32_t input, int32_t p, int32_t step) {
    // Example: m=4000, input=5, p=-10, step=4 gives 3996. A zero input leaves m unchanged.
    if (input > 0) return Add(m, p > 0 ? step : -step);
    if (input < 0) return Add(m, p > 0 ? -step : step);
    return m;
}

void Copy(const int32_t* from, int32_t* to, int64_t n) {
    // memmove allows overlapping ranges. A count of zero or less, or the same buffer, does
    // nothing.
    if (from != to && n > 0) std::memmove(to, from, sizeof(int32_t) * static_cast<size_t>(n));
}

void RunningSums(int32_t* v, int64_t from, int64_t to) {
    // Needs from >= 1. It turns differences into a running total, so {1,2,3} summed over 1..2
    // becomes {1,3,6}.
    for (int64_t i = from; i <= to; ++i) v[i] = Add(v[i - 1], v[i]);
}

// The second and third stages shared by the 3800-and-later stages: an order-3 stage on
// p2, p3, p4 and an order-2 stage on p7 and opp.
struct LateStages {
    // These six fields have no initializers, so every caller must set all of them before the first
    // Run.
    int32_t p2, p3, p4, ipp, p7, opp;
    int32_t m2 = 64, m3 = 115, m4 = 64, m5 = 740, m6 = 0;
    // The shift of the order-2 stage. It is 10 by default, and the 3830-and-later extra-high stage
    // sets it to 11.
    int thirdShift = 10;

    // `r`: the value entering; returns s.
    int32_t Run(int32_t r) {
        // Weights m4 and m3 move by 4 and m2 by 1. The direction comes from the sign of r and the
        // sign of each tap as given by Neg. A zero r leaves the weights alone.
        const int32_t t = Add(r, Add(Add(Mul(p4, m4), Mul(p3, m3)), Mul(p2, m2)) >> 11);
        if (r > 0) {
            m4 = Sub(m4, 4 * Neg(p4)), m2 = Sub(m2, Neg(p2)), m3 = Sub(m3, 4 * Neg(p3));
        } else if (r < 0) {
            m4 = Add(m4, 4 * Neg(p4)), m2 = Add(m2, Neg(p2)), m3 = Add(m3, 4 * Neg(p3));
        }
        // ipp still holds the value from two steps back here, because it is only replaced after p2
        // is computed. p3 and p2 must also read the old p4 before p4 takes t.
        p2 = Add(t, Mul(8, Sub(ipp, p4)));
        p3 = Mul(2, Sub(t, p4));
        ipp = p4;
        p4 = t;
        const int32_t s = Add(t, Sub(Mul(p7, m5), Mul(opp, m6)) >> thirdShift);
        if (t > 0) {
            m5 = Sub(m5, 2 * Neg(p7)), m6 = Add(m6, Neg(opp));
        } else if (t < 0) {
            m5 = Add(m5, 2 * Neg(p7)), m6 = Sub(m6, Neg(opp));
        }
        // p7 is computed before opp is replaced, so it extrapolates 2s minus the previous s.
        p7 = Sub(Mul(2, s), opp);
        opp = s;
        return s;
    }
};

}  // namespace

void LegacyFastBelow3320(int32_t* I, int32_t* O, int64_t n) {
    if (n < 32) return Copy(I, O, n);
    O[0] = I[0];
    for (int i = 1; i < 8; ++i) O[i] = Add(O[i - 1], I[i]);
    int32_t m = 4000, p = Sub(Mul(2, O[7]), O[6]);
    for (int64_t q = 8; q < n; ++q) {
        O[q] = Add(I[q], MulShift(p, m, 12));
        m = Steer(m, I[q], p, 4);
        p = Sub(Mul(2, O[q]), O[q - 1]);
    }
}

// Works in place, and I[0] and I[1] are left as they are. u is the value after the weighted
// extrapolation, and s accumulates u starting from I[1], so I[2] becomes I[1] plus the first u.
void LegacyFastFrom3320(int32_t* I, int64_t n) {
    if (n < 3) return;
    int32_t m = 375, u = I[1], w = I[0], s = I[1];
    for (int64_t q = 2; q < n; ++q) {
        const int32_t p = Sub(Mul(2, u), w);
        w = u;
        u = Add(I[q], MulShift(p, m, 9));
        m = Add(m, SameSignPositiveXor(I[q], p) ? 1 : -1);
        s = Add(s, u);
        I[q] = s;
    }
}

void LegacyNormalBelow3320(int32_t* I, int32_t* O, int64_t n) {
    if (n < 32) return Copy(I, O, n);
    Copy(I, O, 8);
    int32_t m = 300;
    for (int64_t q = 8; q < n; ++q) {
        const int32_t p = Add(Mul(3, Sub(O[q - 1], O[q - 2])), O[q - 3]);
        O[q] = Add(I[q], MulShift(p, m, 12));
        m = Steer(m, I[q], p, 4);
    }
    Copy(O, I, 8);
    m = 3000;
    int32_t p = Sub(Mul(2, O[7]), O[6]);
    for (int64_t q = 8; q < n; ++q) {
        I[q] = Add(O[q], MulShift(p, m, 12));
        m = Steer(m, O[q], p, 12);
        p = Sub(Mul(2, I[q]), I[q - 1]);
    }
    O[0] = I[0];
    for (int i = 1; i < 8; ++i) O[i] = Add(O[i - 1], I[i]);
    m = 3900;
    p = O[7];
    for (int64_t q = 8; q < n; ++q) {
        O[q] = Add(I[q], MulShift(p, m, 12));
        m = Steer(m, I[q], p, 1);
        p = O[q];
    }
}

// The first loop replaces I[q] with the filtered value l, using weights c1 and c2, and writes l
// plus c3*f to O. The second loop then applies two more adaptive weights to O, after O[1..4] has
// been turned into running sums.
void LegacyNormal3320To3800(int32_t* I, int32_t* O, int64_t n) {
    if (n < 8) return Copy(I, O, n);
    Copy(I, O, 5);
    int32_t a = I[4], c1 = 0, c2 = 64, c3 = 28;
    // b and f take the same shape as their per-step updates below, evaluated at q=4. This works
    // because O[0..4] equals I[0..4] at this point.
    int32_t b = Sub(Add(Add(Mul(Sub(I[2], I[3]), 8), I[0]), I[4]), I[1]);
    int32_t f = Add(Mul(3, Sub(I[4], I[3])), I[2]);
    for (int64_t q = 5; q < n; ++q) {
        const int32_t g = I[q];
        const int32_t h = Add(g, MulShift(a, c1, 8));
        const int32_t l = Add(h, MulShift(b, c2, 11));
        I[q] = l;
        O[q] = Add(l, MulShift(c3, f, 9));
        // c1 is updated from the previous h, and a takes the new h only afterwards. The order
        // matters.
        c1 = Add(c1, SameSignPositiveXor(a, g) ? 1 : -1);
        a = h;
        c3 = Add(c3, SameSignPositiveXor(f, l) ? 1 : -1);
        c2 = Add(c2, SameSignPositiveXor(b, h) ? 1 : -1);
        b = Sub(Add(Add(Mul(Sub(I[q - 2], I[q - 1]), 8), I[q - 4]), I[q]), I[q - 3]);
        f = Add(Mul(3, Sub(O[q], O[q - 1])), O[q - 2]);
    }
    RunningSums(O, 1, 4);
    int32_t h = I[4], r = Sub(Mul(2, I[4]), I[3]), m1 = 370, m2 = 3900, g = O[4];
    for (int64_t i = 5; i < n; ++i) {
        const int32_t o = O[i];
        const int32_t v = Add(o, MulShift(m1, r, 9));
        O[i] = Add(v, MulShift(m2, g, 12));
        m2 = Add(m2, SameSignPositiveXor(g, v) ? 1 : -1);
        g = O[i];
        m1 = Add(m1, SameSignPositiveXor(r, o) ? 1 : -1);
        r = Sub(Mul(2, v), h);
        h = v;
    }
}

void LegacyNormalFrom3800(int32_t* I, int32_t* O, int64_t n) {
    if (n < 8) return Copy(I, O, n);
    Copy(I, O, 4);
    RunningSums(O, 1, 3);
    int32_t F = O[3];
    LateStages late;
    late.p4 = I[3];
    late.ipp = I[2];
    late.p2 = Add(I[3], Mul(8, Sub(I[1], I[2])));
    late.p3 = Mul(2, Sub(I[3], I[2]));
    late.p7 = Sub(Mul(2, I[3]), I[2]);
    late.opp = I[3];
    late.m3 = 115;
    for (int64_t q = 4; q < n; ++q) {
        const int32_t s = late.Run(I[q]);
        // Example: F=320 gives (320*31)>>5 = 310, plus s.
        F = Add(MulShift(F, 31, 5), s);
        O[q] = F;
    }
}

// Both adaptive passes start with m=0, so they add nothing until their weights move. The result
// then goes through the whole below-3320 normal chain.
void LegacyHighBelow3320(int32_t* I, int32_t* O, int64_t n) {
    if (n < 32) return Copy(I, O, n);
    Copy(I, O, 8);
    int32_t m = 0;
    for (int64_t q = 8; q < n; ++q) {
        const int32_t p = Add(Sub(Add(Sub(Mul(5, O[q - 1]), Mul(10, O[q - 2])), Mul(12, O[q - 3])), Mul(7, O[q - 4])),
                              O[q - 5]);
        O[q] = Add(I[q], MulShift(p, m, 12));
        m = Steer(m, I[q], p, 1);
    }
    Copy(O, I, 8);
    m = 0;
    for (int64_t q = 8; q < n; ++q) {
        const int32_t p = Sub(Add(Sub(Mul(4, I[q - 1]), Mul(6, I[q - 2])), Mul(4, I[q - 3])), I[q - 4]);
        I[q] = Add(O[q], MulShift(p, m, 12));
        m = Steer(m, O[q], p, 2);
    }
    LegacyNormalBelow3320(I, O, n);
}

// The first min(lag, n) values are copied, which covers n < lag. Each later output adds
// out[q-lag]*m/4096, and m steps by `step` according to the sign agreement of the input and that
// earlier output.
void LegacyOffsetStage(const int32_t* in, int32_t* out, int64_t n, int32_t lag, int32_t step) {
    const int64_t g = std::min<int64_t>(lag, n);
    Copy(in, out, g);
    int32_t m = 0;
    for (int64_t q = g; q < n; ++q) {
        out[q] = Add(in[q], MulShift(out[q - g], m, 12));
        m = Add(m, SameSignPositiveXor(in[q], out[q - g]) ? step : -step);
    }
}

// Six offset stages with lags 2 to 7 switch buffers so that the last one writes into I. The
// 3320-3800 normal chain then reads from I.
void LegacyHigh3320To3600(int32_t* I, int32_t* O, int64_t n) {
    if (n < 8) return Copy(I, O, n);
    LegacyOffsetStage(I, O, n, 2, 12);
    LegacyOffsetStage(O, I, n, 3, 12);
    LegacyOffsetStage(I, O, n, 4, 12);
    LegacyOffsetStage(O, I, n, 5, 12);
    LegacyOffsetStage(I, O, n, 6, 12);
    LegacyOffsetStage(O, I, n, 7, 12);
    LegacyNormal3320To3800(I, O, n);
}

namespace {

// The sign tests of the 3600-3799 stages' taps: odd taps count zero as negative.
inline bool NegativeByTapTest(int32_t h, int j) {
    // Example: h=0 counts as negative at tap 1, giving t=1, but not at tap 2, giving t=-1.
    return (j % 2 == 1) ? h <= 0 : h < 0;
}

}  // namespace

// A 13-tap filter runs over past S values, seeded from I[12] and then O[11] down to O[0], with 1
// subtracted from each input. An order-3 stage writes the result U into both arrays. A second loop
// then integrates O.
void LegacyHigh3600To3700(int32_t* I, int32_t* O, int64_t n) {
    if (n < 16) return Copy(I, O, n);
    Copy(I, O, 13);
    // Taps 1 to 13, newest first; taps 2 and 10 to 13 add, the others subtract.
    std::array<int32_t, 14> h{}, b{};
    static constexpr std::array<int32_t, 14> kSign = {0, -1, 1, -1, -1, -1, -1, -1, -1, -1, 1, 1, 1, 1};
    h[1] = I[12];
    for (int j = 2; j <= 13; ++j) h[j] = O[13 - j];
    int32_t p4 = I[12], p3 = Mul(2, Sub(I[12], I[11])), p2 = Add(I[12], Mul(8, Sub(I[10], I[11])));
    int32_t m2 = 64, m3 = 28, m4 = 16;
    for (int64_t q = 13; q < n; ++q) {
        const int32_t x = Sub(I[q], 1);
        int32_t S = x;
        // Each tap adds or subtracts (h*b)>>8 according to kSign.
        for (int j = 1; j <= 13; ++j) S = Add(S, Mul(kSign[j], MulShift(h[j], b[j], 8)));
        if (x != 0) {
            for (int j = 1; j <= 13; ++j) {
                const int32_t t = NegativeByTapTest(h[j], j) ? 1 : -1;
                // x > 0: subtracting taps gain t, adding taps lose it; x < 0 the opposite.
                const int32_t d = (x > 0) == (kSign[j] < 0) ? t : -t;
                b[j] = Add(b[j], d);
            }
        }
        const int32_t U = Add(Add(Add(S, MulShift(p2, m2, 11)), MulShift(p3, m3, 9)), MulShift(p4, m4, 9));
        I[q] = U;
        O[q] = U;
        if (S != 0) {
            const int32_t dir = S > 0 ? 1 : -1;
            m2 = Add(m2, dir * (p2 <= 0 ? -1 : 1));
            m3 = Add(m3, dir * (p3 <= 0 ? -1 : 1));
            m4 = Add(m4, dir * (p4 <= 0 ? -1 : 1));
        }
        // I[q-1] and I[q-2] hold earlier U values once q is past 14. For the first steps they
        // still hold the original inputs.
        p3 = Mul(2, Sub(U, I[q - 1]));
        p2 = Add(U, Mul(8, Sub(I[q - 2], I[q - 1])));
        p4 = U;
        // Shifts the history one place so the newest S sits at h[1] for the next step.
        for (int j = 13; j > 1; --j) h[j] = h[j - 1];
        h[1] = S;
    }
    RunningSums(O, 1, 12);
    // The integration restarts from a running sum over O[0..12]. Each later value adds an
    // extrapolation r weighted by m/512, subtracts v*mv/1024, and then feeds the 31/32 leaky
    // integrator F.
    int32_t F = O[12], d = I[12], r = Sub(Mul(2, I[12]), I[11]), m = 370, v = 0, mv = 0;
    for (int64_t i = 13; i < n; ++i) {
        const int32_t hv = O[i];
        const int32_t next = Sub(Add(hv, MulShift(r, m, 9)), MulShift(v, mv, 10));
        F = Add(MulShift(F, 31, 5), next);
        O[i] = F;
        // A non-negative XOR means the sign bits match. Unlike SameSignPositiveXor, this also
        // counts equal values as agreement.
        m = Add(m, (r ^ hv) >= 0 ? 1 : -1);
        r = Sub(Mul(2, next), d);
        mv = Add(mv, ((hv < 0) != (v < 0)) ? 1 : -1);
        v = next;
        d = next;
    }
}

// A 16-tap filter on I's own earlier values runs with a bias of -1 and a shift of 8. It is
// followed by the order-3 and order-2 stages written out inline, and then the 31/32 leaky
// integrator seeded from the running sum of O[0..15].
void LegacyHigh3700To3800(int32_t* I, int32_t* O, int64_t n) {
    if (n < 20) return Copy(I, O, n);
    Copy(I, O, 16);
    RunningSums(O, 1, 15);
    std::array<int32_t, 17> b{};
    int32_t p4 = I[15], p3 = Mul(2, Sub(I[15], I[14])), p2 = Add(I[15], Mul(8, Sub(I[13], I[14]))), ipp = I[14];
    int32_t m2 = 64, m3 = 115, m4 = 64;
    int32_t p7 = Sub(Mul(2, I[15]), I[14]), opp = I[15], m5 = 740, m6 = 0;
    for (int64_t q = 16; q < n; ++q) {
        const int32_t x = Sub(I[q], 1);
        int32_t dot = 0;
        // For q-j >= 16, I[q-j] has already been replaced by this filter's output. Earlier
        // positions still hold raw inputs.
        for (int j = 1; j <= 16; ++j) dot = Add(dot, Mul(b[j], I[q - j]));
        I[q] = Sub(x, dot >> 8);
        if (x != 0) {
            for (int j = 1; j <= 16; ++j) {
                const int32_t t = NegativeByTapTest(I[q - j], j) ? 1 : -1;
                b[j] = Add(b[j], x > 0 ? t : -t);
            }
        }
        const int32_t t = Add(I[q], Add(Add(Mul(p4, m4), Mul(p3, m3)), Mul(p2, m2)) >> 11);
        if (I[q] != 0) {
            const int32_t dir = I[q] > 0 ? 1 : -1;
            m2 = Add(m2, dir * (p2 <= 0 ? -1 : 1));
            m3 = Add(m3, dir * (p3 <= 0 ? -4 : 4));
            m4 = Add(m4, dir * (p4 <= 0 ? -4 : 4));
        }
        p2 = Add(t, Mul(8, Sub(ipp, p4)));
        ipp = p4;
        p3 = Mul(2, Sub(t, p4));
        p4 = t;
        const int32_t s = Add(t, Sub(Mul(p7, m5), Mul(opp, m6)) >> 10);
        m5 = Add(m5, (p7 ^ t) >= 0 ? 2 : -2);
        m6 = Add(m6, (t ^ opp) < 0 ? 1 : -1);
        p7 = Sub(Mul(2, s), opp);
        opp = s;
        O[q] = Add(s, MulShift(O[q - 1], 31, 5));
    }
}

// Like the 3700 stage, but there is no -1 bias, the shift is 9, and the weight steps use Neg
// before going through LateStages.
void LegacyHighFrom3800(int32_t* I, int32_t* O, int64_t n) {
    if (n < 20) return Copy(I, O, n);
    Copy(I, O, 16);
    LateStages late;
    late.opp = I[15];
    RunningSums(O, 1, 15);
    std::array<int32_t, 17> b{};
    late.p4 = I[15];
    late.p3 = Mul(2, Sub(I[15], I[14]));
    late.p2 = Add(I[15], Mul(8, Sub(I[13], I[14])));
    late.ipp = I[14];
    late.p7 = Sub(Mul(2, I[15]), I[14]);
    for (int64_t q = 16; q < n; ++q) {
        const int32_t x = I[q];
        int32_t dot = 0;
        for (int j = 1; j <= 16; ++j) dot = Add(dot, Mul(b[j], I[q - j]));
        // The weights move after dot is taken, so this step's prediction uses the previous
        // weights.
        if (x > 0) {
            for (int j = 1; j <= 16; ++j) b[j] = Add(b[j], Neg(I[q - j]));
        } else if (x < 0) {
            for (int j = 1; j <= 16; ++j) b[j] = Sub(b[j], Neg(I[q - j]));
        }
        I[q] = Sub(x, dot >> 9);
        const int32_t s = late.Run(I[q]);
        O[q] = Add(s, MulShift(O[q - 1], 31, 5));
    }
}

// Needs a lag of 1 to 64 and n > 64, otherwise it only copies. Each output adds dir times an
// eighth of out[q-lag]. For example 80 with dir=-1 adds -10.
void LegacyEighthOffset(const int32_t* in, int32_t* out, int64_t n, int32_t lag, int32_t dir) {
    if (lag <= 0 || lag > 64 || n <= 64) return Copy(in, out, n);
    Copy(in, out, 64);
    for (int64_t q = 64; q < n; ++q) out[q] = Add(in[q], Mul(dir, out[q - lag] >> 3));
}

// Needs a lag of 1 to 32 and n > 32. The weight starts at 512/4096 and steps by 8 in the direction
// dir.
void LegacyAdaptiveOffset(const int32_t* in, int32_t* out, int64_t n, int32_t lag, int32_t dir) {
    if (lag <= 0 || lag > 32 || n <= 32) return Copy(in, out, n);
    Copy(in, out, 32);
    int32_t m = 512;
    for (int64_t q = 32; q < n; ++q) {
        out[q] = Add(in[q], Mul(dir, MulShift(out[q - lag], m, 12)));
        m = Add(m, SameSignPositiveXor(in[q], out[q - lag]) ? 8 * dir : -8 * dir);
    }
}

// Adds out[q-lag1]*m/512 and subtracts out[q-lag2]*m2/512. m2 steps in the opposite direction to
// m.
void LegacyTwoLagOffset(const int32_t* in, int32_t* out, int64_t n, int32_t lag1, int32_t lag2) {
    if (lag1 <= 0 || lag2 <= 0 || lag1 > 64 || lag2 > 64 || n <= 64) return Copy(in, out, n);
    Copy(in, out, 64);
    int32_t m = 64, m2 = 64;
    for (int64_t q = 64; q < n; ++q) {
        out[q] = Sub(Add(in[q], MulShift(out[q - lag1], m, 9)), MulShift(out[q - lag2], m2, 9));
        m = Add(m, SameSignPositiveXor(in[q], out[q - lag1]) ? 1 : -1);
        m2 = Add(m2, SameSignPositiveXor(in[q], out[q - lag2]) ? -1 : 1);
    }
}

// A and B must hold count+1 lags, which are applied from index count down to 0. Below 3600, each
// index runs a B stage (dir -1) and then an A stage (dir +1), ending in I, followed by the high
// below-3320 chain.
void LegacyExtraHighBelow3800(int32_t* I, int32_t* O, int64_t n, int32_t version, int count, const int32_t* A,
                              const int32_t* B) {
    if (version < 3600) {
        const bool eighth = version < 3320;
        for (int z = count; z >= 0; --z) {
            if (eighth) {
                LegacyEighthOffset(I, O, n, B[z], -1);
                LegacyEighthOffset(O, I, n, A[z], 1);
            } else {
                LegacyAdaptiveOffset(I, O, n, B[z], -1);
                LegacyAdaptiveOffset(O, I, n, A[z], 1);
            }
        }
        return LegacyHighBelow3320(I, O, n);
    }
    for (int z = count; z >= 0;) {
        LegacyTwoLagOffset(I, O, n, A[z], B[z]);
        if (--z >= 0) {
            LegacyTwoLagOffset(O, I, n, A[z], B[z]);
            --z;
        } else {
            Copy(O, I, n);
        }
    }
    if (version < 3700)
        LegacyHigh3600To3700(I, O, n);
    else
        LegacyHigh3700To3800(I, O, n);
}

// From 3830 a frame uses a 256-tap int16 filter with shift 12, plus an 8-tap prefilter. Earlier
// versions use 128 taps with shift 11. Shorter frames are copied.
void LegacyUnpredictExtraHigh(int32_t* I, int32_t* O, int64_t n, int32_t version) {
    const bool wide = version >= 3830;
    const int N = wide ? 256 : 128, shift = wide ? 12 : 11;
    if (n < (wide ? 262 : 134)) return Copy(I, O, n);
    Copy(I, O, N);
    LateStages late;
    late.thirdShift = wide ? 11 : 10;
    late.p4 = I[N - 1];
    late.p3 = Mul(2, Sub(I[N - 1], I[N - 2]));
    late.p2 = Add(I[N - 1], Mul(8, Sub(I[N - 3], I[N - 2])));
    late.ipp = I[N - 2];
    late.p7 = Sub(Mul(2, I[N - 1]), I[N - 2]);
    late.opp = O[N - 1];
    RunningSums(O, 1, N - 1);
    // V holds each value truncated to int16, D holds 1 for negative and -1 otherwise, and W holds
    // the int16 weights, which wrap on overflow.
    std::vector<int16_t> V(static_cast<size_t>(n)), D(static_cast<size_t>(n)), W(static_cast<size_t>(N), 0);
    auto setVD = [&](int64_t j) {
        V[static_cast<size_t>(j)] = static_cast<int16_t>(I[j]);
        D[static_cast<size_t>(j)] = static_cast<int16_t>(I[j] < 0 ? 1 : -1);
    };
    for (int64_t j = 0; j < N; ++j) setVD(j);
    std::array<int32_t, 9> K{}, P{};
    for (int64_t q = N; q < n; ++q) {
        if (wide) {
            const int32_t x = I[q];
            int32_t dot = 0;
            for (int j = 1; j <= 8; ++j) dot = Add(dot, Mul(P[j], K[j]));
            if (x > 0) {
                for (int j = 1; j <= 8; ++j) K[j] = Add(K[j], Neg(P[j]));
            } else if (x < 0) {
                for (int j = 1; j <= 8; ++j) K[j] = Sub(K[j], Neg(P[j]));
            }
            // P keeps the last 8 raw inputs, newest at P[1]. This shift happens after the dot
            // product and the weight step have used the older window.
            for (int j = 8; j > 1; --j) P[j] = P[j - 1];
            P[1] = x;
            I[q] = Sub(x, dot >> 9);
        }
        setVD(q);
        uint32_t dot = 0;
        // The window is V[q-N..q-1], oldest first, so W[0] pairs with the value N steps back.
        const int16_t* v = &V[static_cast<size_t>(q - N)];
        const int16_t* d = &D[static_cast<size_t>(q - N)];
        // Sums in uint32 so that overflow wraps. The total is reinterpreted as int32 before the
        // shift.
        for (int j = 0; j < N; ++j) dot += static_cast<uint32_t>(int32_t{W[j]} * int32_t{v[j]});
        if (I[q] > 0) {
            for (int j = 0; j < N; ++j) W[j] = static_cast<int16_t>(W[j] + d[j]);
        } else if (I[q] < 0) {
            for (int j = 0; j < N; ++j) W[j] = static_cast<int16_t>(W[j] - d[j]);
        }
        I[q] = Sub(I[q], static_cast<int32_t>(dot) >> shift);
        // Later windows read the filtered value stored here.
        setVD(q);
        const int32_t s = late.Run(I[q]);
        O[q] = Add(s, MulShift(O[q - 1], 31, 5));
    }
}

namespace {

// Wraps a free two-buffer stage function as a LegacyUnpredictor.
template <void (*kStage)(int32_t*, int32_t*, int64_t)>
class Stage final : public LegacyUnpredictor {
public:
    void Unpredict(int32_t* I, int32_t* O, int64_t n) override { kStage(I, O, n); }
};

}  // namespace

// Levels outside 1000, 2000, 3000 and 4000 return nullptr. Level 1000 from 3320, and level 4000,
// return the base LegacyUnpredictor.
std::unique_ptr<LegacyUnpredictor> CreateLegacyUnpredictor(int32_t level, int32_t version) {
    switch (level) {
        case 1000:
            if (version < 3320) return std::make_unique<Stage<LegacyFastBelow3320>>();
            return std::make_unique<LegacyUnpredictor>();
        case 2000:
            if (version < 3320) return std::make_unique<Stage<LegacyNormalBelow3320>>();
            if (version < 3800) return std::make_unique<Stage<LegacyNormal3320To3800>>();
            return std::make_unique<Stage<LegacyNormalFrom3800>>();
        case 3000:
            if (version < 3320) return std::make_unique<Stage<LegacyHighBelow3320>>();
            if (version < 3600) return std::make_unique<Stage<LegacyHigh3320To3600>>();
            if (version < 3700) return std::make_unique<Stage<LegacyHigh3600To3700>>();
            if (version < 3800) return std::make_unique<Stage<LegacyHigh3700To3800>>();
            return std::make_unique<Stage<LegacyHighFrom3800>>();
        case 4000: return std::make_unique<LegacyUnpredictor>();
        default: return nullptr;
    }
}
