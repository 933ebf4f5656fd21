// One MPEG audio stream (layers 1 to 3, MPEG 1, 2 and 2.5) between two places of a file,
// read through libmpg123 into 16-bit integer PCM: a whole file, or one part of a file that
// holds several (mp3_decoder.h). Every frame header is looked at when the stream is opened,
// so that the length is exact (a walk over the headers, done once while the file stays
// unchanged; the library scans the stream itself only where the walk meets damage), and
// gapless decoding removes the encoder delay and padding that a LAME header declares, once:
// a stream made from N frames decodes to N frames, and seeks are sample-accurate.
//
// Damage: bytes the library searches through to the next frame are counted with their
// place (GetDamage). Where the stream tells how much audio they held, that much silence
// takes their place, so the audio after them keeps its time: a Xing or LAME header
// counts the stream's frames (what the scan misses of that count was lost at the places
// searched through), and the frames of a constant-bit-rate stream without one are all
// of one size. Those places are looked for (by decoding the stream once at the open)
// only when the frame headers do not follow each other from the first frame to the
// stream's end. A stream that comes up short of its header's count without such places
// was cut, however far its count reaches beyond its bytes: it fails its read where it
// ends. LAME and FFmpeg count exactly, so one frame short is enough (a frame taken out
// of the middle shows no different in the headers); a plain Xing header's writer may
// count its own frame. Frames beyond the count (bytes given twice) are kept, and the note
// says how much more the output holds. A stream without a count whose last frame the
// file's end cuts ends with that frame's length of silence, noted as damage.
//
// The decoder reads the Xing or LAME ("Info") frame itself (mp3_info_frame.h): the library
// passes over one whose next frame is damaged, and its count, delay and padding hold all
// the same (the decoder then trims, and the bytes up to the first frame the library
// decodes are a place searched through). An Info frame damaged in its header, name, flags
// or check sum is still found, and noted; bytes in front of the first frame that are more
// than zeros are noted too, unless they are the end of a frame (mp3_info_frame.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "codecs/mp3/mp3_frame_walk.h"
#include "providers/provider_base.h"
#include "providers/sample_queues.h"

struct mpg123_handle_struct;

// The MPEG version, layer, rate and channel count of a frame.
struct Mp3FrameKind {
    int version = 0;
    int layer = 0;
    long rate = 0;
    int channels = 0;
    bool operator==(const Mp3FrameKind&) const = default;
};

class Mp3Stream final : public KoDecoderBase {
public:
    Mp3Stream();
    ~Mp3Stream() override;

    // Opens the stream in `window` (whose file outlives the stream). With `stateOnly`, only
    // what its headers state is read (its format, its Info frame, its first frames): the
    // length is the one its Info frame states, or without one the frames that fit its bytes,
    // and the stream is not read. KO_E_INVALID_ARG for bytes that hold no MPEG audio that
    // decodes to mono or stereo; KO_E_CODEC when the library gives no handle.
    KoResult Open(const Mp3Window& window, bool stateOnly);
    // Streams are opened by their window only.
    KoResult Open(const std::wstring&) override { return KO_E_NOT_SUPPORTED; }
    // Hands out at most the frames left in the range. Damage the library searches
    // through, and frames of another format found inside it, are skipped and counted
    // (GetDamage); a decoding error clears the block's valid flag.
    KoSoundDataPtr Read(int32_t frames) override;
    // KO_E_CODEC when the library cannot seek there.
    KoResult SeekSample(int64_t frame) override;
    // SeekSample, the stream's position (and what it has left) moved there too.
    KoResult SeekTo(int64_t frame);
    int32_t GetCompressionKind() override { return kCompressionLossy; }
    std::wstring GetShortName() override { return L"MP3"; }

