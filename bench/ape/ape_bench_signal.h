// The audio the Monkey's Audio benchmarks compress: a chord with noise, 16-bit stereo at
// 44100 Hz, made in the process (the same samples every run).
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace apebench {

inline constexpr int kRate = 44100;

inline std::vector<uint8_t> ChordPcm(int seconds) {
    std::vector<uint8_t> out(size_t(kRate) * seconds * 4);
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0.0, 600.0);
    for (size_t i = 0; i < out.size() / 4; ++i) {
        const double t = double(i) / kRate;
        const double chord = 6000 * std::sin(2 * M_PI * 220 * t) + 4000 * std::sin(2 * M_PI * 277.2 * t) +
                             3000 * std::sin(2 * M_PI * 329.6 * t);
        for (int c = 0; c < 2; ++c) {
            const auto v = int16_t(std::lround(chord * (c ? 0.8 : 1.0) + noise(rng)));
            out[4 * i + 2 * c] = uint8_t(v);
            out[4 * i + 2 * c + 1] = uint8_t(uint16_t(v) >> 8);
        }
    }
    return out;
}

}  // namespace apebench
