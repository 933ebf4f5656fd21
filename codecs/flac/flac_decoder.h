// Reads native FLAC streams through libFLAC++'s stream decoder, one frame at a time,
// into integer PCM of the stream's bits (a 12-bit stream fills the low 12 bits of a
// 16-bit container; 8-bit samples are unsigned). The file is read through the
// decoder's own 64-bit positions.
//
// Damage: a frame the library cannot decode (lost sync, a bad header, a CRC mismatch)
// is counted and the stream goes on; a frame missing from the sequence is filled with
// silence, so every later sample keeps its place. So is a damaged last frame, whose header
// stands where the frame before it ends, followed by at least as many bytes as the stream's
// smallest frame. A file that ends before the length its header states otherwise, or a stream
// the library cannot parse, fails the read. After a complete decode from the start, a stream
// whose audio does not match its MD5 signature is reported as damage too. Bytes after the
// last frame (a tag) are not.
// A total length of 0 in the header means "unknown": the file decodes to its end.
#pragma once

#include <FLAC/format.h>

#include <cstdint>
#include <memory>
#include <string>

#include "providers/binary_file.h"
#include "providers/provider_base.h"
#include "providers/sample_queues.h"

class FlacDecoder final : public KoDecoderBase {
public:
    FlacDecoder();
    ~FlacDecoder() override;

    // KO_E_INVALID_ARG for a file that cannot be read, is not FLAC, or holds a stream
    // no output format can carry.
    KoResult Open(const std::wstring& path) override;
    KoSoundDataPtr Read(int32_t frames) override;
    // KO_E_CODEC when the library cannot seek there.
    KoResult SeekSample(int64_t frame) override;
    int32_t GetCompressionKind() override { return kCompressionLossless; }
    std::wstring GetShortName() override { return L"FLAC"; }

private:
    class Library;
    friend class Library;

    // The library's callbacks.
    bool OnWrite(const FLAC__Frame& frame, const int32_t* const channels[]);
    void OnMetadata(const FLAC__StreamMetadata& block);
    void OnError(int status);

    // Hands `count` decoded frames on (`channels` null: silence): into the block being read
    // while it has room, the rest into the queue. False when no block can be made.
    bool Deliver(const int32_t* const channels[], int64_t count);
    // The library has decoded the last frame: checks the length and the signature.
    void OnEndOfStream();
    // Whether the stream, ended short of its length after damage, holds its last frame: the
    // frame's header is where the last frame decoded ended, and at most one frame is missing.
    bool HoldsDamagedLastFrame();
    // The length of a stream whose STREAMINFO states none, from the frame that ends the file (its
    // frames start at `audioStart`); -1 when no such frame is found.
    int64_t SamplesByLastFrame(uint64_t audioStart);
    // Counts the damaged place being noted, with its lost span.
    void NoteLostSpan();
    // Brings a finished library back to the state after the metadata.
    bool Restart();
    void Append(const std::wstring& line);

    KoBinaryFile file_;
    int64_t fileBytes_ = 0;
    std::unique_ptr<Library> library_;
    AudioFifo fifo_;
    KoSoundDataPtr target_;     // the block a Read fills, while it decodes
    int32_t targetFilled_ = 0;  // frames in it so far
    std::wstring metadataText_;
    bool haveStreamInfo_ = false;
    bool metadataDone_ = false;
    int64_t nextSample_ = 0;     // where the next written frame should start
    int64_t streamSamples_ = 0;  // the header's total, 0 when unknown
    uint32_t minBlockSize_ = 0, maxBlockSize_ = 0;  // STREAMINFO's, in samples
    bool numbered_ = true;                          // the library's sample numbers of the frames hold
    uint32_t minFrameBytes_ = 0, maxFrameBytes_ = 0;  // STREAMINFO's, 0 when unknown
    uint64_t frameEnd_ = 0;                         // the byte after the last frame decoded
    bool wholeStream_ = true;    // decoded from the start without a seek: the MD5 counts
    bool finished_ = false;      // the library has been finished at the end of the stream
    bool seeking_ = false;       // the library's errors while it searches are no damage
    int pendingError_ = -1;      // an error since the last frame, counted when a frame follows
    // The damaged place being noted: what it was, where, and the samples lost so far.
    std::wstring lostWhat_;
    int64_t lostAt_ = -1;
    int64_t lostSpan_ = 0;
    std::wstring fatal_;  // damage that stops the stream, met inside a callback
};

// The factory handed to MakeTrackDecoders.
std::shared_ptr<KoDecoderBase> NewFlacDecoder();
