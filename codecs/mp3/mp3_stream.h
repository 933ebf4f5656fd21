// One MPEG audio stream (layers 1 to 3, MPEG 1, 2 and 2.5) between two places of a file,
// read through libmpg123 into 16-bit integer PCM: a whole file, or one part of a file that
// holds several (mp3_decoder.h). Every frame header is looked at when the stream is opened,
// so that the length is exact (a walk over the headers, done once while the file stays
// unchanged; the library scans the stream itself only where the walk meets damage), unless
// an Info frame whose check sum holds states the frames and its bytes end where the audio
// does: then the open reads its start and its end, and the frames are walked only where the
// decoding meets damage, or a seek goes past the start (a conversion reads the file once).
// Gapless decoding removes the encoder delay and padding that a LAME header declares, once:
// a stream made from N frames decodes to N frames, and seeks are sample-accurate.
//
// Tags between frames (a stream recorder's, an HLS segmenter's, or those of a file whose
// stream the next file goes on with) are no damage: the library passes over them and decodes
// on, its bit reservoir with it, as mpg123 reads such a file.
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
// file's end cuts (or zeros fill from inside its audio data on) ends with that frame's
// length of silence, noted as damage.
//
// The decoder reads the Xing or LAME ("Info") frame itself (mp3_info_frame.h): the library
// passes over one whose next frame is damaged, and its count, delay and padding hold all
// the same (the decoder then trims, and the bytes up to the first frame the library
// decodes are a place searched through). An Info frame damaged in its header, name, flags
// or check sum is still found, and noted, unless only its check sum fails and its count is
// the frames found; bytes in front of the first frame that are more than zeros are noted
// too, unless they are the end of a frame (mp3_info_frame.h).
//
// Seeks go to the frame through the library's index wherever the frames are there, damaged
// streams too: the places searched through and the silence that fills them are mapped once,
// at the open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "codecs/mp3/mp3_window.h"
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
    // what its headers state is read (its format, its Info frame, its frames at a few places):
    // the length is the one its Info frame states, or without one the frames that fit its
    // bytes (mp3_stated_length.h), and the stream is not read. KO_E_INVALID_ARG for bytes that
    // hold no MPEG audio that decodes to mono or stereo; KO_E_CODEC when the library gives no
    // handle.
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
    struct HandleCloser {
        void operator()(mpg123_handle_struct* handle) const;
    };
    using Handle = std::unique_ptr<mpg123_handle_struct, HandleCloser>;

    // Reads the window for the library in large pieces (it asks for a few bytes at a time).
    class FileReader;
    struct FileReaderDeleter {
        void operator()(FileReader* reader) const;
    };

    // A frame the library decodes after a place it searched through (or after frames that
    // are not the stream's): the output of a damaged stream goes on there, from that frame
    // on, frame for frame as the library counts its frames, until the next such place.
    struct Resume {
        int64_t libraryFrame = 0;  // its number among the frames the library counts
        int64_t streamFrames = 0;  // the stream's frames before it
        int64_t at = -1;           // its window offset; -1 where it is not known
        int64_t gapStart = -1;     // where the bytes searched through before it begin; -1 for none
        int64_t silence = 0;       // samples of silence just before it, for frames lost
        int64_t output = 0;        // the stream's output samples before it, that silence included
    };

    // What the open found of the stream, which the reads and seeks go by.
    struct Layout {
        // The Xing or LAME ("Info") frame in front of the audio (-1 without one), and whether
        // it is damaged (noted once, before all audio).
        int64_t infoAt = -1;
        bool infoDamaged = false;
        // Where the first frame of audio should begin, when the decoder looks for bytes searched
        // through in front of it (the library did not take the Info frame for what it is); -1.
        int64_t streamStart = -1;
        // Bytes that are no frame between the tags in front and the first frame (noted once,
        // before all audio), and where they begin.
        int64_t leadingBytes = 0;
        int64_t audioStart = 0;
        Mp3FrameKind kind;  // the first frame's; a false frame found in damage is of another kind
        int samplesPerFrame = 0;
        bool counted = false;       // a Xing or LAME header counts the stream's frames
        bool constantRate = false;  // a constant-bit-rate stream without a count: its frames are of a size
        // A stream whose last frame the end of its bytes cuts (without a count, or a counted part
        // that another part follows): where the silence in place of what is lost begins (the
        // output of the frames the library decodes), and its samples; -1 for other streams.
        int64_t cutFrameAt = -1;
        int64_t cutSilence = 0;
        // The library gives up its gapless trimming for a stream whose frames fall short of
        // its header's count; the decoder then trims the same itself: `trimStart` samples
        // from the start, and the end by the length.
        bool ownTrim = false;
        int64_t trimStart = 0;
        // Samples of the frames found beyond the header's count (given twice, or another
        // stream's), which the output keeps; told with the first place searched through when
        // `beyondPlaced`, else on their own.
        int64_t beyondCount = 0;
        bool beyondPlaced = false;
        // Samples lost before the frame at a window offset (a place the scan searched
        // through; kEndOfStream for false frames after the last frame), and that place's bytes.
        std::map<int64_t, int64_t> lostBefore;
        int64_t endOfStreamBytes = 0;
        // Where the output goes on after each place searched through, in the order of the
        // stream; empty where the library's own sample positions are the output's.
        std::vector<Resume> resumes;
        int64_t lastLibraryFrame = 0;  // the number of the stream's last frame, as the library counts
        // Where the first frame of audio begins in a stream whose frames were not walked, its
        // intact Info frame stating them (mp3_headers.h); -1 for other streams.
        int64_t presumedFrom = -1;
    };

    // What Open finds, step by step (mp3_stream.cpp); the stream takes it over at the end.
    struct Opening;
    static KoResult OpenSteps(Opening& o);
    static KoResult StartLibrary(Opening& o);
    static void ReadHeaders(Opening& o);
    static KoResult ReadEveryHeader(Opening& o);
    static KoResult ReadFirstFrame(Opening& o);
    static void LayOut(Opening& o);
    static KoResult PlaceUncountedGaps(Opening& o);
    static void PlaceCutFrame(Opening& o);
    static void FillCutCountedPart(Opening& o);
    static KoResult TrimByCount(Opening& o);
    // The library at the stream's start again, after the open decoded part of it.
    static KoResult Restart(Opening& o);
    static KoResult MapLinearResumes(Opening& o);
    // The places the library searches through as decoding meets them (window offset of the
    // frame of the stream after each, and its bytes, false frames among them), with the
    // resumes after them; the stream's mean frame size and, when asked, its frames and where
    // its last frame ends.
    static std::map<int64_t, int64_t> FindGaps(Opening& o, double* meanFrameBytes, int64_t* streamFrames,
                                               int64_t* streamEnd = nullptr);
    // A stream whose frames are not the `counted` ones of its header: shares the missing
    // frames out among the places searched through (bytes after its last frame among them);
    // the frames that are not theirs (cut off the end). The frames found beyond the count
    // go to `beyond`.
    static int64_t ShareMissingFrames(Opening& o, int64_t counted, int64_t* beyond);
    // A stream without a count: its length, the frames found and, of a constant bit rate
    // (`frameBytes` the size of its frames, else 0), those lost: as many as fit in the bytes of
    // each place searched through.
    static int64_t MapUncountedGaps(Opening& o, int64_t frameBytes);
    void TakeOver(Opening& o);
    // The open's steps again with every frame walked, in a stream whose frames were presumed,
    // where damage met, or a seek, needs their places; the reads' position is kept.
    KoResult WalkFrames();

    // Read's steps. Notes, once, the damage that comes before all audio.
    void NoteDamageBeforeAudio();
    // Decodes until the queue holds `bytes` or the stream ends; why the stream cannot go on
    // (empty: it can).
    std::wstring FillQueue(uint64_t bytes);
    // The library's new format is the one the stream was opened with.
    bool DecodesOpenedFormat();
    // Up to `wanted` frames of the queue in `block` (the base's), or in a smaller one.
    KoSoundDataPtr HandOut(KoSoundDataPtr block, int32_t wanted);

    // Times and lengths of the whole file, for the notes.
    std::wstring TimeText(int64_t frame);
    std::wstring EndsEarlyText(int64_t at, int64_t length);
    // Called after each decoded frame, `decoded` frames into the stream and the library's
    // `number`: notes bytes skipped before it, with the samples lost there (silence queued in
    // their place), and false for a frame whose samples do not belong to the stream, or one
    // after damage in a stream whose frames were presumed (walkNeeded_).
    bool AcceptFrame(int64_t decoded, int64_t number);
    // Where the frame the library numbers `number` begins in a stream whose frames were presumed.
    int64_t PresumedFrameAt(int64_t number);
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
    // Empties what was decoded and not handed out, before the reads go on from elsewhere.
    void ClearReading();
    // SeekSample in a stream with resumes: the library goes to the frame, by the resume
    // before it.
    KoResult SeekByResumes(int64_t frame);

    // The reader outlives the handle that reads it.
    Mp3Window window_;
    std::unique_ptr<FileReader, FileReaderDeleter> reader_;
    Handle handle_;
    std::unique_ptr<uint8_t[]> buffer_;  // the library's output block
    size_t bufferBytes_ = 0;
    Layout layout_;

    // Where the reads stand.
    PcmByteQueue queue_;
    int64_t silenceLeft_ = 0;       // frames of silence that go out after the queue
    std::vector<uint8_t> held_;     // the decoded frame that goes out after that silence
    int64_t dropFrames_ = 0;        // output samples still to be dropped (trimming, or a seek)
    int64_t nextFrameOffset_ = -1;  // where the frame after the last decoded one should start
    // The stream's samples decoded or filled since its start, while reads go from there.
    int64_t streamSamples_ = 0;
    std::set<int64_t> noted_;         // the places searched through that were reported
    bool endOfStreamFilled_ = false;  // the silence of the place at the stream's end went out
    int64_t falseFrameAt_ = -1;       // where false frames began since the stream's last frame
    bool beyondTold_ = false;         // the frames beyond the count were told
    // Of a stream whose frames were presumed: the next frame decoded is the first from its
    // start, checked against where it begins; damage was met, and the frames are to be walked.
    bool checkFirst_ = false;
    bool walkNeeded_ = false;
    int64_t timeOrigin_ = 0;
    int64_t fileLength_ = -1;
};
