// Reads Ogg Vorbis files through vorbisfile into 32-bit float PCM, planes in WAVE
// channel order. The file is read through the decoder's own 64-bit positions.
//
// Damage: a hole in the stream (a page lost to its check sum) is counted with the
// samples it took, and silence of that length takes their place: the granule position
// of the page after the hole tells where the stream goes on; the silence is handed out
// as it is read. A recording that joined a running stream (its first page numbered and
// timed as the running stream's) begins at its first page, as vorbisfile takes it: only
// damaged bytes between the headers and that page make its start a hole (lost pages of
// the stream's start, or a recording's first page, of a length nothing tells, when the
// damaged page's number goes on from a running stream). Any other decoding error fails
// the read; so does a file cut short (its last page does not end the stream), where it
// ends. A stream whose last granule position counts more samples than the file could
// hold is refused. A chained file plays on through its links while they keep the first
// link's rate and channel count; at a link that changes them the track ends cleanly
// (the length counts only what comes before) and the change is reported as the rest
// skipped. Seeks land on the sample.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

    // The samples after a hole resume at frame `resumesAt` of the file (-1: not known):
    // counts the hole with what it took, fills that with silence and queues what waited.
    bool PlaceHole(int64_t resumesAt);
    // Decodes up to `frames` more frames into the queue; false when the track cannot go on.
    bool DecodeMore(int32_t frames);
    // Up to `frames` more frames into the queue: the silence owed, what follows it, or
    // what decoding gives; false when the track cannot go on.
    bool Supply(int32_t frames);
    // Makes vorbisfile's next sample the one at `target` (its own count, without a lost
    // start), to the sample: vorbisfile's sample seek can land up to a block early in a
    // stream whose first page starts after the stream's first sample (a recording), as it
    // counts on from a page's position there without that start. From the page before
    // the sample (vorbisfile's page seek), samples are decoded up to it.
    bool SeekVorbis(int64_t target);

    Source source_;
    std::unique_ptr<OggVorbis_File, FileCloser> vorbis_;
    AudioFifo fifo_;
    int link_ = -1;        // the link the last samples came from; -1 before the first
    int64_t decoded_ = 0;  // frames from the start of the file up to the end of the queue
    bool hole_ = false;    // vorbisfile met a hole that the samples after it have not placed yet
    int64_t holeAt_ = 0;   // where the hole is
    std::vector<KoSoundDataPtr> pending_;  // the samples after the hole, waiting to be placed
    int64_t pendingFrames_ = 0;
    int64_t pendingStart_ = 0;  // where vorbisfile counts them from
    int64_t silenceDue_ = 0;    // frames of silence owed to the queue (a hole's), handed out as read
    std::vector<KoSoundDataPtr> afterSilence_;  // placed after the hole, queued once its silence is
    bool cut_ = false;          // the file ends before its stream does
    int64_t begin_ = 0;         // the first granule position's samples before the first page
    int64_t startLost_ = 0;     // samples lost at the start (pages after the headers lost)
    bool joined_ = false;       // its first page jumps from the headers (a recording): it starts there
    bool ended_ = false;        // the stream, or what the track can follow of it, has ended
    std::wstring fatal_;
};
