// A track made of parts joined end to end (files concatenated, the links of a chained Ogg
// stream), each read as the stream it was by a reader of its own, one after the other. The
// first part's format is the track's; a part of another rate or channel count goes through the
// program's format conversion (conversion_join.h), and its length counts at the track's rate.
//
// JoinedParts keeps the parts' places in the track and walks them: the current part as the
// track takes it (its reader, or the conversion over it), the frames of a converted part that
// come before the place a seek went to (a converted part is decoded from a little before the
// place, so that the conversion's filter has settled there as it has reading from the part's
// start), and the queue the track's reads are handed out from. What a part is, and how it is
// opened, sought, closed and what its damage says, is the decoder's (JoinedParts::Source).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "providers/audio_format.h"
#include "providers/effect_base.h"
#include "providers/sample_queues.h"

// What the walk knows of a part; a decoder's own part record holds one.
struct JoinedPart {
    int64_t start = 0;       // its first frame in the track
    int64_t frames = 0;      // its length in the track's frames; -1 not known
    uint32_t rate = 0;       // its own rate
    bool converted = false;  // read through the format conversion
};

class JoinedParts {
public:
    // How many of a converted part's frames before the place sought decoding starts, so that the
    // conversion's filter reaches the place as it does decoding from the part's start.
    static constexpr int64_t kConverterLeadFrames = 8192;
    // Frames a conversion may give fewer than a part's length at the track's rate (each end of
    // the part rounded), made up with silence where the parts hold their lengths.
    static constexpr int64_t kConversionSlack = 8;

    // Where reading a part starts.
    struct Start {
        size_t index = 0;
        int64_t from = 0;        // the frame of the part's own that its reader hands out next
        int64_t trackFrame = 0;  // the track's frame the walk goes to
        bool inOrder = false;    // on from the part before it, at the part's start
    };

    // The decoder's side: its parts and their readers.
    class Source {
    public:
        virtual size_t PartCount() const = 0;
        virtual JoinedPart& PartInTrack(size_t index) = 0;
        // The part's reader, ready to hand out `start.from` next (opened where it is not); empty,
        // with `why` the track's failure, when it cannot be.
        virtual std::shared_ptr<KoEffectBase> StartPart(const Start& start, std::wstring& why) = 0;
        // The walk has left the part (for another one, or at its end): its reader may close.
        virtual void LeavePart(size_t index) = 0;
        // The part has handed out its length, `frames` of the track's since its start; the
        // decoder may add parts after it, and then restates the parts' places.
        virtual void PartEnded(size_t /*index*/, int64_t /*frames*/) {}
        // After each read of the part: what its reader noted is the track's.
        virtual void TellPartDamage(size_t /*index*/) {}
        // Why the track cannot go on: the part's read failed, or (`conversion`) no conversion of
        // it could be made.
        virtual std::wstring PartFailure(size_t index, bool conversion) = 0;

    protected:
        ~Source() = default;
    };

    // How long a part is, as it is read.
    enum class Lengths {
        kAsRead,  // what its reader hands out
        kHeld,    // the length it was given: cut there, a converted one a few frames short made up
    };

    explicit JoinedParts(Source& source, Lengths lengths = Lengths::kAsRead);
    JoinedParts(const JoinedParts&) = delete;
    JoinedParts& operator=(const JoinedParts&) = delete;

    // The track's format: the first part's.
    void SetTrackFormat(const WAVEFORMATEXTENSIBLE& format) { track_ = format; }
    // Reading starts afresh: at the first part, nothing queued, no failure.
    void Restart();

    // `frames` of the part's own rate at the track's, and back (-1 stays -1).
    int64_t AtTrackRate(size_t index, int64_t frames) const;
    int64_t AtPartRate(size_t index, int64_t frames) const;
    // The part's frame `frame` as a frame of the track.
    int64_t TrackFrame(size_t index, int64_t frame) const;
    // Each part's first frame from the lengths before it; the track's length (-1 once a part's
    // is not known).
    int64_t Restate();
    // A part whose reader hands out `format`: its rate, and whether it is converted.
    void Describe(JoinedPart& part, const WAVEFORMATEXTENSIBLE& format) const;
    // The described part's length, `frames` of its own, at the track's rate, as `reader`'s
    // conversion hands it out; false when no conversion takes the reader to the track's format.
    bool Measure(JoinedPart& part, const std::shared_ptr<KoEffectBase>& reader, int64_t frames) const;

    // Reading goes on from the track's frame `frame`; false, with Fatal() saying why, when the
    // part that holds it cannot get there.
    bool Seek(int64_t frame);
    // Up to `wanted` frames of the track: the parts are read on until the queue holds them or no
    // more come (an empty block: the end). What was read before a failure goes out first; then
    // the answer is empty, with `why`.
    KoSoundDataPtr Take(int32_t wanted, std::wstring& why);

    size_t Current() const { return current_; }
    const std::wstring& Fatal() const { return fatal_; }

private:
    // Reading goes on from frame `frame` (of the track's frames) of part `index`.
    bool StartPart(size_t index, int64_t frame, bool inOrder);
    // More of the current part into the queue: up to `frames` past what a seek drops. Its end
    // moves on to the next part.
    void Pull(int32_t frames);
    // The frames of the part a held length has left; -1 no bound.
    int64_t LeftOfPart() const;
    // What the current part's reader gave when it had no more: the end of the part, or silence up
    // to a held length.
    void EndOfReader(int64_t left);
    void EndPart();
    // Drops from the queue what a seek into a converted part decoded before its place; the
    // frames dropped.
    int32_t DropBeforePlace();

    Source& source_;
    const Lengths lengths_;
    WAVEFORMATEXTENSIBLE track_{};
    size_t current_ = 0;
    std::shared_ptr<KoEffectBase> stage_;  // the current part as the track takes it; none before its start
    int64_t drop_ = 0;                     // frames of stage_ before the place a seek went to
    int64_t reached_ = 0;                  // the track's frame after what stage_ handed out
    AudioFifo fifo_;
    std::wstring fatal_;
};
