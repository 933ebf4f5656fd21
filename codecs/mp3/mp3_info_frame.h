// The Xing or LAME ("Info") frame in front of an MPEG audio stream, read straight from the
// file's bytes: where the stream's first frame begins, the frames the Info frame counts,
// LAME's encoder delay and padding, and whether the frame is damaged. The decoder reads it
// itself because libmpg123 gives what it read of such a frame but not whether one was
// there, and passes over one whose next frame is damaged.
//
// The count is the stream's frames of audio, the Info frame not among them. LAME and
// FFmpeg (which writes LAME's header through libmp3lame's, signed "Lavc" or "Lavf") count
// exactly so; other writers of a plain Xing header count the Info frame too (GStreamer's
// xingmux does), and so do programs that write the count anew into LAME's header (mp3splt's
// pieces, mp3val's repairs: LAME's check sum then fails), so their count may be one more than
// the frames of audio.
#pragma once

#include <cstdint>

#include "providers/audio_header.h"

// Who wrote the Info frame, by the name that begins LAME's part of it.
enum class Mp3InfoWriter {
    kUnknown,  // no LAME part, or one signed by another name
    kLame,
    kFfmpeg,
};

struct Mp3InfoFrame {
    int64_t firstFrame = -1;  // where the first frame (the Info frame, if any) begins; -1 without
    int64_t infoBytes = 0;    // the Info frame's length; 0 without one
    int64_t frames = -1;      // the frames it counts; -1 without a count
    int64_t bytes = -1;       // the stream's bytes it states, its own among them; -1 without
    // LAME's part of it: the encoder's delay and the padding at the end, in samples; -1 without.
    int64_t delay = -1;
    int64_t padding = -1;
    int samples = 0;  // per frame
    // The first frame's rate and channel count.
    int rate = 0;
    int channels = 0;
    Mp3InfoWriter writer = Mp3InfoWriter::kUnknown;
    // Its frame header or its name is damaged, or its check sum fails: what it says may be wrong.
    bool damaged = false;
    // Of that, only the check sum fails (a tagger may have changed the ReplayGain bytes
    // after it): its count is believed where the frames bear it out.
    bool checkSumOnly = false;
    // A free-format stream's frame length without its padding slot; 0 for other streams.
    int64_t freeBytes = 0;
    // Where the audio begins after the tags in front of it (ID3v2, and APEv2 with its header),
    // and the bytes from there to the first frame when they hold more than zeros (which pad);
    // 0 without such bytes.
    int64_t audioStart = 0;
    int64_t leadingBytes = 0;
    // An ID3v2 tag in front whose size reaches past where the audio begins (its size damaged):
    // where the tag begins; its bytes end at audioStart. -1 for none.
    int64_t tagOverrunAt = -1;

    // The count is the stream's frames of audio exactly, as its writer counts: unless its check
    // sum fails, which tells that another program wrote it since.
    bool CountIsExact() const { return writer != Mp3InfoWriter::kUnknown && !checkSumOnly; }
    // Where the stream's frames of audio begin (after the Info frame); -1 without a frame.
    int64_t StreamStart() const { return firstFrame < 0 ? -1 : firstFrame + infoBytes; }
};

// Reads the first frame and its Info frame from a source of `fileBytes` bytes: the headers of the
// tags in front, and 4 KiB after them, unless the first frame is further on (a run of frames
// is looked for within 1 MiB, as libmpg123 finds it). A damaged Info frame is still found where
// enough of it is left: its header (by the frame's length), its name, or LAME's part. A frame
// header over nothing but zeros is the place an encoder writing to a pipe kept for an Info
// frame it could not go back to fill in: an Info frame that states nothing, and no damage. Where
// the bytes after an ID3v2 tag are no frame and the audio begins inside the tag (frames from
// there reach the first frame found), the tag's size is taken for damaged, and the audio begins
// where its frames do.
Mp3InfoFrame ReadMp3InfoFrame(const AudioHeaderReader& read, int64_t fileBytes);
