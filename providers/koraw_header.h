// The 60-byte header of the program's own raw container ("koraw"): magic "koraw",
// version 1, two reserved bytes, the 40-byte audio format record, the data length
// (u64) and the count of extra bytes between header and data (s32), little-endian.
// The data area holds interleaved samples with every byte XOR-ed with kKorawScramble;
// anything after it (an APE tag) is ignored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "providers/audio_format.h"
#include "providers/provider_types.h"

inline constexpr size_t kKorawHeaderBytes = 60;
inline constexpr uint8_t kKorawVersion = 1;
inline constexpr uint8_t kKorawScramble = 0x5C;
inline constexpr size_t kKorawDataLengthOffset = 48;

struct KorawHeader {
    WAVEFORMATEXTENSIBLE format{};
    uint64_t dataLength = 0;
    int32_t extraLength = 0;
};

std::array<uint8_t, kKorawHeaderBytes> SerializeKorawHeader(const KorawHeader& header);

// Parses a header and checks it against the size of the file that holds it: the
// format must be valid, the extra length not negative, the data a whole number of
// frames, and header, extra bytes and data must fit in the file (no arithmetic that
// could wrap). KO_OK or KO_E_INVALID_ARG; the magic and version are not examined.
KoResult ParseKorawHeader(const uint8_t* bytes, size_t count, uint64_t fileSize, KorawHeader& header);

// XORs every byte with the scramble byte (its own inverse).
void ScrambleKorawBytes(uint8_t* bytes, size_t count);
