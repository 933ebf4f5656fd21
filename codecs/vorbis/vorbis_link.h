// One link of an Ogg Vorbis file (the whole file when it is not chained): its bytes read
// through a vorbisfile of their own, as if they were a file alone, into 32-bit float planes
// in WAVE channel order at the link's own rate and channel count.
//
// Damage: a hole in the stream (a page lost to its check sum) is counted with the samples
// it took, and silence of that length takes their place: the granule position of the page
// after the hole tells where the stream goes on; the silence is handed out as it is read. A
// recording that joined a running stream (its first page numbered and timed as the running
// stream's) begins at its first page, as vorbisfile takes it: only damaged bytes between the
// headers and that page make its start a hole (lost pages of the stream's start, or a
// recording's first page, of a length nothing tells, when the damaged page's number goes on
// from a running stream). A last page whose check sum fails, its header whole (the stream's,
// numbered next, marked last), is a hole at the end, as long as its granule position says
// where that is within what its packets can hold (of a length nothing tells otherwise). Any
// other decoding error fails the read; so does a stream that the file cuts inside a page,
// where it ends, whatever bytes follow; where another link plays after it, the rest of the
// stream is a hole of a length nothing tells. A stream that stops on a whole page without its end
// mark (a stream recorder stopped by its user), or whose last page states no position, ends
// where its audio does: its last packets whole, as vorbisfile decodes them. vorbisfile reads
// the link's bytes up to the end of its last page: what follows is none of the stream's.
// Granule positions that contradict the audio (vorbis_granules.h: a stream cut by a stream
// copy, counted from its first packet; a page whose position jumps, told with no audio lost)
// reach vorbisfile as the audio has them. Its length is what its pages state (its first and
// last ones, read at the open), until it has been read to its end: then what it handed out,
// audio past the stated end included. Seeks land on the sample.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codecs/vorbis/vorbis_granules.h"
#include "providers/effect_base.h"
#include "providers/ogg_page_reader.h"
#include "providers/read_once_bytes.h"
#include "providers/sample_queues.h"

class KoBinaryFile;
struct OggVorbis_File;

class VorbisLink final : public KoEffectBase {
public:
    // A Vorbis packet is at least a byte, with a byte of lacing, and gives at most half of
    // the largest block (8192 samples): no stream holds more samples than this per byte.
    static constexpr int64_t kMostFramesPerByte = 4096;

    // How the link tells where what it reports lies: a frame of the link as a time of the
    // file, and damage it got past with the frames of the link it took (0 none, -1 not
    // known).
    struct Teller {
        std::function<std::wstring(int64_t)> time;
        std::function<void(const std::wstring&, int64_t)> skipped;
        // The file ends inside the link, which is the track's last: where it was cut short.
        std::function<void(const std::wstring&)> cut;
    };

    // The `size` bytes of `file` from `offset`, which must outlive the link.
    VorbisLink(const KoBinaryFile& file, uint64_t offset, uint64_t size, Teller teller);
    ~VorbisLink() override;

    // Reads the headers (the link's format is its output format), ready to read from the
    // first sample; false when the bytes are no Vorbis stream vorbisfile reads, or state a
    // length they could not hold.
    bool Open();
    // Then works out the length from where the stream begins and how it ends; a start found
    // lost is told here.
    void Measure();
    // Reading goes on from `frame` of the link (vorbisfile opened again after Close): sought
    // there, or, with `inOrder` at the first frame, read on from the start as after the
    // open, where a start found lost is met (and told) as the hole it is.
    bool StartAt(int64_t frame, bool inOrder);
    // vorbisfile's state and the samples waiting go; what Open found stays.
    void Close();
    // Another link plays after this one: a stream cut short inside a page is then a hole at its
    // end, not the end of the track.
    void SetFollowed(bool followed) { followed_ = followed; }

    // The samples in order: an empty block once the link has handed out its length (and
    // told what its end holds, or where the file cut short ends it), an invalid one when it
    // cannot go on (Fatal says why).
    KoSoundDataPtr Read(int32_t frames) override;

    // What it hands out from the first sample to the end: what its pages state, and once
    // read to its end, what it handed out.
    int64_t Frames() const { return frames_; }
    // Where another link begins among its bytes (0: nowhere found): the bytes before it are the
    // link's. Found at the open, or as the bytes are read.
    uint64_t NextLink() const { return granules_.NextLink(); }
    const std::wstring& Fatal() const { return fatal_; }
    // The open vorbisfile state, for what the decoder tells of the stream.
    OggVorbis_File* Vorbis() const { return vorbis_.get(); }

