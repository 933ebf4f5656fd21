// MP3 files taken apart and put together again as taggers, stream recorders, HLS segmenters and
// hand edits leave them: where the frames are, and the tags that go between them (ID3v1, ID3v2
// with or without a footer, APEv2), made as small byte arrays.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "providers/audio_header.h"

namespace mp3test {

// The length of the ID3v2 tags at the start of `bytes` (a footer counted where the flag says).
inline size_t LeadingId3v2(const std::string& bytes) {
    size_t at = 0;
    while (bytes.compare(at, 3, "ID3") == 0 && at + 10 <= bytes.size()) {
        const auto b = [&](size_t i) { return size_t(uint8_t(bytes[at + i])); };
        at += 10 + (b(6) << 21 | b(7) << 14 | b(8) << 7 | b(9)) + ((b(5) & 0x10) ? 10 : 0);
    }
    return at;
}

// Where each frame begins, from the first one after the ID3v2 tags in front (an Info frame
// among them), as long as they follow each other; the end of the last one last.
inline std::vector<size_t> FrameStarts(const std::string& bytes) {
    std::vector<size_t> starts{LeadingId3v2(bytes)};
    for (MpegFrameHeader frame;
         starts.back() + 4 <= bytes.size() &&
         ParseMpegFrameHeader(reinterpret_cast<const uint8_t*>(&bytes[starts.back()]), frame) &&
         starts.back() + frame.length <= bytes.size();)
        starts.push_back(starts.back() + frame.length);
    return starts;
}

// Four bytes of an ID3v2 size: seven bits each.
inline std::string SyncSafe(size_t size) {
    return {char(size >> 21 & 0x7F), char(size >> 14 & 0x7F), char(size >> 7 & 0x7F), char(size & 0x7F)};
}

// An ID3v2.4 frame.
inline std::string Id3v2Frame(const std::string& id, const std::string& body) {
    return id + SyncSafe(body.size()) + std::string(2, '\0') + body;
}

// An ID3v2.4 tag holding `frames`. `footerFlag`: its flags announce a footer; `footer`: the
// footer is there.
inline std::string Id3v2Tag(const std::string& frames, bool footerFlag = false, bool footer = false) {
    const std::string header =
        "ID3" + std::string{4, 0, char(footerFlag ? 0x10 : 0)} + SyncSafe(frames.size());
    return header + frames + (footer ? "3DI" + header.substr(3) : std::string());
}

// A title, as a tagger writes it.
inline std::string Id3v2Title(const std::string& title, bool footerFlag = false, bool footer = false) {
    return Id3v2Tag(Id3v2Frame("TIT2", '\x03' + title), footerFlag, footer);
}

// The tag an HLS segmenter puts in front of each segment: the segment's time stamp in a PRIV frame.
inline std::string HlsTimeStamp(int64_t ticks) {
    std::string stamp = "com.apple.streaming.transportStreamTimestamp";
    stamp += '\0';
    for (int i = 7; i >= 0; --i) stamp += char(ticks >> (8 * i));
    return Id3v2Tag(Id3v2Frame("PRIV", stamp));
}

// A 128-byte ID3v1 tag.
inline std::string Id3v1Tag(const std::string& title) {
    std::string tag = "TAG" + title;
    tag.resize(128, '\0');
    return tag;
}

// An APEv2 tag holding a title, with its header (or, as some taggers write it after the audio,
// without) and its footer.
inline std::string ApeTag(const std::string& title, bool header = true) {
    const auto le32 = [](uint32_t v) {
        return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    };
    const std::string item = le32(uint32_t(title.size())) + le32(0) + "Title" + '\0' + title;
    const uint32_t size = uint32_t(item.size()) + 32;
    const uint32_t hasHeader = header ? 0x80000000u : 0;
    const auto part = [&](uint32_t flags) {
        return "APETAGEX" + le32(2000) + le32(size) + le32(1) + le32(flags) + std::string(8, '\0');
    };
    return (header ? part(0xA0000000u) : std::string()) + item + part(hasHeader);
}

// The index mp3wrap writes after its ID3v2 tag, in front of the files it wraps (`files`: each
// one's name and size): "WRAP", its version, the index's, the count of files, a CRC-32 (any:
// mp3splt checks it, a player need not), where the first file begins and each file's name and
// end, counted from the index's start; four zeros before the first file.
inline std::string Mp3WrapIndex(const std::vector<std::pair<std::string, size_t>>& files) {
    const auto be32 = [](size_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    size_t length = 16 + 4;
    for (const auto& file : files) length += file.first.size() + 1 + 4;
    std::string index = "WRAP05\x01" + std::string(1, char(files.size())) + "\x12\x34\x56\x78" + be32(length);
    size_t end = length;
    for (const auto& [name, size] : files) index += name + '\0' + be32(end += size);
    return index + std::string(4, '\0');
}

// The frame header at `at` of `bytes` made one that no frame has: bit rate index 15 and the
// reserved rate index 3.
inline std::string WithBrokenHeader(std::string bytes, size_t at) {
    bytes[at + 2] = char((uint8_t(bytes[at + 2]) & 0x03) | 0xFC);
    return bytes;
}

// The frames of `bytes` from frame `first` on (FrameStarts' indices), `tag(i)` put in front of
// every `every`th of them (the first among them), and what follows the last frame.
template <typename Tag>
std::string TagEvery(const std::string& bytes, size_t first, size_t every, Tag tag) {
    const std::vector<size_t> starts = FrameStarts(bytes);
    std::string out = bytes.substr(0, starts[first]);
    for (size_t i = first; i + 1 < starts.size(); ++i) {
        if ((i - first) % every == 0) out += tag(i - first);
        out += bytes.substr(starts[i], starts[i + 1] - starts[i]);
    }
    return out + bytes.substr(starts.back());
}

}  // namespace mp3test
