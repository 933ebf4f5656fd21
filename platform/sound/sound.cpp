#include "platform/sound/sound.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace platform::sound {
namespace {

std::mutex& FactoryLock() {
    static std::mutex lock;
    return lock;
}

BackendFactory& Factory() {
    static BackendFactory factory;
    return factory;
}

int32_t LoadInt(const uint8_t* p, uint16_t containerBits) {
    switch (containerBits) {
        case 8:
            return int32_t{p[0]} - 128;
        case 16:
            return static_cast<int16_t>(p[0] | (p[1] << 8));
        case 24: {
            uint32_t v = p[0] | (p[1] << 8) | (uint32_t{p[2]} << 16);
            return static_cast<int32_t>(v << 8) >> 8;
        }
        default: {
            uint32_t v = p[0] | (p[1] << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
            return static_cast<int32_t>(v);
        }
    }
}

void StoreInt(uint8_t* p, uint16_t containerBits, int32_t v) {
    switch (containerBits) {
        case 8:
            p[0] = static_cast<uint8_t>(v + 128);
            break;
        case 16:
            p[0] = static_cast<uint8_t>(v);
            p[1] = static_cast<uint8_t>(v >> 8);
            break;
        case 24:
            p[0] = static_cast<uint8_t>(v);
            p[1] = static_cast<uint8_t>(v >> 8);
            p[2] = static_cast<uint8_t>(v >> 16);
            break;
        default:
            p[0] = static_cast<uint8_t>(v);
            p[1] = static_cast<uint8_t>(v >> 8);
            p[2] = static_cast<uint8_t>(v >> 16);
            p[3] = static_cast<uint8_t>(v >> 24);
            break;
    }
}

// 8-bit samples have 8 valid bits, whatever the record says.
int ValidBits(const Format& format) {
    return format.containerBits == 8 ? 8 : format.validBits;
}

// The largest magnitude a sample of the format holds.
int64_t FullScale(const Format& format) {
    return int64_t{1} << (ValidBits(format) - 1);
}

}  // namespace

bool IsSupported(const Format& f) {
    if (f.channels < 1 || f.channels > 8) return false;
    if (f.sampleRate < 1000 || f.sampleRate > 768000) return false;
    if (f.isFloat) return (f.containerBits == 32 || f.containerBits == 64) && f.validBits == f.containerBits;
    switch (f.containerBits) {
        case 8:
        case 16:
        case 24:
        case 32:
            return f.validBits >= 1 && f.validBits <= f.containerBits;
        default:
            return false;
    }
}

double GainOf(int32_t hundredths) {
    hundredths = std::clamp(hundredths, kVolumeMin, kVolumeMax);
    if (hundredths == kVolumeMax) return 1.0;
    if (hundredths == kVolumeMin) return 0.0;
    return std::pow(10.0, hundredths / 2000.0);
}

void ApplyVolume(uint8_t* data, size_t bytes, const Format& format, int32_t hundredths) {
    const double gain = GainOf(hundredths);
    if (gain == 1.0) return;
    const size_t width = format.containerBits / 8;
    const size_t samples = bytes / width;
    if (format.isFloat) {
        for (size_t i = 0; i < samples; ++i) {
            uint8_t* p = data + i * width;
            if (width == 4) {
                float v;
                std::memcpy(&v, p, 4);
                v = static_cast<float>(v * gain);
                std::memcpy(p, &v, 4);
            } else {
                double v;
                std::memcpy(&v, p, 8);
                v *= gain;
                std::memcpy(p, &v, 8);
            }
        }
        return;
    }
    const int64_t top = FullScale(format);
    for (size_t i = 0; i < samples; ++i) {
        uint8_t* p = data + i * width;
        int64_t v = std::llround(LoadInt(p, format.containerBits) * gain);
        v = std::clamp<int64_t>(v, -top, top - 1);
        StoreInt(p, format.containerBits, static_cast<int32_t>(v));
    }
}

void FillSilence(uint8_t* data, size_t bytes, const Format& format) {
    if (bytes == 0) return;  // an empty span may come with no buffer at all
    std::memset(data, (!format.isFloat && format.containerBits == 8) ? 0x80 : 0, bytes);
}

Format DeviceLayout(const Format& format) {
    Format out = format;
    if (format.isFloat) {
        out.containerBits = out.validBits = 32;
    } else {
        const uint16_t bits = ValidBits(format) <= 16 ? 16 : 32;
        out.containerBits = out.validBits = bits;
    }
    return out;
}

void ToDeviceLayout(const uint8_t* data, size_t frames, const Format& format, uint8_t* out) {
    const size_t width = format.containerBits / 8;
    const size_t samples = frames * format.channels;
    if (format.isFloat) {
        for (size_t i = 0; i < samples; ++i) {
            float v;
            if (width == 4) {
                std::memcpy(&v, data + i * 4, 4);
            } else {
                double d;
                std::memcpy(&d, data + i * 8, 8);
                v = static_cast<float>(d);
            }
            std::memcpy(out + i * 4, &v, 4);
        }
        return;
    }
    const Format device = DeviceLayout(format);
    const int shift = device.validBits - ValidBits(format);
    const size_t outWidth = device.containerBits / 8;
    for (size_t i = 0; i < samples; ++i) {
        // The shift of a negative value is done on the unsigned word: the same bits, no overflow.
        const uint32_t v = static_cast<uint32_t>(LoadInt(data + i * width, format.containerBits)) << shift;
        StoreInt(out + i * outWidth, device.containerBits, static_cast<int32_t>(v));
    }
}

void SetBackendFactory(BackendFactory factory) {
    std::lock_guard<std::mutex> guard(FactoryLock());
    Factory() = std::move(factory);
}

std::unique_ptr<Backend> CreateBackend() {
    BackendFactory factory;
    {
        std::lock_guard<std::mutex> guard(FactoryLock());
        factory = Factory();
    }
    return factory ? factory() : CreateSdlBackend();
}

bool TrySetTimeCriticalPriority() {
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

}  // namespace platform::sound
