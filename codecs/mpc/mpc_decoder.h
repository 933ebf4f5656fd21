// Reads Musepack files (stream versions 7 and 8) through libmpcdec's demuxer into
// 32-bit float PCM, with the encoder's leading silence left out, so that a file made
// from N frames decodes to N frames. The library reads through the decoder's own
// reader over the file; its offsets are 32-bit, so files of 2 GiB or more are refused.
//
// Damage: a frame the library cannot decode, and a stream that ends before its stated
// length, fail the read with the place. Once the last frame is out, the stream is read
// on to its end: a damaged packet there (a seek table of a broken length) leaves the
// audio whole and is counted as damage. A header that counts more samples than the file
// could hold is refused. An SV8 stream header whose check sum fails is said: its length and
// leading silence are kept where the frames they need fill the stream's audio packets (the
// last in part); otherwise the length is not known, and the read fails.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "providers/binary_file.h"
#include "providers/provider_base.h"
#include "providers/sample_queues.h"

struct mpc_demux_t;

class MpcDecoder final : public KoDecoderBase {
public:
    MpcDecoder();
    ~MpcDecoder() override;

    // KO_E_INVALID_ARG for a file that cannot be read or holds no Musepack stream the
    // program can carry.
    KoResult Open(const std::wstring& path) override;
    KoSoundDataPtr Read(int32_t frames) override;
    // KO_E_CODEC when the library cannot seek there, and in a file cut before its seek table.
    KoResult SeekSample(int64_t frame) override;
    bool CanSeek() override { return seekable_; }
    int32_t GetCompressionKind() override { return kCompressionLossy; }
    std::wstring GetShortName() override { return L"MPC"; }

    // The file the library reads from.
    struct Source {
        KoBinaryFile file;
        int64_t offset = 0;
        int64_t size = 0;
        // Four bytes at `patchAt` that the library reads in place of the file's (-1: none).
        int64_t patchAt = -1;
        uint8_t patch[4] = {};
    };

private:
    struct DemuxCloser {
        void operator()(mpc_demux_t* demux) const;
    };

    // Decodes one frame into the queue; false when the track cannot go on.
    bool DecodeFrame();
    // After the stream's last frame: reads on to the end of the stream.
    void ReadToStreamEnd();

    Source source_;
    std::unique_ptr<struct mpc_reader_t> reader_;
    std::unique_ptr<mpc_demux_t, DemuxCloser> demux_;
    std::vector<float> buffer_;
    AudioFifo fifo_;
    int64_t decoded_ = 0;  // frames from the start of the stream up to the end of the queue
    bool ended_ = false;
    bool seekable_ = false;
    std::wstring fatal_;
    std::wstring headerNote_;  // the damage of the stream header, said by the first read
};

std::shared_ptr<KoDecoderBase> NewMpcDecoder();
