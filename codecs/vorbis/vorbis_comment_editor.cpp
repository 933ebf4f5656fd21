/*
 * Rewrites a Vorbis comment header by passing the Ogg pages through libogg in two phases that
 * share one sync state. Open syncs onto the input, scans the beginning-of-stream pages and takes
 * the first Vorbis stream. It reads that stream's three header packets and keeps copies of the
 * identification and setup packets. Pages of other multiplexed streams go into `sideBuffers_`
 * segments that record where they stood between Vorbis pages. Write then emits the headers with a
 * rebuilt comment packet, repaginates the audio into a fresh stream state with the same serial,
 * writes each segment just before the Vorbis page that followed it, and finally copies whatever
 * input remains page by page.
 */
#include "codecs/vorbis/vorbis_comment_editor.h"

#include <cstring>

namespace {

// Each ReadChunk asks the sync state for a buffer of this size. During Open's sync search, a read
// shorter than this means the input has ended.
constexpr size_t kChunkBytes = 4096;
// Chunks read at the start before the input is taken for something that is not Ogg.
constexpr int kSyncChunks = 11;

// These are stored in `lastError_` only as pointers. They have static storage, so the text stays
// valid after Clear.
constexpr char kErrTruncated[] = "Input truncated or empty.";
constexpr char kErrNotOgg[] = "Input is not an Ogg bitstream.";
constexpr char kErrFirstPage[] = "Error reading first page of Ogg bitstream.";
constexpr char kErrFirstPacket[] = "Error reading initial header packet.";
constexpr char kErrNotVorbis[] = "Ogg bitstream does not contain Vorbis data.";
constexpr char kErrEofBeforeStream[] = "EOF before recognised stream.";
constexpr char kErrNoSupported[] = "Ogg bitstream does not contain a supported data-type.";
constexpr char kErrCorruptHeader[] = "Corrupt secondary header.";
constexpr char kErrEofInHeaders[] = "EOF before end of Vorbis headers.";
constexpr char kErrBuffer[] = "Couldn't get enough memory for input buffering.";
constexpr char kErrCorruptData[] = "Corrupt or missing data, continuing...";
constexpr char kErrWrite[] = "Error writing stream to output. Output stream may be corrupted or truncated.";

// Each byte goes in as one 8-bit field, so the text lands in the packet byte for byte.
void WritePackedBytes(oggpack_buffer& buffer, const char* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) oggpack_write(&buffer, static_cast<unsigned char>(bytes[i]), 8);
}

// A header packet copied out of the library's buffers.
std::vector<unsigned char> CopyPacket(const ogg_packet& packet) {
    return std::vector<unsigned char>(packet.packet, packet.packet + packet.bytes);
}

}  // namespace

// For a 3-byte vendor and no comments, this writes 1 + 6 + 4 + 3 + 4 = 18 bytes plus the framing
// bit, which `oggpack_bytes` rounds up to a 19-byte packet.
std::vector<unsigned char> BuildVorbisCommentPacket(const vorbis_comment& comments,
                                                    const std::string& vendor) {
    oggpack_buffer buffer;
    oggpack_writeinit(&buffer);
    oggpack_write(&buffer, 3, 8);
    WritePackedBytes(buffer, "vorbis", 6);
    oggpack_write(&buffer, static_cast<unsigned long>(vendor.size()), 32);
    WritePackedBytes(buffer, vendor.data(), vendor.size());
    oggpack_write(&buffer, static_cast<unsigned long>(comments.comments), 32);
    for (int i = 0; i < comments.comments; ++i) {
        // If the list or length array is missing, the entry is written with a zero length and no
        // bytes, so the count written at 82 still matches the entries.
        const char* text = comments.user_comments ? comments.user_comments[i] : nullptr;
        const auto length =
            text && comments.comment_lengths ? static_cast<size_t>(comments.comment_lengths[i]) : 0;
        oggpack_write(&buffer, static_cast<unsigned long>(length), 32);
        WritePackedBytes(buffer, text, length);
    }
    oggpack_write(&buffer, 1, 1);
    const unsigned char* bytes = oggpack_get_buffer(&buffer);
    // The bytes are copied out before `oggpack_writeclear` releases the packer's buffer.
    std::vector<unsigned char> packet(bytes, bytes + oggpack_bytes(&buffer));
    oggpack_writeclear(&buffer);
    return packet;
}

VorbisCommentEditor::VorbisCommentEditor() = default;

VorbisCommentEditor::~VorbisCommentEditor() {
    Clear();
}

