// Ogg pages made in memory for the tests and benchmarks of the page reader: a page of given
// packets with its check sum computed here (bit by bit, apart from the reader's tables), the
// first header packets of Opus, Speex, Vorbis and Ogg FLAC with the fields the lists read,
// packets whose own bytes tell their length, and whole streams of such pages.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace oggmake {

inline void Put(std::string& s, size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}

// The page's check sum: CRC-32, polynomial 0x04C11DB7, most significant bit first, the sum's
// own field as zeros.
inline uint32_t CheckSum(const std::string& page) {
    uint32_t crc = 0;
    for (size_t i = 0; i < page.size(); ++i) {
        crc ^= uint32_t(uint8_t(i >= 22 && i < 26 ? 0 : page[i])) << 24;
        for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

enum Flags : uint8_t { kContinued = 1, kFirst = 2, kLast = 4 };

// A page of `serial`, numbered `sequence`, holding `packets`, each ending on it unless `goesOn`
// (its last one then goes on on the next page; a packet of a multiple of 255 bytes that ends
// gets its 0).
inline std::string Page(uint32_t serial, uint32_t sequence, uint8_t flags, int64_t granule,
                        const std::vector<std::string>& packets, bool goesOn = false) {
    std::string lacing, body;
    for (size_t p = 0; p < packets.size(); ++p) {
        size_t n = packets[p].size();
        for (; n >= 255; n -= 255) lacing += char(255);
        if (!(goesOn && p + 1 == packets.size())) lacing += char(n);
        body += packets[p];
    }
    std::string page(27, '\0');
    std::memcpy(page.data(), "OggS", 4);
    page[5] = char(flags);
    Put(page, 6, uint64_t(granule), 8);
    Put(page, 14, serial, 4);
    Put(page, 18, sequence, 4);
    page[26] = char(lacing.size());
    page += lacing + body;
    Put(page, 22, CheckSum(page), 4);
    return page;
}

// The first header packets, with the fields the list reads.
inline std::string OpusHead(uint16_t preSkip) {
    std::string p = "OpusHead";
    p += std::string(11, '\0');
    p[8] = 1;
    p[9] = 2;
    Put(p, 10, preSkip, 2);
    Put(p, 12, 48000, 4);
    return p;
}
inline std::string SpeexHeader(uint32_t rate, int mode, int frameSize, int framesPerPacket) {
    std::string p = "Speex   ";
    p += std::string(72, '\0');
    Put(p, 36, rate, 4);
    Put(p, 40, uint32_t(mode), 4);
    Put(p, 48, 1, 4);  // channels
    Put(p, 56, uint32_t(frameSize), 4);
    Put(p, 64, uint32_t(framesPerPacket), 4);
    return p;
}
inline std::string VorbisIdentity(uint32_t rate, int shortExp = 8, int longExp = 11) {
    std::string p = "\x01vorbis";
    p += std::string(23, '\0');
    p[11] = 2;
    Put(p, 12, rate, 4);
    p[28] = char(longExp << 4 | shortExp);
    p[29] = 1;
    return p;
}
inline std::string FlacHead(uint32_t rate, uint16_t headersAfter) {
    std::string p =
        "\x7F"
        "FLAC";
    p += std::string(46, '\0');
    p[5] = 1;
    p[7] = char(headersAfter >> 8);
    p[8] = char(headersAfter);
    std::memcpy(&p[9], "fLaC", 4);
    p[17 + 10] = char(rate >> 12);
    p[17 + 11] = char(rate >> 4);
    p[17 + 12] = char((rate & 15) << 4 | 2);  // and two channels
    return p;
}

// Audio packets of `bytes` bytes whose own bytes say how long they are.
// Opus: CELT at 20 ms, one frame (960 samples at 48 kHz).
inline std::string OpusPacket(size_t bytes = 40) {
    std::string p(bytes, '\x55');
    p[0] = char(31 << 3);
    return p;
}
// A FLAC frame of `samples` (1 to 65536) as a block size of 16 bits after its number.
inline std::string FlacFrame(int samples, size_t bytes = 60) {
    std::string p(bytes, '\x33');
    p[0] = char(0xFF);
    p[1] = char(0xF8);
    p[2] = char(7 << 4 | 9);
    p[3] = char(0x18);
    p[4] = 0;  // frame number 0, one byte
    p[5] = char((samples - 1) >> 8);
    p[6] = char(samples - 1);
    return p;
}

// A stream: its first page with `head`, a page with its other header packets, then audio pages
// of `packets` each; the first of them states `firstGranule`, each one after it `step` more.
struct Stream {
    uint32_t serial = 1;
    std::string head;
    std::vector<std::string> moreHeaders{std::string("comments")};
    std::string packet;  // each audio packet
    int audioPages = 4;
    int packets = 10;          // a page
    int64_t firstGranule = 0;  // of the first page of audio
    int64_t step = 0;          // from page to page
    int64_t lastGranule = -2;  // of the last page, when not -2 (-1: none)
    bool closed = true;        // the last page carries the end-of-stream mark
    uint32_t firstSequence = 0;
    uint32_t audioSequenceGap = 0;  // pages missing before the first page of audio

    std::vector<std::string> Pages() const {
        std::vector<std::string> out{Page(serial, firstSequence, kFirst, 0, {head})};
        uint32_t sequence = firstSequence + 1;
        if (!moreHeaders.empty()) out.push_back(Page(serial, sequence++, 0, 0, moreHeaders));
        sequence += audioSequenceGap;
        for (int i = 0; i < audioPages; ++i) {
            const bool last = i + 1 == audioPages;
            int64_t granule = firstGranule + step * i;
            if (last && lastGranule != -2) granule = lastGranule;
            out.push_back(Page(serial, sequence++, last && closed ? kLast : 0, granule,
                               std::vector<std::string>(size_t(packets), packet)));
        }
        return out;
    }
    std::string Bytes() const {
        std::string out;
        for (const std::string& page : Pages()) out += page;
        return out;
    }
};

}  // namespace oggmake