    // The notes name places of the whole file: the stream begins `origin` frames into it,
    // and the file is `fileLength` frames long (both at the stream's own rate).
    void SetFilePlace(int64_t origin, int64_t fileLength);

private:
    // Times and lengths of the whole file, for the notes.
    std::wstring TimeText(int64_t frame);
    std::wstring EndsEarlyText(int64_t at, int64_t length);
    // Called after each decoded frame, `decoded` frames into the stream: notes bytes
    // skipped before it, with the samples lost there (silence queued in their place),
    // and false for a frame whose samples do not belong to the stream.
    bool AcceptFrame(int64_t decoded);
    // Queues decoded bytes past the samples still to be dropped.
    void Queue(const uint8_t* bytes, size_t count);
    // Silence for lost frames is counted, and made only as the reads take it: up to
    // `bytes` of it go to the queue (past the samples still to be dropped), and once it
    // is all out, the frame held after it.
    void QueueSilence(int64_t frames);
    void HandOutSilence(uint64_t bytes);
    // The note of a place searched through that lost `lost` samples there (-1: not known),
    // as LostText words it; the first place of a stream with frames beyond its count tells
    // of those instead.
    std::wstring PlaceText(const std::wstring& what, int64_t lost);
    // At the end of what the library decodes: notes the place at the stream's end (false
    // frames after its last frame) and queues its silence, once; false when there is none
    // (or it lost nothing).
    bool NoteEndOfStreamDamage();
    // The places the library searches through as the reads meet them (window offset of the
    // frame of the stream after each, and its bytes, false frames among them); the
    // stream's mean frame size and, when asked, its frames and where its last frame ends.
    std::map<int64_t, int64_t> FindGaps(double* meanFrameBytes, int64_t* streamFrames,
                                        int64_t* streamEnd = nullptr);
    // A stream whose frames are not the `counted` ones of its header: shares the missing
    // frames out among the places searched through (bytes after its last frame in a window
    // of `fileBytes` among them); the frames that are not theirs (cut off the end). The
    // frames found beyond the count go to `beyond`.
    int64_t ShareMissingFrames(int64_t counted, int64_t fileBytes, int64_t* beyond);
    // A constant-bit-rate stream without a count: the places searched through lost as many
    // frames as fit in their bytes; the samples lost in all.
    int64_t FillConstantRateGaps(int64_t frameBytes);

    struct HandleCloser {
        void operator()(mpg123_handle_struct* handle) const;
    };
    using Handle = std::unique_ptr<mpg123_handle_struct, HandleCloser>;

    // Reads the window for the library in large pieces (it asks for a few bytes at a time).
    class FileReader;
    struct FileReaderDeleter {
        void operator()(FileReader* reader) const;
    };

    // The reader outlives the handle that reads it.
    Mp3Window window_;
    std::unique_ptr<FileReader, FileReaderDeleter> reader_;
    Handle handle_;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t bufferBytes_ = 0;
    PcmByteQueue queue_;
    int64_t silenceLeft_ = 0;       // frames of silence that go out after the queue
    std::vector<uint8_t> held_;     // the decoded frame that goes out after that silence
    int64_t nextFrameOffset_ = -1;  // where the frame after the last decoded one should start
    // The Xing or LAME ("Info") frame in front of the audio: where it begins, where the
    // first frame of audio after it should begin (-1 for both without one), and whether it
    // is damaged (noted once, before all audio).
    int64_t infoAt_ = -1;
    int64_t streamStart_ = -1;
    bool infoDamaged_ = false;
    // Bytes that are no frame between the tags in front and the first frame (noted once,
    // before all audio), and where they begin.
    int64_t leadingBytes_ = 0;
    int64_t audioStart_ = 0;
    // The stream's samples decoded or filled since its start, while reads go from there.
    int64_t streamSamples_ = 0;
    // Samples lost before the frame at a window offset (a place the scan searched through).
    std::map<int64_t, int64_t> lostBefore_;
    std::set<int64_t> noted_;  // the places searched through that were reported
    // False frames after the stream's last frame: their place's bytes, and whether the
    // silence for it has gone out since the open or the last seek.
    int64_t endOfStreamBytes_ = 0;
    bool endOfStreamFilled_ = false;
    int64_t falseFrameAt_ = -1;  // where false frames began since the stream's last frame
    // A stream without a count whose last frame the file's end cuts: where that frame's
    // silence begins (the frames the library decodes); -1 for other streams.
    int64_t cutFrameAt_ = -1;
    bool constantRate_ = false;  // a constant-bit-rate stream without a count: its frames are of a size
    int samplesPerFrame_ = 0;
    // The first frame's; a false frame found in damage is of another kind.
    Mp3FrameKind kind_;
    bool counted_ = false;  // a Xing or LAME header counts the stream's frames
    // The library gives up its gapless trimming for a stream whose frames fall short of
    // its header's count; the decoder then trims the same itself: `trimStart_` samples
    // from the start, and the end by the length.
    bool ownTrim_ = false;
    int64_t trimStart_ = 0;
    int64_t dropFrames_ = 0;  // output samples still to be dropped (trimming, or a seek)
    // Samples of the frames found beyond the header's count (given twice, or another
    // stream's), which the output keeps; told once, with the first place searched through.
    int64_t beyondCount_ = 0;
    bool beyondTold_ = false;
    bool beyondPlaced_ = false;  // there are places searched through to tell them with
    int64_t timeOrigin_ = 0;
    int64_t fileLength_ = -1;
};
