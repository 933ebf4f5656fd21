// Measurements of a sample-rate converter on generated tones: THD+N, pass-band ripple and the worst
// alias or image over a sweep. Shared by the engine tests and the converter benchmark, which runs the
// same figures on libsoxr for comparison. A converter is given as a function from one mono float
// signal at the input rate to the whole output signal (flushed) at the output rate.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace signalmeasure {

using Convert = std::function<std::vector<float>(const std::vector<float>&)>;

inline std::vector<float> Tone(double freq, double rate, double amplitude, int64_t frames) {
    std::vector<float> out(static_cast<size_t>(frames));
    const double w = 2.0 * M_PI * freq / rate;
    for (int64_t i = 0; i < frames; ++i)
        out[i] = static_cast<float>(amplitude * std::sin(w * static_cast<double>(i)));
    return out;
}

struct ToneFit {
    double amplitude = 0;  // of the fitted sine at the known frequency
    double residual = 0;   // mean power of what the fit leaves (noise, distortion, aliases, images)
};

// Least-squares fit of a sin + b cos + dc at a known frequency over y[from, to).
inline ToneFit FitTone(const std::vector<float>& y, double freq, double rate, size_t from, size_t to) {
    double m[3][3] = {}, v[3] = {};
    const double w = 2.0 * M_PI * freq / rate;
    for (size_t j = from; j < to; ++j) {
        const double b[3] = {std::sin(w * static_cast<double>(j)), std::cos(w * static_cast<double>(j)), 1.0};
        for (int r = 0; r < 3; ++r) {
            v[r] += b[r] * y[j];
            for (int c = 0; c < 3; ++c) m[r][c] += b[r] * b[c];
        }
    }
    // Gaussian elimination on the 3x3 normal equations.
    for (int p = 0; p < 3; ++p) {
        for (int r = p + 1; r < 3; ++r) {
            const double k = m[r][p] / m[p][p];
            for (int c = p; c < 3; ++c) m[r][c] -= k * m[p][c];
            v[r] -= k * v[p];
        }
    }
    double x[3];
    for (int p = 2; p >= 0; --p) {
        double s = v[p];
        for (int c = p + 1; c < 3; ++c) s -= m[p][c] * x[c];
        x[p] = s / m[p][p];
    }
    ToneFit fit;
    fit.amplitude = std::hypot(x[0], x[1]);
    double e = 0;
    for (size_t j = from; j < to; ++j) {
        const double model =
            x[0] * std::sin(w * static_cast<double>(j)) + x[1] * std::cos(w * static_cast<double>(j)) + x[2];
        e += (y[j] - model) * (y[j] - model);
    }
    fit.residual = e / static_cast<double>(to - from);
    return fit;
}

inline double Db(double power_ratio) {
    return 10.0 * std::log10(std::max(power_ratio, 1e-30));
}

// One tone through the converter; the fit skips the edges, where the stream starts and stops.
inline ToneFit MeasureTone(const Convert& convert, double in_rate, double out_rate, double freq,
                           double amplitude, double seconds) {
    const auto y = convert(Tone(freq, in_rate, amplitude, static_cast<int64_t>(seconds * in_rate)));
    const size_t edge = static_cast<size_t>(std::min(0.1 * out_rate, 0.25 * static_cast<double>(y.size())));
    return FitTone(y, freq, out_rate, edge, y.size() - edge);
}

// THD+N in dB: everything but the tone, against the tone.
inline double ThdN(const Convert& convert, double in_rate, double out_rate, double freq, double amplitude,
                   double seconds = 1.0) {
    const ToneFit f = MeasureTone(convert, in_rate, out_rate, freq, amplitude, seconds);
    return Db(f.residual / (f.amplitude * f.amplitude / 2.0));
}

struct Sweep {
    double ripple_db = 0;          // largest minus smallest gain over the pass band
    double worst_alias_db = -300;  // largest alias or image, against the input tone
};

// Pass band: tones up to `pass` of the lower Nyquist frequency. Aliases and images: tones up to 0.99 of
// the input Nyquist frequency; a tone above the output Nyquist frequency must vanish entirely, one below
// it must leave nothing beside itself.
inline Sweep SweepConverter(const Convert& convert, double in_rate, double out_rate, int points,
                            double seconds, double pass = 0.9) {
    Sweep s;
    const double lower = std::min(in_rate, out_rate) / 2.0;
    const double amplitude = 0.5;
    double lo = 1e9, hi = -1e9;
    for (int i = 0; i < points; ++i) {
        const double f = 20.0 + (pass * lower - 20.0) * i / (points - 1);
        const ToneFit fit = MeasureTone(convert, in_rate, out_rate, f, amplitude, seconds);
        const double g = 20.0 * std::log10(fit.amplitude / amplitude);
        lo = std::min(lo, g);
        hi = std::max(hi, g);
        s.worst_alias_db = std::max(s.worst_alias_db, Db(fit.residual / (amplitude * amplitude / 2.0)));
    }
    s.ripple_db = hi - lo;
    for (int i = 0; i < points; ++i) {
        const double f = pass * lower + (0.99 * in_rate / 2.0 - pass * lower) * (i + 0.5) / points;
        double level;
        if (f >= out_rate / 2.0) {
            const auto y = convert(Tone(f, in_rate, amplitude, static_cast<int64_t>(seconds * in_rate)));
            const size_t edge =
                static_cast<size_t>(std::min(0.1 * out_rate, 0.25 * static_cast<double>(y.size())));
            double e = 0;
            for (size_t j = edge; j < y.size() - edge; ++j) e += double{y[j]} * y[j];
            level = Db(e / static_cast<double>(y.size() - 2 * edge) / (amplitude * amplitude / 2.0));
        } else {
            const ToneFit fit = MeasureTone(convert, in_rate, out_rate, f, amplitude, seconds);
            level = Db(fit.residual / (amplitude * amplitude / 2.0));
        }
        s.worst_alias_db = std::max(s.worst_alias_db, level);
    }
    return s;
}

}  // namespace signalmeasure
