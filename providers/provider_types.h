// Small types every format provider, decoder and encoder speaks in: the result codes
// they return, the codec identifiers that name a format variant, and byte strings.
#pragma once

#include <cstdint>
#include <vector>

// A byte string: codec parameters, stored format choices, pictures.
using KoByteString = std::vector<uint8_t>;

// Results of provider, decoder and encoder operations. Callers treat every value but
// KO_OK as a failure; the value says which kind.
using KoResult = int32_t;
inline constexpr KoResult KO_OK = 0;
inline constexpr KoResult KO_E_UNKNOWN_CODEC = 1;  // version text asked for a codec id the provider lacks
inline constexpr KoResult KO_E_NOT_SUPPORTED = 2;  // no implementation, unsupported variant, unknown length
inline constexpr KoResult KO_E_INVALID_ARG = 3;    // bad argument, foreign settings, malformed input
inline constexpr KoResult KO_E_NOT_FOUND = 4;      // file (or tag field, picture) not found
inline constexpr KoResult KO_E_IO = 5;             // read, write, seek, pipe or process failure
inline constexpr KoResult KO_E_CODEC = 7;          // the codec library reported an error

// A codec identifier of the form 0xBEEFxxxx names one output or input format variant.
using CodecId = uint32_t;
inline constexpr CodecId kCodecNone = 0xBEEF0000;

// The format providers' own codecs.
inline constexpr CodecId kCodecWavExtensible = 0xBEEF0E01;  // WAV, extensible header
inline constexpr CodecId kCodecWavPcm = 0xBEEF0E02;         // WAV, plain PCM header
inline constexpr CodecId kCodecWavFloat = 0xBEEF0E03;       // WAV, IEEE float header
inline constexpr CodecId kCodecRawPcm = 0xBEEF3009;         // headerless PCM
inline constexpr CodecId kCodecKoRaw = 0xBEEF3010;          // internal raw container

// The codec providers' identifiers (codecs/ and ape/).
inline constexpr CodecId kCodecCue = 0xBEEF0001;
inline constexpr CodecId kCodecAcmFirst = 0xBEEF0E05;  // + the driver's position in the list
inline constexpr CodecId kCodecMp3 = 0xBEEF1002;
inline constexpr CodecId kCodecOggVorbis = 0xBEEF1010;
inline constexpr CodecId kCodecApe = 0xBEEF1011;
inline constexpr CodecId kCodecFlac = 0xBEEF1012;
inline constexpr CodecId kCodecOggFlac = 0xBEEF1013;
inline constexpr CodecId kCodecWmaFirst = 0xBEEF1015;  // + the codec's position
inline constexpr CodecId kCodecSpeex = 0xBEEF3002;
inline constexpr CodecId kCodecWavPack = 0xBEEF3003;
inline constexpr CodecId kCodecMusepack = 0xBEEF3004;
inline constexpr CodecId kCodecTta = 0xBEEF3005;
inline constexpr CodecId kCodecId3 = 0xBEEFF000;
inline constexpr CodecId kCodecFfmpeg = 0xBEEFF0F0;