// Each library state is cleared only when its ready flag shows it was initialised. `lastError_` is
// saved and restored, so Fail's text survives the reset.
void VorbisCommentEditor::Clear() {
    if (syncReady_) ogg_sync_clear(&sync_);
    if (streamReady_) ogg_stream_clear(&stream_);
    if (vorbisReady_) {
        vorbis_comment_clear(&comments_);
        vorbis_info_clear(&info_);
    }
    const char* error = lastError_;
    sync_ = {};
    stream_ = {};
    info_ = {};
    comments_ = {};
    syncReady_ = streamReady_ = vorbisReady_ = false;
    read_ = nullptr;
    serial_ = 0;
    serials_.clear();
    mainHeader_.clear();
    booksHeader_.clear();
    vendor_.clear();
    previousBlock_ = 0;
    endOfInput_ = extraPage_ = false;
    extra_.clear();
    sideBuffers_.clear();
    lastError_ = error;
}

bool VorbisCommentEditor::Fail(const char* text) {
    lastError_ = text;
    Clear();
    return false;
}

// Returns 0 both at the end of input and when the sync state gives no buffer. Only the bytes
// actually read are reported to libogg.
size_t VorbisCommentEditor::ReadChunk() {
    char* buffer = ogg_sync_buffer(&sync_, kChunkBytes);
    if (!buffer) return 0;
    const size_t got = read_(buffer, kChunkBytes);
    ogg_sync_wrote(&sync_, static_cast<long>(got));
    return got;
}

bool VorbisCommentEditor::NextPage(ogg_page& page) {
    for (;;) {
        // -1 marks bytes skipped to find the next page; the search goes on.
        int result;
        // `ogg_sync_pageout` returns 1 for a page, -1 after skipping bytes, and 0 when it needs
        // more data; only 0 leads to another read.
        while ((result = ogg_sync_pageout(&sync_, &page)) != 0)
            if (result == 1) return true;
        if (ReadChunk() == 0) return false;
    }
}

bool VorbisCommentEditor::IsRegistered(int serial) const {
    for (int s : serials_)
        if (s == serial) return true;
    return false;
}

void VorbisCommentEditor::AppendPage(const ogg_page& page) {
    // Pages always go into the newest segment; one is created if none exists yet.
    if (sideBuffers_.empty()) AddBuffer();
    auto& link = sideBuffers_.back();
    link.insert(link.end(), page.header, page.header + page.header_len);
    link.insert(link.end(), page.body, page.body + page.body_len);
}

bool VorbisCommentEditor::WritePage(const Writer& write, const ogg_page& page) {
    return write(page.header, static_cast<size_t>(page.header_len)) &&
           write(page.body, static_cast<size_t>(page.body_len));
}

// The front segment is removed even when its write fails. An empty segment, with no other-stream
// pages before that Vorbis page, writes nothing and succeeds.
bool VorbisCommentEditor::FlushBuffer(const Writer& write) {
    if (sideBuffers_.empty()) return true;
    const bool ok =
        sideBuffers_.front().empty() || write(sideBuffers_.front().data(), sideBuffers_.front().size());
    sideBuffers_.pop_front();
    return ok;
}

// Whether a page starts a logical stream, and whether that stream is Vorbis. False
// for a failure (with the error set) or for a page that starts no stream.
bool VorbisCommentEditor::CheckStream(ogg_page& page, bool& vorbis) {
    vorbis = false;
    if (!ogg_page_bos(&page)) return false;
    // A separate probe state tests the page, so `stream_` is fed this page only if it turns out to
    // be the chosen stream.
    ogg_stream_state probe;
    if (ogg_stream_init(&probe, ogg_page_serialno(&page)) != 0) {
        lastError_ = kErrBuffer;
        return false;
    }
    ogg_packet packet;
    bool ok = true;
    if (ogg_stream_pagein(&probe, &page) != 0) {
        lastError_ = kErrFirstPage;
        ok = false;
    } else if (ogg_stream_packetout(&probe, &packet) != 1) {
        lastError_ = kErrFirstPacket;
        ok = false;
    } else {
        vorbis = vorbis_synthesis_idheader(&packet) == 1;
    }
    ogg_stream_clear(&probe);
    return ok;
}

