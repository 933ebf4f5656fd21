// The sound layer's vocabulary: the interleaved PCM format a device plays, the volume in
// hundredths of a decibel, the back-end interface through which a device pulls what it
// plays, and the process-wide choice of back-end (SDL2 audio unless a test installs one
// of its own). The looping output buffer on top of it is loop_buffer.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::sound {

// Interleaved little-endian PCM. Integer samples are signed and right-justified in their
// container (24 valid bits in a 32-bit container hold the value in the low three bytes,
// sign-extended), except 8-bit ones, which are unsigned with silence at 128; a 24-bit
// container holds packed three-byte samples. Float samples are IEEE single or double.
struct Format {
    uint32_t sampleRate = 0;
    uint16_t channels = 0;
    uint16_t containerBits = 0;  // 8, 16, 24, 32 for integers; 32, 64 for floats
    uint16_t validBits = 0;
    bool isFloat = false;
    uint32_t channelMask = 0;  // speaker positions; informative only

    uint32_t BlockAlign() const { return uint32_t{channels} * containerBits / 8; }
    bool operator==(const Format&) const = default;
};

// 1 to 8 channels, 1000 to 768000 Hz, and one of the layouts described above.
bool IsSupported(const Format& format);

// Volume in hundredths of a decibel: 0 leaves samples untouched, kVolumeMin is silence.
inline constexpr int32_t kVolumeMax = 0;
inline constexpr int32_t kVolumeMin = -10000;

// The linear gain of a volume (clamped to kVolumeMin..kVolumeMax): 10^(v / 2000), exactly 1
// at kVolumeMax and exactly 0 at kVolumeMin.
double GainOf(int32_t hundredths);

// Scales `bytes` bytes (whole frames) of samples in place by GainOf(hundredths), rounding to
// the nearest integer and saturating to the valid bits. Nothing changes at kVolumeMax.
void ApplyVolume(uint8_t* data, size_t bytes, const Format& format, int32_t hundredths);

// Fills with the format's silence (128 for 8-bit samples, zero otherwise).
void FillSilence(uint8_t* data, size_t bytes, const Format& format);

// The layout SDL plays a format in: one of the three sample formats SDL2 takes as they
// are, signed 16-bit and 32-bit integers using all their bits and 32-bit floats. Integers
// of 16 valid bits or fewer (8-bit ones included) go left-justified into 16 bits, wider
// ones into 32 bits, which holds every sample exactly; doubles become floats. A layout
// that is already one of the three maps to itself.
Format DeviceLayout(const Format& format);

// Converts `frames` frames of `format` into DeviceLayout(format) at `out` (which must not
// overlap `data`): integers shifted up to the top of the wider word, doubles rounded to
// the nearest float.
void ToDeviceLayout(const uint8_t* data, size_t frames, const Format& format, uint8_t* out);

// What a device pulls from: writes exactly `bytes` bytes (whole frames) of what is heard.
class Renderer {
public:
    virtual void Render(uint8_t* out, size_t bytes) = 0;

protected:
    ~Renderer() = default;
};

// A playing device. Between Start and Pause it calls the renderer from a thread of its own
// choosing (or, for the manual clock, from the thread that advances it).
class Backend {
public:
    virtual ~Backend() = default;
    // Prepares the device for the format; false when it cannot play it.
    virtual bool Open(const Format& format, Renderer* renderer) = 0;
    virtual bool Start() = 0;
    // Returns once the renderer is no longer being called and will not be until Start.
    virtual void Pause() = 0;
    // Told after each write into the buffer the renderer plays from (tests wait on it).
    virtual void OnWritten(uint32_t bytes) {}
};

using BackendFactory = std::function<std::unique_ptr<Backend>()>;

// Installs the factory every new output uses; an empty one restores SDL2 audio.
void SetBackendFactory(BackendFactory factory);
std::unique_ptr<Backend> CreateBackend();

// SDL2 audio on its default device (SDL_AUDIODRIVER chooses the driver; tests use "dummy").
std::unique_ptr<Backend> CreateSdlBackend();

// The names of SDL's playback devices (or capture devices), in SDL's order; empty when SDL
// audio cannot start.
std::vector<std::string> DeviceNames(bool capture);

// Asks for the highest real-time priority for the calling thread; a refusal (no
// permission) is ignored and the thread keeps its priority. Returns whether it was granted.
bool TrySetTimeCriticalPriority();

}  // namespace platform::sound
