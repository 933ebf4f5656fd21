// The sample-rate conversion kernel: an exact-ratio, linear-phase windowed-sinc converter.
//
// The ratio is out/in reduced by the greatest common divisor (L/M), so output frame j lies exactly at
// input time j*M/L. The response is a Kaiser-windowed sinc low-pass at the lower of the two Nyquist
// frequencies, zero-phase about each output's time: output starts at input time 0 (no leading delay),
// and Flush() feeds the zeros that let the last outputs see their whole window, so a stream of N input
// frames yields round(N*L/M) output frames.
//
// It works in two stages. The sharp low-pass runs by fast convolution (overlap-save FFT) at the input
// rate, or at twice the input rate (the input zero-stuffed) when the rates are close; a short polyphase
// windowed sinc then takes that band-limited signal to the output rate at the exact time of every output
// frame, with a wide transition band because nothing is left between the pass band and the images. Both
// stages work on fixed frames and fixed summation orders, so the output does not depend on how the
// input was split into blocks.
//
// When the polyphase table of L phases would be too large (rates with a small common divisor), it keeps
// a finer table of P phases and interpolates linearly between the two neighbours of the exact time.
// Filters are shared between converters of the same rates (one per track of a batch) while one lives.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class SincResampler {
public:
    struct Design {
        double passband = 0.91;      // end of the flat band, as a fraction of the lower Nyquist frequency
        double stopband = 1.0;       // start of the stop band, same unit
        double attenuation = 140.0;  // stop-band attenuation the windows are designed for, in dB
    };

    // 1 to 8 channels; other counts and zero rates throw std::invalid_argument.
    SincResampler(uint32_t in_rate, uint32_t out_rate, int channels);
    SincResampler(uint32_t in_rate, uint32_t out_rate, int channels, const Design& design);
    ~SincResampler();
    SincResampler(const SincResampler&) = delete;
    SincResampler& operator=(const SincResampler&) = delete;

    int64_t L() const { return l_; }
    int64_t M() const { return m_; }
    int Channels() const { return channels_; }
    // Length of the sharp low-pass (taps at its rate), and of one phase of the polyphase stage.
    int SharpTaps() const;
    int PolyphaseTaps() const;
    bool Interpolated() const;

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

    // Back to the state of a new converter (no input seen).
    void Reset();

    // The inner loops have a portable variant and one for processors with AVX2, chosen at run time; their
    // results are identical. Tests and benchmarks can hold the converter to the portable one.
    static void AllowVectorExtensions(bool allow);
    static const char* KernelName();

    struct Plan;

private:
    int64_t FramesReadyBy(int64_t received) const;  // sharp-stage frames computable from that much input
    int64_t ReadyBefore(int64_t received) const;    // output frames computable from that much input
    void RunFrame();
    int Produce(int64_t count, float* const* out);
    void Compact();

    int64_t l_ = 1, m_ = 1;
    int channels_ = 1;
    int64_t start_ = 0;  // the sharp stage's first frame: -lead_, or the even frame before it (split)
    std::shared_ptr<const Plan> plan_;
    int half_ = 0;  // half the polyphase taps
    int lead_ = 0;  // polyphase history a window reaches back before its first tap: half - 1 + padding

    // Stream position.
    int64_t received_ = 0;  // input frames seen
    int64_t next_ = 0;      // index of the next output frame
    int64_t n_ = 0;         // floor(next_ * Mb / Lb): the sharp-stage frame at or before it
    int64_t p_ = 0;         // next_ * Mb mod Lb
    bool flushed_ = false;

    // Sharp stage: input frames from inBase_ on, and the first output frame of its next FFT frame.
    std::vector<std::vector<float>> input_;
    int64_t inBase_ = 0;
    int64_t frameStart_ = 0;
    std::vector<float> workRe_, workIm_;
    std::vector<float> oddRe_, oddIm_;  // the odd phase's transform (split)

    // Samples whose growth leaves the new ones unset, for the stage that writes every one of them.
    template <class T>
    struct GrowUnset : std::allocator<T> {
        template <class U>
        struct rebind {
            using other = GrowUnset<U>;
        };
        GrowUnset() = default;
        template <class U>
        GrowUnset(const GrowUnset<U>&) noexcept {}
        template <class U, class... Args>
        void construct(U* p, Args&&... args) {
            if constexpr (sizeof...(Args) == 0)
                ::new (static_cast<void*>(p)) U;
            else
                ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
        }
    };

    // Polyphase stage input (the sharp stage's output): history_[c][i] is frame base_ + i.
    std::vector<std::vector<float, GrowUnset<float>>> history_;
    int64_t base_ = 0;
    int64_t length_ = 0;
};
