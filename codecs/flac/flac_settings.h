// The FLAC output settings: the 4-byte parameter record (the compression level), the
// formats FLAC output accepts, the rates presets are offered for, and the flac
// argument template a level turns into. Data and pure functions; the provider answers
// with them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "providers/audio_format.h"
#include "providers/provider_format.h"

inline constexpr size_t kFlacSettingsBytes = 4;  // one signed 32-bit little-endian level
inline constexpr int32_t kFlacDefaultLevel = 5;
inline constexpr int32_t kFlacMaxLevel = 8;

// The rates presets are offered for, in order. 4000 Hz is offered although no output
// record at that rate is accepted (the shared format check starts at 6000 Hz).
inline constexpr std::array<uint32_t, 12> kFlacPresetRates{4000,  8000,  11025, 12000, 16000, 22050,
                                                           24000, 32000, 44100, 48000, 64000, 96000};

// False unless the bytes are exactly kFlacSettingsBytes long and hold a level 0 to 8.
bool ParseFlacLevel(const KoByteString& bytes, int32_t& level);
KoByteString SerializeFlacLevel(int32_t level);

// A valid record with 4 to 24 valid bits, 1 to 6 channels and a rate FLAC can carry.
bool IsFlacFormatSupported(const WAVEFORMATEXTENSIBLE& format);

// "Compression Level 5", with " (fast)" for 0 and " (best)" for 8; false for a
// record that is not a valid FLAC choice.
bool DescribeFlacSettings(const KoProviderFormat& record, std::wstring& text);

// flac's arguments for a level, "%s" where the output name goes. flac reads the WAVE
// stream from its standard input up to its end, whatever length the header gives, and
// keeps the channels in their order under the speakers the header names, whichever
// they are.
std::wstring FlacArgumentTemplate(int32_t level);

// The Vorbis comment in which flac keeps the speakers of the channels (the wave format
// mask, "0x0033"): the stream's layout, not a tag.
bool IsSpeakerMaskComment(const std::string& name);
// The mask such a comment's value gives; 0 when it gives none.
uint32_t ParseSpeakerMaskComment(const std::string& value);
