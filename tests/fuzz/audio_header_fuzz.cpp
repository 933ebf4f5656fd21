// Recognises arbitrary bytes as the start of an audio file. An ID3v2 tag put in front
// must not change what is recognised for the formats that may carry one, and must hide
// every other format.
#include <cstdint>
#include <cstring>
#include <string>

#include "providers/audio_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const AudioHeaderFormat plain = RecogniseAudioHeader(data, size);
    if (size >= 3 && std::memcmp(data, "ID3", 3) == 0) return 0;
    std::string tagged("ID3\x03\x00\x00\x00\x00\x00\x05", 10);
    tagged.append(5, '\0');
    tagged.append(reinterpret_cast<const char*>(data), size);
    const AudioHeaderFormat behindTag =
        RecogniseAudioHeader(reinterpret_cast<const uint8_t*>(tagged.data()), tagged.size());
    switch (plain) {
        case AudioHeaderFormat::Wave:
        case AudioHeaderFormat::OggVorbis:
        case AudioHeaderFormat::OggSpeex:
        case AudioHeaderFormat::OggFlac:
        case AudioHeaderFormat::OggOpus:
        case AudioHeaderFormat::WmaAudio:
        case AudioHeaderFormat::None:
            if (behindTag != AudioHeaderFormat::None) __builtin_trap();
            break;
        default:
            if (behindTag != plain) __builtin_trap();
            break;
    }
    return 0;
}
