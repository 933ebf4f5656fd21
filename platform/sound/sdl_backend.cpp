// SDL2 audio as a back-end: SDL's own thread calls the renderer for the buffer's format.
// SDL is opened in the layout it takes for that format (DeviceLayout: signed 16 or 32-bit
// integers, or 32-bit floats), so that 16-bit and 32-bit integer and float samples reach it
// bit for bit; the others (8-bit, packed 24-bit, 24-in-32, doubles) are converted once,
// exactly for integers. SDL itself converts to whatever the device takes.
#include <SDL.h>

#include <vector>

#include "platform/crash.h"
#include "platform/sound/sound.h"

namespace platform::sound {
namespace {

class SdlBackend : public Backend {
public:
    ~SdlBackend() override {
        if (device_ != 0) SDL_CloseAudioDevice(device_);
        if (initialised_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    bool Open(const Format& format, Renderer* renderer) override {
        if (device_ != 0 || !renderer || !IsSupported(format)) return false;
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
        initialised_ = true;
        format_ = format;
        renderer_ = renderer;
        sdlFormat_ = DeviceLayout(format);
        SDL_AudioSpec want{};
        want.freq = static_cast<int>(format.sampleRate);
        // The layer's samples are little-endian whatever the machine.
        want.format = sdlFormat_.isFloat               ? AUDIO_F32LSB
                      : sdlFormat_.containerBits == 16 ? AUDIO_S16LSB
                                                       : AUDIO_S32LSB;
        want.channels = static_cast<Uint8>(format.channels);
        want.samples = 1024;
        want.callback = &SdlBackend::Callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        // No changes allowed: SDL converts rate, channels and sample format for the device.
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (device_ == 0) return false;
        if (!(sdlFormat_ == format_)) scratch_.resize(size_t{have.samples} * format.BlockAlign());
        return true;
    }

    bool Start() override {
        if (device_ == 0) return false;
        SDL_PauseAudioDevice(device_, 0);
        return true;
    }

    void Pause() override {
        // SDL pauses under the device lock, so no callback runs once this returns.
        if (device_ != 0) SDL_PauseAudioDevice(device_, 1);
    }

private:
    static void Callback(void* self, Uint8* stream, int len) {
        // SDL's own audio thread runs our renderer: it gets a crash stack too (once per thread).
        crash::PrepareThreadStack();
        static_cast<SdlBackend*>(self)->Fill(stream, static_cast<size_t>(len));
    }

    void Fill(uint8_t* out, size_t len) {
        if (sdlFormat_ == format_) {
            renderer_->Render(out, len);
            return;
        }
        const size_t frames = len / sdlFormat_.BlockAlign();
        const size_t bytes = frames * format_.BlockAlign();
        if (scratch_.size() < bytes) scratch_.resize(bytes);
        renderer_->Render(scratch_.data(), bytes);
        ToDeviceLayout(scratch_.data(), frames, format_, out);
    }

    SDL_AudioDeviceID device_ = 0;
    bool initialised_ = false;
    Format format_;     // what the renderer writes
    Format sdlFormat_;  // what SDL is given
    Renderer* renderer_ = nullptr;
    std::vector<uint8_t> scratch_;
};

}  // namespace

std::unique_ptr<Backend> CreateSdlBackend() {
    return std::make_unique<SdlBackend>();
}

std::vector<std::string> DeviceNames(bool capture) {
    std::vector<std::string> names;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return names;
    const int count = SDL_GetNumAudioDevices(capture ? 1 : 0);
    for (int i = 0; i < count; ++i)
        if (const char* name = SDL_GetAudioDeviceName(i, capture ? 1 : 0)) names.emplace_back(name);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return names;
}

}  // namespace platform::sound
