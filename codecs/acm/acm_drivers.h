// The conversion drivers behind the ACM providers: each knows some WAVE format tags,
// lists and describes its formats, and opens conversion streams from one of them to
// integer PCM. The PCM converter is our own code; the others decode through the
// run-time-loaded libavcodec, which they ask only when a file of theirs is opened (one
// whose decoder FFmpeg lacks, or a run without FFmpeg, opens nothing): IMA ADPCM,
// Microsoft ADPCM, GSM 6.10, CCITT G.711 A-law and mu-law, MPEG Layer-3 (decode only,
// as every driver here).
//
// Formats travel as WAVEFORMATEX bytes: 18 bytes and then as many more as the record's
// own extra size (bytes 16-17) says.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "providers/audio_format.h"
#include "providers/provider_types.h"

inline constexpr uint16_t kWaveTagPcm = 1;
inline constexpr uint16_t kWaveTagMsAdpcm = 2;
inline constexpr uint16_t kWaveTagFloat = 3;
inline constexpr uint16_t kWaveTagAlaw = 6;
inline constexpr uint16_t kWaveTagMulaw = 7;
inline constexpr uint16_t kWaveTagImaAdpcm = 0x11;
inline constexpr uint16_t kWaveTagGsm610 = 0x31;
inline constexpr uint16_t kWaveTagMpegLayer3 = 0x55;

inline constexpr size_t kWaveFormatExBytes = 18;

// The fields of a WAVEFORMATEX record (little-endian bytes); zeros past a short record.
struct WaveFormatEx {
    uint16_t tag = 0, channels = 0;
    uint32_t rate = 0, avgBytes = 0;
    uint16_t blockAlign = 0, bits = 0, extraSize = 0;
};
WaveFormatEx ReadWaveFormatEx(const KoByteString& bytes);
// True when the bytes are a complete record: at least 18, and exactly 18 + extra size.
bool IsWholeWaveFormatEx(const KoByteString& bytes);
// A plain WAVEFORMATEX for a PCM record: tag 1 for integer samples, 3 for float, no extra bytes.
KoByteString PlainPcmFormat(const WAVEFORMATEXTENSIBLE& format);

// The outcome of one conversion call.
struct AcmConversion {
    bool ok = true;              // false: the codec failed for good (`error` says why)
    size_t consumed = 0;         // source bytes used up
    int skipped = 0;             // blocks the codec refused, put as silence of their length
    std::wstring firstSkipped;   // what the first of them was
    std::wstring error;
};

// One conversion from a source format to interleaved integer PCM.
class AcmStream {
public:
    virtual ~AcmStream() = default;
    // Converts whole source blocks of `source` (and, when `end` says that the data ends
    // there, whatever is left, after which the stream is drained); appends the PCM bytes
    // to `out`.
    virtual AcmConversion Convert(const uint8_t* source, size_t size, bool end, std::vector<uint8_t>& out) = 0;
    // Forgets everything between the calls so far (the reader moved elsewhere).
    virtual void Reset() = 0;
    // Frames one source block decodes to; 0 when blocks have no fixed length (MP3).
    virtual int64_t FramesPerBlock() const = 0;
    // True when a block decodes the same wherever decoding starts, so that a seek can
    // start at the block that holds the frame; false for codecs that carry state from
    // block to block (GSM, MP3), which start at the top of the data.
    virtual bool BlocksStandAlone() const = 0;
};

class AcmDriver {
public:
    virtual ~AcmDriver() = default;
    virtual std::wstring LongName() const = 0;
    virtual const std::vector<uint16_t>& FormatTags() const = 0;
    // The driver's formats in its own order, every one a whole record.
    virtual const std::vector<KoByteString>& Formats() const = 0;
    // Words for a format of the driver ("22050 Hz, 4 bits, stereo"); false when it is not one.
    virtual bool DescribeFormat(const KoByteString& format, std::wstring& text) const;
    // A stream from `source` (a whole record) to the integer PCM format `pcm`, when the
    // driver converts that pair; else none.
    virtual std::unique_ptr<AcmStream> Open(const KoByteString& source, const WAVEFORMATEXTENSIBLE& pcm) const = 0;

    bool HasTag(uint16_t tag) const;
    // Bytes of the driver's largest format record (at least 18).
    size_t LargestFormatSize() const;
};

using AcmDriverPtr = std::shared_ptr<const AcmDriver>;

// Every driver: the PCM converter first, then those on libavcodec. Listing them loads
// nothing.
std::vector<AcmDriverPtr> AcmDrivers();

// The integer PCM format a driver gives for a source: the source's own width for PCM,
// 16 bits for everything else.
WAVEFORMATEXTENSIBLE AcmPcmFormatFor(const WaveFormatEx& source);
