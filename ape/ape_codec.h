// Entry points of the Monkey's Audio codec: the decoder of a file (or of a block range
// of it) and the encoder. The rest of the program reaches the codec only through these
// interfaces and the tag set (ape/ape_tag.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ape/ape_error.h"
#include "ape/ape_format.h"
#include "ape/ape_info.h"
#include "ape/ape_stream.h"

// Decodes one file, or a block range of it, to interleaved PCM.
class IApeUnpacker {
public:
    virtual ~IApeUnpacker() = default;
    // Writes whole blocks; `*blocksRead` says how many. FrameCrcMismatch from the read that
    // hands out the first block of a damaged frame (its blocks come out as silence of the
    // same length, and decoding goes on after it).
    virtual ApeError ReadBlocks(void* buffer, int64_t blocks, int64_t* blocksRead) = 0;
    // Block counted from the start of the range.
    virtual ApeError SeekToBlock(int64_t block) = 0;
    // The answers of ApeStreamInfo::QueryInfo, with the range's own for a ranged decoder.
    virtual int64_t QueryInfo(ApeInfoId id, int64_t value = 0, void* buffer = nullptr) = 0;
    // The file it decodes.
    virtual ApeStreamInfo* Info() = 0;
    // The blocks [first, end) of the range that the damaged frames reported by the last
    // ReadBlocks came out as silence in (whole frames, also where that read handed out
    // only their start); empty when the decoder does not tell.
    virtual std::vector<std::pair<int64_t, int64_t>> DamagedSpans() const { return {}; }
};

// Encodes interleaved PCM into a Monkey's Audio file of version 3990.
class IApePacker {
public:
    virtual ~IApePacker() = default;
    // `maxAudioBytes` is the PCM to come (-1 when unknown), `headerData` the source WAV
    // header to store (none with headerBytes -1: a header is made on decoding).
    virtual ApeError BeginFile(const std::wstring& path, const ApeWaveFormat& format, int64_t maxAudioBytes,
                               int32_t level, const void* headerData, int64_t headerBytes) = 0;
    // The same on a stream the caller keeps, positioned at its start.
    virtual ApeError BeginStream(IApeStream* stream, const ApeWaveFormat& format, int64_t maxAudioBytes,
                                 int32_t level, const void* headerData, int64_t headerBytes) = 0;
    virtual ApeError PutBytes(const void* data, int64_t bytes) = 0;
    virtual int64_t FreeBufferBytes() = 0;
    // Room in the input buffer to fill directly; ReleaseBuffer says how much was filled.
    virtual uint8_t* AcquireBuffer(int64_t* bytesAvailable) = 0;
    virtual ApeError ReleaseBuffer(int64_t bytesAdded, bool process) = 0;
    // Fills the input buffer from a decoder.
    virtual ApeError PullFromSource(IApeUnpacker* source, int64_t maxBytes, int64_t* bytesAdded) = 0;
    // Encodes what is buffered and completes the file. `terminatingData` is stored after
    // the frames; its first `wavTerminatingBytes` bytes belong to the source WAV file.
    virtual ApeError EndFile(const void* terminatingData, int64_t terminatingBytes,
                             int64_t wavTerminatingBytes) = 0;
    virtual ApeError Abort() = 0;
};

std::unique_ptr<IApePacker> CreateApePacker(ApeError* error = nullptr);

// A decoder for `info` (taken over) over blocks [start, finish) (-1: the whole file):
// the old-version decoder below version 3930, the current one from 3930. None when the
// file cannot be decoded; *error then says why (it is left alone without `info`, and a
// non-zero *error on entry only releases `info`).
std::unique_ptr<IApeUnpacker> CreateApeUnpacker(std::unique_ptr<ApeStreamInfo> info, int64_t start,
                                                int64_t finish, ApeError* error);
// Opens a ".ape" or ".mac" file, or an image link (".apl") as a decoder of its track with
// the link file's tags; any other extension gives BadInputFile.
std::unique_ptr<IApeUnpacker> OpenApeUnpacker(const std::wstring& path, ApeError* error = nullptr);
