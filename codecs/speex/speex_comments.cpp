/*
 * Streams Ogg pages from the reader to the writer; Pages assembles whole pages from fixed chunks
 * through libogg's sync layer. RewriteSpeexComments drives one Pages object through three stages:
 * it checks and copies the header page, gathers the comment packet from the Speex stream's next
 * pages through an ogg_stream_state while other streams' pages pass straight through, then writes
 * the new packet's pages and copies the rest, patching Speex page numbers by the difference in
 * page count.
 */
#include "codecs/speex/speex_comments.h"

#include <ogg/ogg.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "providers/byte_order.h"

namespace {

// Bytes asked of the reader each time the sync layer has no whole page buffered.
constexpr size_t kChunkBytes = 4096;

class Pages {
public:
    explicit Pages(const SpeexCommentReader& read) : read_(read) { ogg_sync_init(&sync_); }
    ~Pages() { ogg_sync_clear(&sync_); }
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;

    // The next whole page; false at the end of the input. A damaged stretch is skipped:
    // the pages after it are still copied.
    bool Next(ogg_page& page) {
        for (;;) {
            const int got = ogg_sync_pageout(&sync_, &page);
            if (got > 0) return true;
            // A negative result reports skipped bytes after lost sync; the loop tries again on
            // what is still buffered.
            if (got < 0) continue;
            char* buffer = ogg_sync_buffer(&sync_, static_cast<long>(kChunkBytes));
            if (!buffer) return false;
            const size_t n = read_(buffer, kChunkBytes);
            // A reader reporting more than it was asked for ends the input, since the buffer holds
            // only kChunkBytes.
            if (n == 0 || n > kChunkBytes) return false;
            ogg_sync_wrote(&sync_, static_cast<long>(n));
        }
    }

private:
    // Held by reference: the reader must outlive the Pages object.
    const SpeexCommentReader& read_;
    ogg_sync_state sync_{};
};

bool WritePage(const SpeexCommentWriter& write, const ogg_page& page) {
    return write(page.header, static_cast<size_t>(page.header_len)) &&
           write(page.body, static_cast<size_t>(page.body_len));
}

void AppendLe32(std::string& s, uint32_t v) {
    uint8_t bytes[4];
    Put32(bytes, v);
    s.append(reinterpret_cast<const char*>(bytes), sizeof(bytes));
}

}  // namespace

bool RewriteSpeexComments(const SpeexCommentReader& read, const std::vector<std::string>& comments,
                          const SpeexCommentWriter& write, std::string& error) {
    Pages pages(read);
    ogg_page page;
    // The Speex header, alone on the stream's first page.
    if (!pages.Next(page) || !ogg_page_bos(&page) || page.body_len < 8 ||
        std::memcmp(page.body, "Speex   ", 8) != 0) {
        error = "no Speex stream at the start";
        return false;
    }
    const int serial = ogg_page_serialno(&page);
    if (!WritePage(write, page)) return error = "cannot write", false;

    // The comment packet's pages: the packet starts on the first and ends on the last,
    // with nothing else on them.
    ogg_stream_state in;
    if (ogg_stream_init(&in, serial) != 0) return error = "out of memory", false;
    ogg_packet header{}, comment{};
    // The header page must give exactly one packet, so the next packet this stream gives is the
    // comment.
    bool found = ogg_stream_pagein(&in, &page) == 0 && ogg_stream_packetout(&in, &header) == 1;
    // firstNumber is the page number of the comment's first page, reused for the new pages;
    // consumed counts the Speex pages the old comment took.
    long firstNumber = -1, consumed = 0;
    bool alone = true;
    std::string body;
    while (found && pages.Next(page)) {
        if (ogg_page_serialno(&page) != serial) {
            if (!WritePage(write, page)) return ogg_stream_clear(&in), error = "cannot write", false;
            continue;
        }
        if (firstNumber < 0) {
            firstNumber = ogg_page_pageno(&page);
            // A first page that continues an earlier packet does not begin with the comment.
            alone = !ogg_page_continued(&page);
        }
        ++consumed;
        // Byte 26 of the page header is the segment count; the lacing values follow from byte 27.
        const int segments = page.header[26];
        const int packets = ogg_page_packets(&page);
        if (ogg_stream_pagein(&in, &page) != 0) break;
        // A page on which no packet ends holds only a middle piece of the comment, so reading goes
        // on.
        if (packets == 0) continue;
        // The comment must be the only packet ending here, and a last lacing value below 255 means
        // no further packet starts on this page.
        alone = alone && packets == 1 && segments > 0 && page.header[27 + segments - 1] < 255;
        if (ogg_stream_packetout(&in, &comment) == 1)
            body.assign(reinterpret_cast<const char*>(comment.packet), static_cast<size_t>(comment.bytes));
        break;
    }
    ogg_stream_clear(&in);
    // The body needs at least the 4-byte vendor length.
    if (!found || firstNumber < 0 || !alone || body.size() < 4) {
        error = "the Speex comment packet does not have pages of its own";
        return false;
    }
    const uint32_t vendorLength = Get32(reinterpret_cast<const unsigned char*>(body.data()));
    // Comparing against the bytes left after the length field keeps a huge length from overflowing
    // a sum.
    if (vendorLength > body.size() - 4) {
        error = "malformed Speex comment packet";
        return false;
    }
    std::string packet;
    AppendLe32(packet, vendorLength);
    packet.append(body, 4, vendorLength);
    // The vendor string is kept, while the old comments are replaced whole by the given ones.
    AppendLe32(packet, static_cast<uint32_t>(comments.size()));
    for (const std::string& c : comments) {
        if (c.size() > std::numeric_limits<uint32_t>::max()) return error = "comment too long", false;
        AppendLe32(packet, static_cast<uint32_t>(c.size()));
        packet += c;
    }

    ogg_stream_state stream;
    if (ogg_stream_init(&stream, serial) != 0) return error = "out of memory", false;
    // The new pages take the old comment's first page number, so numbering runs on from the header
    // page.
    stream.pageno = firstNumber;
    // Without this the first flushed page would be flagged as beginning the stream a second time.
    stream.b_o_s = 1;  // the header page began the stream
    ogg_packet out{};
    out.packet = reinterpret_cast<unsigned char*>(packet.data());
    out.bytes = static_cast<long>(packet.size());
    // Packet 1 after the header's packet 0, with granule position 0 as for a header.
    out.packetno = 1;
    out.granulepos = 0;
    bool ok = ogg_stream_packetin(&stream, &out) == 0;
    long written = 0;
    ogg_page made;
    // Flushing forces out every page, a partly filled last one included, so the comment ends on a
    // page of its own as before.
    while (ok && ogg_stream_flush(&stream, &made) != 0) {
        ok = WritePage(write, made);
        ++written;
    }
    ogg_stream_clear(&stream);
    if (!ok) return error = "cannot write", false;

    // The later pages, the Speex stream's renumbered.
    const long shift = written - consumed;
    while (pages.Next(page)) {
        if (shift != 0 && ogg_page_serialno(&page) == serial) {
            const uint32_t number = static_cast<uint32_t>(ogg_page_pageno(&page) + shift);
            // The page number is stored little-endian in header bytes 18 to 21, and since the
            // checksum covers it the checksum is set again.
            for (int i = 0; i < 4; ++i) page.header[18 + i] = static_cast<unsigned char>(number >> (8 * i));
            ogg_page_checksum_set(&page);
        }
        if (!WritePage(write, page)) return error = "cannot write", false;
    }
    return true;
}
