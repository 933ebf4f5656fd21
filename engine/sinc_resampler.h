// The sample-rate conversion kernel: a polyphase Kaiser-windowed sinc low-pass evaluated at the
// exact time of every output frame.
//
// The ratio is out/in reduced by the greatest common divisor (L/M), so output frame j lies exactly at
// input time j*M/L. The filter is linear phase and zero-phase centred on that time: output starts at
// input time 0 (no leading delay) and Flush() feeds the zeros that let the last outputs see their whole
// window, so a stream of N input frames yields round(N*L/M) output frames. Each output frame is one dot
// product of fixed length and fixed summation order over the input history, so the samples do not
// depend on how the input was split into blocks.
//
// When the table of L phases would be too large (rates with a small common divisor), the kernel keeps a
// finer table of P phases and interpolates linearly between the two neighbours of the exact time.
// Tables are shared between converters of the same ratio (one per track of a batch), as long as one of
// them lives.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class SincResampler {
public:
    struct Design {
        double passband = 0.91;      // end of the flat band, as a fraction of the lower Nyquist frequency
        double stopband = 1.0;       // start of the stop band, same unit
        double attenuation = 140.0;  // stop-band attenuation the window is designed for, in dB
    };

    SincResampler(uint32_t in_rate, uint32_t out_rate, int channels);
    SincResampler(uint32_t in_rate, uint32_t out_rate, int channels, const Design& design);
    SincResampler(const SincResampler&) = delete;
    SincResampler& operator=(const SincResampler&) = delete;

    int64_t L() const { return l_; }
    int64_t M() const { return m_; }
    int Channels() const { return channels_; }
    // Taps of one phase (the filter length in input frames), before padding.
    int Taps() const { return table_->taps; }
    bool Interpolated() const { return table_->interpolated; }

    // round(frames * L / M), half away from zero: the output length of a stream of that many frames.
    static int64_t OutputLength(int64_t frames, int64_t l, int64_t m);
    int64_t ConvertPosition(int64_t frames) const { return OutputLength(frames, l_, m_); }

    // Number of frames Process() will write for the next `frames` input frames.
    int64_t OutputFor(int64_t frames) const;
    // Takes `frames` frames of every channel (in[c]) and writes the output frames that are now complete
    // to out[c]; returns their count (OutputFor(frames)). Does nothing after Flush().
    int Process(const float* const* in, int frames, float* const* out);

    // Number of frames Flush() will write.
    int64_t TailFrames() const;
    // Ends the stream: writes the remaining output frames; returns their count.
    int Flush(float* const* out);

    // The inner loop has a portable variant and one for processors with AVX2 and FMA, chosen at run
    // time. Tests and benchmarks can hold the converter to the portable one. Results of the two differ in
    // the last bits (FMA rounds once); each is bit-identical whatever the block sizes.
    static void AllowVectorExtensions(bool allow);
    static const char* KernelName();

    // Back to the state of a new converter (no input seen).
    void Reset();

    // The filter of one ratio: `phases` rows of `stride` coefficients, each row padded at the front.
    struct Table {
        int taps = 0;    // taps of one phase
        int stride = 0;  // taps of one phase padded to the vector width
        int half = 0;    // taps / 2
        bool interpolated = false;
        int64_t phases = 0;  // L, or P + 1 when interpolated
        std::vector<float> coefficients;
    };

private:
    static std::shared_ptr<const Table> GetTable(int64_t l, int64_t m, const Design& design);
    static std::shared_ptr<const Table> BuildTable(int64_t l, int64_t m, const Design& design);
    int Produce(int64_t count, float* const* out);
    void Append(const float* const* in, int frames, int zeros);
    void Compact();
    int64_t ReadyBefore(int64_t received) const;

    int64_t l_ = 1, m_ = 1;
    int channels_ = 1;
    std::shared_ptr<const Table> table_;
    int half_ = 0;  // table_->half
    int lead_ = 0;  // history frames a window reaches back before its first tap: half - 1 + padding

    // Stream position.
    int64_t received_ = 0;  // input frames seen
    int64_t next_ = 0;      // index of the next output frame
    int64_t n_ = 0;         // floor(next_ * M / L)
    int64_t p_ = 0;         // next_ * M mod L
    bool flushed_ = false;

    // Input history per channel: history_[c][i] is input frame base_ + i (frames before 0 are zeros).
    std::vector<std::vector<float>> history_;
    int64_t base_ = 0;
    int64_t length_ = 0;  // frames held in each history
};
