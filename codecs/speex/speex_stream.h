// Reads a Speex stream out of an Ogg file: walks the Ogg pages itself on libogg and
// decodes the packets with libspeex (stereo streams through its in-band stereo
// decoder) into interleaved 16-bit samples. The bytes come from a reader callback, and
// a rewind callback brings it back to the file's start.
//
// Open checks the header before anything is sized from it (a rate, a channel count,
// frames per packet and a frame size the decoder can carry) and walks the whole file
// once to count its audio packets; the length follows the packets, corrected by the
// pages' 64-bit granule positions as Speex's own decoder does: the codec's lookahead
// and the encoder's leading padding are cut from the first audio packet, and the last
// packet of the stream is cut to its granule position. A stream whose packets and
// granule positions leave no audio is refused.
//
// Damage: a page lost to a failed Ogg check sum (a gap in the stream) comes out as
// silence up to where the next page's granule position says the stream is; a packet
// that cannot be decoded comes out as silence for its remaining frames. Both are
// reported by TakeDamage; a gap is filled for at most as many packets as bytes were
// lost. A file that ends before the stream's last page fails the decoding once what it
// holds has been handed out.
#pragma once

#include <ogg/ogg.h>
#include <speex/speex.h>
#include <speex/speex_callbacks.h>
#include <speex/speex_stereo.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class SpeexStream {
public:
    // Reads up to `count` bytes; 0 at the end of the input.
    using Reader = std::function<size_t(void* buffer, size_t count)>;
    // Brings the reader back to the start of the input.
    using Rewinder = std::function<bool()>;

    struct Header {
        int32_t rate = 0;
        int32_t channels = 0;
        int32_t mode = 0;             // 0 narrowband, 1 wideband, 2 ultra-wideband
        int32_t framesPerPacket = 0;  // 1 to kMaxFramesPerPacket
        int32_t frameSize = 0;        // samples per channel of one frame
        int32_t lookahead = 0;
        int32_t extraHeaders = 0;
        bool vbr = false;
        std::string version;   // of the encoder's library
        std::string modeName;  // "narrowband", ...
    };

    // What went wrong where, in frames of the output.
    struct Damage {
        int64_t frame = 0;
        bool gap = false;  // a lost page; otherwise an undecodable packet
    };

    enum class Step { kMore, kEnd, kFailed };

    // speexenc writes at most 10.
    static constexpr int32_t kMaxFramesPerPacket = 10;
    static constexpr int32_t kMaxExtraHeaders = 1000;

    SpeexStream(Reader read, Rewinder rewind);
    ~SpeexStream();
    SpeexStream(const SpeexStream&) = delete;
    SpeexStream& operator=(const SpeexStream&) = delete;

    // Reads the header, counts the stream and goes back to the start of the audio.
    // False, with Error() set, for input that is no usable Speex stream.
    bool Open();
    // Back to the start of the audio, with a fresh decoder state.
    bool Restart();

    const Header& GetHeader() const { return header_; }
    int64_t AudioPackets() const { return audioPackets_; }
    int64_t TotalFrames() const { return totalFrames_; }
    // Frames handed out since the start of the audio.
    int64_t Produced() const { return produced_; }

    // Decodes at least one more page, appending interleaved samples to `out` (never past
    // TotalFrames). kEnd once the stream is done, kFailed (Error() set) when the input
    // ends before the stream does, or when the stream is not open (IsOpen).
    Step Decode(std::vector<int16_t>& out);
    // Decodes nothing before `frame`: the pages whose audio all lies before it are walked and
    // counted only, and decoding goes on from the page that reaches it with a fresh decoder
    // state, so that its first samples differ a little from those of a decode from the start.
    // Undecodable packets among those walked past are not met. For a look at the end of a
    // stream, not at its samples.
    void SkipUntil(int64_t frame);
    std::vector<Damage> TakeDamage();
    const std::string& Error() const { return error_; }
    // A decoder state stands (the stream opened, and its last restart made a fresh one).
    bool IsOpen() const { return decoder_ != nullptr; }

private:
    bool Fail(const char* why);
    // The next page of any stream; false at the end of the input.
    bool NextPage(ogg_page& page, size_t limit = SIZE_MAX);
    bool ReadHeader(const ogg_packet& packet);
    bool MakeDecoder();
    void FreeDecoder();
    bool Count();
    // Frames of silence for a gap `missing` frames long, at most what the bytes skipped
    // could have held.
    int64_t GapFrames(int64_t missing) const;
    void Append(std::vector<int16_t>& out, const int16_t* samples, int64_t frames);
    void AppendSilence(std::vector<int16_t>& out, int64_t frames);
    // The skip of a page holding `packets` audio packets: positive, what the first packet
    // carries before the audio; negative on the last page, what the last packet carries
    // past it; 0 after a gap. Moves the previous granule position on; false when the
    // sums overflow.
    bool PageSkip(const ogg_page& page, int64_t packets, bool gap, int64_t& skip);
    struct Slice {
        int64_t offset, length;  // in frames of one decoded frame
    };
    // The part of frame `frame` of audio packet `index` that is handed out.
    Slice FrameSlice(int64_t index, bool lastOnPage, int64_t frame, int64_t skip) const;
    void DecodePage(const ogg_page& page, const std::vector<std::string>& packets, std::vector<int16_t>& out);

    Reader read_;
    Rewinder rewind_;
    ogg_sync_state sync_{};
    ogg_stream_state stream_{};
    bool streamReady_ = false;
    SpeexBits bits_{};
    void* decoder_ = nullptr;
    SpeexStereoState stereo_ = SPEEX_STEREO_STATE_INIT;
    SpeexCallback stereoCallback_{};
    Header header_;
    int serial_ = 0;
    size_t bytesRead_ = 0;
    int64_t audioPackets_ = 0;
    int64_t totalFrames_ = 0;
    bool sawEnd_ = false;  // the stream's last page is in the file

    // Decoding.
    int64_t packetIndex_ = 0;  // audio packets count from 1; headers are at or below 0
    int64_t previousGranule_ = 0;
    int64_t granuleOffset_ = -1;  // a granule position less the frames handed out by then
    int64_t produced_ = 0;
    bool gapPending_ = false;
    uint64_t gapBytes_ = 0;  // skipped since the last whole page
    int64_t skipUntil_ = 0;  // pages before this frame are counted, not decoded
    bool skipped_ = false;   // pages were walked past: the decoder's state is not theirs
    bool ended_ = false;
    std::vector<int16_t> frame_;
    std::vector<Damage> damage_;
    std::string error_;
};
