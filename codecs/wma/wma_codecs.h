// The Windows Media Audio codecs the program encodes with, and the formats each offers,
// on FFmpeg's wmav1 and wmav2 encoders: 8 to 48 kHz, mono or stereo, constant bitrate
// from 24 kbit/s (the encoders' floor) up to the rate of the 16-bit PCM they take; one
// pass only, so the variable-bitrate and two-pass lists are empty. Files of every WMA
// codec FFmpeg decodes (also WMA Pro, Lossless and Voice) are read.
//
// A format choice travels in the parameter bytes (`WmaInternalFormat`, little-endian):
// codec index, profile flag, format index, VBR flag, passes, profile length, profile
// text (UTF-16). The codec-format form is exactly 26 bytes (profile flag 0, length 0,
// a single zero character); the profile form (flag 1) carries a profile text, which
// the decoder makes from a source file so that an encoder can repeat its format.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "providers/audio_format.h"
#include "providers/provider_types.h"

inline constexpr size_t kWmaCodecFormBytes = 26;
// Codec ids kCodecWmaFirst .. kCodecWmaFirst + this - 1.
inline constexpr uint32_t kMaxWmaCodecs = 4075;

struct WmaInternalFormat {
    uint32_t codecIndex = 0;
    uint32_t profileFlag = 0;
    uint32_t formatIndex = 0;
    uint32_t vbr = 0;
    uint32_t passes = 1;
    std::wstring profile;  // profile form only, without its terminating zero
};

// The 26-byte codec-format form.
KoByteString WmaCodecFormBytes(uint32_t codecIndex, uint32_t formatIndex, uint32_t vbr, uint32_t passes);
// The profile form of a profile text.
KoByteString WmaProfileFormBytes(const std::wstring& profile);
// Reads either form; false for bytes that are neither (short, a length that does not
// match the bytes, no terminating zero).
bool ParseWmaFormat(const KoByteString& bytes, WmaInternalFormat& out);
// True for exactly the 26-byte codec-format form.
bool IsWmaCodecForm(const KoByteString& bytes, const WmaInternalFormat& parsed);

// One encodable format.
struct WmaFormat {
    uint32_t rate = 0;
    uint16_t channels = 0;
    uint32_t bitrate = 0;  // bits per second
};
// Its input format: 16-bit integer PCM of its rate and channels.
WAVEFORMATEXTENSIBLE WmaInputFormat(const WmaFormat& format);
// "128 kbps, 44.1 kHz, stereo CBR".
std::wstring WmaFormatText(const WmaFormat& format);

// A format as a profile text and back ("codec=wmav2;rate=44100;channels=2;bitrate=128000").
std::wstring WmaProfileText(const std::string& codec, const WmaFormat& format);
bool ParseWmaProfile(const std::wstring& text, std::string& codec, WmaFormat& format);

struct WmaCodec {
    uint32_t index = 0;
    std::wstring name;    // "Windows Media Audio 2"
    std::string encoder;  // FFmpeg's encoder name
};

// The codecs the program encodes with, by their indexes. Listing them asks nothing of FFmpeg:
// whether it has a codec's encoder is asked when an encoder is made.
std::vector<WmaCodec> KnownWmaCodecs();
// The encoder name of a codec index; empty for an unknown index.
std::string WmaEncoderName(uint32_t codecIndex);
// The formats of a codec in a mode; only constant bitrate with one pass has any.
std::vector<WmaFormat> WmaCodecFormats(uint32_t vbr, uint32_t passes);
// A format an encoder of that name can write.
bool IsWmaEncodable(const std::string& encoder, const WmaFormat& format);
