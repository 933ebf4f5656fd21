// Rewrites the comment header of an Ogg Vorbis stream without decoding the audio: Open
// reads the stream up to the end of its three Vorbis header packets, the caller edits
// Comments(), and Write writes a new stream with the same identification and setup
// headers, the new comment header and every further page: the Vorbis audio packets
// repaginated with their granule positions kept, the pages of other logical streams
// multiplexed with it passed through in their places, and streams chained after it
// copied unchanged. Input and output go through callbacks in chunks of 4096 bytes.
//
// Calling order: Open, edit Comments(), Write (once), then Clear or destroy.
#pragma once

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

class VorbisCommentEditor {
public:
    // Reads up to `count` bytes into `buffer`; 0 at the end of the input.
    using Reader = std::function<size_t(void* buffer, size_t count)>;
    // Writes all `count` bytes, or returns false.
    using Writer = std::function<bool(const void* bytes, size_t count)>;

    VorbisCommentEditor();
    ~VorbisCommentEditor();
    VorbisCommentEditor(const VorbisCommentEditor&) = delete;
    VorbisCommentEditor& operator=(const VorbisCommentEditor&) = delete;

    // False, with LastError set and the state cleared, when the input is no Ogg
    // stream with a readable Vorbis stream at its start.
    bool Open(Reader read);
    // The comment list read from the stream; what Write writes. The vendor string
    // written is always the one read.
    vorbis_comment& Comments() { return comments_; }
    const std::string& Vendor() const { return vendor_; }
    // False, with LastError set, when the output could not be written in full. A sync
    // gap in the copied tail sets LastError but does not fail.
    bool Write(Writer write);
    // Frees everything but the last error's text.
    void Clear();
    const char* LastError() const { return lastError_; }

private:
    size_t ReadChunk();
    // Reads until the sync state yields a page; false when the input ends first.
    bool NextPage(ogg_page& page);
    bool CheckStream(ogg_page& page, bool& vorbis);
    void AddSerial(int serial) { serials_.push_back(serial); }
    bool IsRegistered(int serial) const;
    void AddBuffer() { sideBuffers_.emplace_back(); }
    void AppendPage(const ogg_page& page);
    bool FlushBuffer(const Writer& write);
    bool FlushAllBuffers(const Writer& write);
    bool WritePage(const Writer& write, const ogg_page& page);
    // Flushes `out` into pages, each after the side buffer that stands before it.
    bool WritePages(ogg_stream_state& out, const Writer& write);
    // The steps of Write, each false when the output failed.
    bool WriteHeaders(ogg_stream_state& out, const Writer& write);
    // The audio packets repaginated; granule positions the stream left unset are counted
    // from the block sizes.
    bool WriteAudio(ogg_stream_state& out, const Writer& write);
    // The last Vorbis page marked as the end, the other streams' pages kept after it, and
    // the first page of a stream chained after ours.
    bool WriteStreamEnd(ogg_stream_state& out, const Writer& write);
    // The rest of the input copied page by page; a sync gap sets LastError only.
    bool CopyRest(const Writer& write);
    // A page met while the Vorbis stream is read: fed to it, kept for its place
    // between Vorbis pages, or (of a stream chained after it) kept for Write.
    void TakePage(ogg_page& page);
    // 1 with a packet of the Vorbis stream, 0 at its end.
    int FetchPacket(ogg_packet& packet);
    bool Fail(const char* text);

    Reader read_;
    ogg_sync_state sync_{};
    bool syncReady_ = false;
    ogg_stream_state stream_{};
    bool streamReady_ = false;
    vorbis_info info_{};
    vorbis_comment comments_{};
    bool vorbisReady_ = false;
    int serial_ = 0;
    std::vector<int> serials_;
    std::vector<unsigned char> mainHeader_;
    std::vector<unsigned char> booksHeader_;
    std::string vendor_;
    long previousBlock_ = 0;
    bool endOfInput_ = false;
    bool extraPage_ = false;
    std::vector<unsigned char> extra_;  // the kept page of a following stream
    // Raw pages of other logical streams, in the order they stand between Vorbis pages.
    std::deque<std::vector<unsigned char>> sideBuffers_;
    const char* lastError_ = nullptr;
};

// The comment header packet of `comments` with the given vendor string, laid out as Vorbis
// decoders read it: packet type 3, "vorbis", the vendor, the comments, the framing bit.
std::vector<unsigned char> BuildVorbisCommentPacket(const vorbis_comment& comments,
                                                    const std::string& vendor);