    // What vorbisfile reads from: the link's bytes.
    struct Source {
        const KoBinaryFile* file = nullptr;
        // The bytes vorbisfile and the look at the pages ahead of it read, each once from the file.
        ReadWindow* window = nullptr;
        uint64_t base = 0;  // where they start in the file
        uint64_t offset = 0;
        int64_t size = 0;
        VorbisGranules* granules = nullptr;  // the positions vorbisfile is handed
        bool opening = true;                 // vorbisfile's open reads: the start and the end
    };

private:
    struct FileCloser {
        void operator()(OggVorbis_File* file) const;
    };

    // The pages of the link's bytes (as far as vorbisfile reads them, once Open found their end).
    OggPageReader Pages() const;
    // vorbisfile opened on the bytes, at the first sample, the reading state fresh.
    bool OpenVorbis();
    // Tells the contradicting positions found since the last time.
    void TellContradictions();
    // Where the stream begins: a recording that joined a running stream, or a start lost.
    void FindStart(OggVorbis_File* file, const OggPageReader& pages);
    // How the bytes end: closed by the last page, a last page damaged, stopped, or cut short.
    void FindEnd(OggVorbis_File* file);
    // The frames vorbisfile decodes to the end of the stream, where no last position trims them.
    int64_t DecodedFrames();
    // The samples after a hole resume at frame `resumesAt` of the link (-1: not known):
    // counts the hole with what it took, fills that with silence and queues what waited.
    bool PlaceHole(int64_t resumesAt);
    // Decodes up to `frames` more frames into the queue; false when the link cannot go on.
    bool DecodeMore(int32_t frames);
    // vorbisfile has no more (`anotherStream`: it goes on with a stream that is not the
    // link's): what the end took.
    bool End(bool anotherStream);
    // Up to `frames` more frames into the queue: the silence owed, what follows it, or
    // what decoding gives; false when the link cannot go on.
    bool Supply(int32_t frames);
    // Makes vorbisfile's next sample the one at `target` (its own count, without a lost
    // start), to the sample: vorbisfile's sample seek can land up to a block early in a
    // stream whose first page starts after the stream's first sample (a recording), as it
    // counts on from a page's position there without that start. From the page before
    // the sample (vorbisfile's page seek), samples are decoded up to it.
    bool SeekVorbis(int64_t target);
    bool Seek(int64_t frame);

    ReadWindow window_;
    Source source_;
    int64_t size_ = 0;  // the link's bytes, of which vorbisfile reads source_.size
    OggEnding ending_;  // how they end
    VorbisGranules granules_;
    Teller teller_;
    std::unique_ptr<OggVorbis_File, FileCloser> vorbis_;
    AudioFifo fifo_;
    int64_t frames_ = 0;    // the length
    int64_t position_ = 0;  // frames handed out
    int64_t decoded_ = 0;   // frames from the start of the link up to the end of the queue
    bool hole_ = false;     // vorbisfile met a hole that the samples after it have not placed yet
    int64_t holeAt_ = 0;    // where the hole is
    std::vector<KoSoundDataPtr> pending_;  // the samples after the hole, waiting to be placed
    int64_t pendingFrames_ = 0;
    int64_t pendingStart_ = 0;  // where vorbisfile counts them from
    int64_t silenceDue_ = 0;    // frames of silence owed to the queue (a hole's), handed out as read
    std::vector<KoSoundDataPtr> afterSilence_;  // placed after the hole, queued once its silence is
    bool cut_ = false;                          // the bytes end inside a page of the stream
    bool followed_ = false;                     // another link plays after it
    int64_t begin_ = 0;                         // the first granule position's samples before the first page
    int64_t startLost_ = 0;                     // samples lost at the start (pages after the headers lost)
    bool joined_ = false;  // its first page jumps from the headers (a recording): it starts there
    int64_t endLost_ = 0;  // samples its damaged last page took; -1: lost at the end, not known how many
    bool ended_ = false;   // vorbisfile has no more
    bool fresh_ = false;   // vorbisfile was opened and nothing read or sought since
    std::wstring fatal_;
};