bool VorbisCommentEditor::Open(Reader read) {
    Clear();
    lastError_ = nullptr;
    read_ = std::move(read);
    ogg_sync_init(&sync_);
    syncReady_ = true;

    ogg_page page;
    bool havePage = false;
    // At most 11 chunks (45056 bytes) are searched. A short read with no page found means
    // truncation, and 11 full chunks without a page mean the input is not Ogg.
    for (int chunk = 0; chunk < kSyncChunks && !havePage; ++chunk) {
        const size_t got = ReadChunk();
        int result;
        while ((result = ogg_sync_pageout(&sync_, &page)) != 0)
            if (result == 1) {
                havePage = true;
                break;
            }
        if (!havePage && got < kChunkBytes) return Fail(kErrTruncated);
    }
    if (!havePage) return Fail(kErrNotOgg);

    // This first segment collects beginning pages of streams that precede the Vorbis one. The
    // segment opened at 240 collects those that follow it.
    AddBuffer();
    // The pages that start logical streams all come first; the first Vorbis one is ours.
    bool found = false;
    for (;;) {
        bool vorbis = false;
        // A false result with no error means the page starts no stream, which ends the scan.
        // Because 206 reset `lastError_`, any error here comes from CheckStream.
        if (!CheckStream(page, vorbis)) {
            if (lastError_) return Fail(lastError_);
            break;
        }
        const int serial = ogg_page_serialno(&page);
        // Non-Vorbis streams and any Vorbis stream after the first are registered only, so their
        // later pages pass through untouched.
        if (!vorbis || found) {
            AddSerial(serial);
            AppendPage(page);
        } else {
            found = true;
            AddBuffer();
            serial_ = serial;
            AddSerial(serial);
            if (ogg_stream_init(&stream_, serial) != 0) return Fail(kErrBuffer);
            streamReady_ = true;
            vorbis_info_init(&info_);
            vorbis_comment_init(&comments_);
            vorbisReady_ = true;
            if (ogg_stream_pagein(&stream_, &page) != 0) return Fail(kErrFirstPage);
            ogg_packet packet;
            if (ogg_stream_packetout(&stream_, &packet) != 1) return Fail(kErrFirstPacket);
            if (vorbis_synthesis_headerin(&info_, &comments_, &packet) < 0) return Fail(kErrNotVorbis);
            mainHeader_ = CopyPacket(packet);
        }
        if (!NextPage(page)) return Fail(kErrEofBeforeStream);
        // The first page that starts no stream ends the beginning section and is handed to
        // TakePage below.
        if (!ogg_page_bos(&page)) break;
    }
    if (!found) return Fail(kErrNoSupported);

    // The comment and setup headers.
    TakePage(page);
    // `headers` counts the comment and setup packets. A result of 0 means the current pages are
    // used up, so another page is taken unless the stream has already ended.
    for (int headers = 0; headers < 2;) {
        ogg_packet packet;
        const int result = ogg_stream_packetout(&stream_, &packet);
        if (result < 0) return Fail(kErrCorruptHeader);
        if (result == 1) {
            if (vorbis_synthesis_headerin(&info_, &comments_, &packet) < 0) return Fail(kErrCorruptHeader);
            // The second packet counted here is the setup header, which is kept for Write.
            if (++headers == 2) booksHeader_ = CopyPacket(packet);
            continue;
        }
        if (endOfInput_ || !NextPage(page)) return Fail(kErrEofInHeaders);
        TakePage(page);
    }
    // The vendor is copied here, so later edits to Comments() leave the vendor string that Write
    // uses unchanged.
    vendor_ = comments_.vendor ? comments_.vendor : "";
    return true;
}

void VorbisCommentEditor::TakePage(ogg_page& page) {
    const int serial = ogg_page_serialno(&page);
    if (serial == serial_) {
        // Every page of the Vorbis stream opens a new segment after it. That lets the FlushBuffer
        // call before each output page write the other streams' pages in their original place.
        ogg_stream_pagein(&stream_, &page);
        // Pages of other streams read after this one go after it.
        AddBuffer();
        if (ogg_page_eos(&page)) endOfInput_ = true;
    } else if (IsRegistered(serial)) {
        AppendPage(page);
    } else {
        // A stream chained after ours: it is copied as it is, after the Vorbis stream.
        endOfInput_ = true;
        extraPage_ = true;
        extra_.assign(page.header, page.header + page.header_len);
        extra_.insert(extra_.end(), page.body, page.body + page.body_len);
    }
}

int VorbisCommentEditor::FetchPacket(ogg_packet& packet) {
    for (;;) {
        int result;
        // -1: a gap in the stream; the packet after it follows.
        while ((result = ogg_stream_packetout(&stream_, &packet)) != 0)
            if (result == 1) return 1;
        // Once the Vorbis stream's end page or a chained page has been seen, no further pages are
        // read. Everything after stays for CopyRest.
        if (endOfInput_) return 0;
        ogg_page page;
        if (!NextPage(page)) return 0;
        TakePage(page);
    }
}

