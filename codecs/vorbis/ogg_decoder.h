// Reads Ogg Vorbis files through vorbisfile into 32-bit float PCM, planes in WAVE
// channel order. The file is read through the decoder's own 64-bit positions.
//
// Damage: a hole in the stream (pages lost) is counted and the stream goes on; as
// vorbisfile cannot tell how long a hole was, the stream's stated length is made up
// with silence at its end. Any other decoding error fails the read. A chained file plays on through its links while they
// keep the first link's rate and channel count; at a link that changes them the track
// ends cleanly (the length counts only what comes before) and the change is reported
// as the rest skipped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "providers/binary_file.h"
#include "providers/provider_base.h"
#include "providers/sample_queues.h"

struct OggVorbis_File;

class OggDecoder final : public KoDecoderBase {
public:
    OggDecoder();
    ~OggDecoder() override;

    // KO_E_INVALID_ARG for a file that cannot be read, is no Ogg Vorbis, or whose first
    // link has more channels or another rate than the output can carry.
    KoResult Open(const std::wstring& path) override;
    KoSoundDataPtr Read(int32_t frames) override;
    // KO_E_CODEC when vorbisfile cannot seek there.
    KoResult SeekSample(int64_t frame) override;
    int32_t GetCompressionKind() override { return kCompressionLossy; }
    std::wstring GetShortName() override { return L"OGG"; }

    // What vorbisfile reads from.
    struct Source {
        KoBinaryFile file;
        uint64_t offset = 0;
        int64_t size = 0;
    };

private:
    struct FileCloser {
        void operator()(OggVorbis_File* file) const;
    };

    // Decodes up to `frames` more frames into the queue; false when the track cannot go on.
    bool DecodeMore(int32_t frames);

    Source source_;
    std::unique_ptr<OggVorbis_File, FileCloser> vorbis_;
    AudioFifo fifo_;
    int link_ = -1;             // the link the last samples came from; -1 before the first
    int64_t decoded_ = 0;       // frames from the start of the file up to the end of the queue
    bool holes_ = false;        // holes were met: the stream comes out short
    bool ended_ = false;        // the stream, or what the track can follow of it, has ended
    std::wstring fatal_;
};