bool VorbisCommentEditor::Write(Writer write) {
    // The header copies are cleared after a successful write at 331, so a second Write call fails
    // here.
    if (!vorbisReady_ || mainHeader_.empty() || booksHeader_.empty()) {
        lastError_ = kErrWrite;
        return false;
    }
    endOfInput_ = false;
    extraPage_ = false;
    extra_.clear();
    ogg_stream_state out;
    if (ogg_stream_init(&out, serial_) != 0) {
        lastError_ = kErrBuffer;
        return false;
    }
    // The guard clears `out` on every return path, including early failures.
    struct OutClear {
        ogg_stream_state& state;
        ~OutClear() { ogg_stream_clear(&state); }
    } outClear{out};

    // The steps run in this order and stop at the first failed write.
    if (!WriteHeaders(out, write) || !WriteAudio(out, write) || !WriteStreamEnd(out, write) ||
        !CopyRest(write)) {
        lastError_ = kErrWrite;
        return false;
    }
    mainHeader_.clear();
    booksHeader_.clear();
    return true;
}

bool VorbisCommentEditor::WritePages(ogg_stream_state& out, const Writer& write) {
    ogg_page page;
    // Forced pages, each written after the segment at the front of the deque.
    while (ogg_stream_flush(&out, &page))
        if (!FlushBuffer(write) || !WritePage(write, page)) return false;
    return true;
}

bool VorbisCommentEditor::FlushAllBuffers(const Writer& write) {
    while (!sideBuffers_.empty())
        if (!FlushBuffer(write)) return false;
    return true;
}

bool VorbisCommentEditor::WriteHeaders(ogg_stream_state& out, const Writer& write) {
    std::vector<unsigned char> commentHeader = BuildVorbisCommentPacket(comments_, vendor_);
    std::vector<unsigned char>* headers[] = {&mainHeader_, &commentHeader, &booksHeader_};
    for (int i = 0; i < 3; ++i) {
        // Packet numbers are 0 to 2, only the identification header begins the stream, and every
        // header has granule position 0.
        ogg_packet packet{};
        packet.packet = headers[i]->data();
        packet.bytes = static_cast<long>(headers[i]->size());
        packet.b_o_s = i == 0;
        packet.granulepos = 0;
        packet.packetno = i;
        ogg_stream_packetin(&out, &packet);
    }
    // The headers' pages stand alone, with the other streams' first pages before them.
    return WritePages(out, write) && FlushAllBuffers(write);
}

bool VorbisCommentEditor::WriteAudio(ogg_stream_state& out, const Writer& write) {
    AddBuffer();
    ogg_int64_t granule = 0;
    bool needFlush = false, needOut = false;
    ogg_page page;
    ogg_packet packet;
    int fetched;
    while ((fetched = FetchPacket(packet)) == 1) {
        // A packet that is no audio (or is damaged) has no block size: it adds no samples
        // and does not count as the previous block.
        const long block = vorbis_packet_blocksize(&info_, &packet);
        if (block > 0) {
            // The first audio packet adds no samples. After that, for block sizes 256 then 2048,
            // the granule grows by (2048 + 256) / 4 = 576.
            if (previousBlock_ > 0) granule += (block + previousBlock_) / 4;
            previousBlock_ = block;
        }
        // The paging choice uses the flags set by the previous packet. So a packet with a stated
        // position is already in `out` when the next packet arrives and decides whether to force a
        // flush or take a full page.
        if (needFlush) {
            if (ogg_stream_flush(&out, &page) && (!FlushBuffer(write) || !WritePage(write, page)))
                return false;
        } else if (needOut) {
            if (ogg_stream_pageout(&out, &page) && (!FlushBuffer(write) || !WritePage(write, page)))
                return false;
        }
        needFlush = needOut = false;
        // A packet without a position gets the counted one. A position larger than the count is
        // kept and lets a full page go out.
        if (packet.granulepos == -1) {
            packet.granulepos = granule;
        } else if (packet.granulepos < granule) {
            // A shortened last block: the stream's own position stands.
            granule = packet.granulepos;
            needFlush = true;
        } else {
            needOut = true;
        }
        ogg_stream_packetin(&out, &packet);
    }
    return fetched >= 0;
}

bool VorbisCommentEditor::WriteStreamEnd(ogg_stream_state& out, const Writer& write) {
    // Setting `e_o_s` on the state makes libogg mark the last flushed page as the stream's end.
    out.e_o_s = 1;
    // Pages of the other streams after our last page, then a following stream's first.
    return WritePages(out, write) && FlushAllBuffers(write) &&
           (!extraPage_ || write(extra_.data(), extra_.size()));
}

bool VorbisCommentEditor::CopyRest(const Writer& write) {
    ogg_page page;
    for (;;) {
        int result;
        // Damaged stretches are skipped with the error noted. Copying goes on until the reader
        // returns 0.
        while ((result = ogg_sync_pageout(&sync_, &page)) != 0) {
            if (result < 0) {
                lastError_ = kErrCorruptData;
                continue;
            }
            if (!WritePage(write, page)) return false;
        }
        if (ReadChunk() == 0) return true;
    }
}
