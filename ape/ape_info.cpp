/*
 * Locates the "MAC " descriptor past any leading ID3v2 tag and its zero padding, reads whichever
 * header layout the stored version calls for into an ApeStreamRecord, and answers queries about
 * the file from that record. ApeHeaderReader::Analyze runs FindDescriptor, then ReadCurrent or
 * ReadLegacy, and both check the fields with ValidFormat before DeriveFields computes totals and
 * they read the seek tables. ApeStreamInfo owns the stream and runs that analysis when it opens.
 * It then attaches the file's own tag set so the terminating data can be clamped to the bytes that
 * lie before the tags, and serves QueryInfo, frame offsets and the MD5 check. The descriptor and
 * header structs convert their fixed little-endian byte layouts to and from fields.
 */
#include "ape/ape_info.h"

#include <algorithm>
#include <cstring>

#include "ape/ape_checksum.h"

namespace {

// The magic may begin at most this many bytes past the search start; FindDescriptor searches four
// bytes more so a magic starting at the last allowed offset still fits whole.
constexpr int64_t kDescriptorSearchBytes = 1048576;
// The four bytes that open every file of either layout: Analyze compares them and
// ApeDescriptor::Serialise writes them back.
constexpr uint8_t kMagic[4] = {'M', 'A', 'C', ' '};

}  // namespace

// Reads each field at its fixed little-endian offset from a buffer of at least kSize bytes; the
// magic in bytes 0 to 3 and bytes 6 and 7 are not read, so the caller must already have matched
// the magic.
ApeDescriptor ApeDescriptor::Parse(const uint8_t* b) {
    ApeDescriptor d;
    d.version = ApeGetLe16(b + 4);
    d.descriptorBytes = ApeGetLe32(b + 8);
    d.headerBytes = ApeGetLe32(b + 12);
    d.seekTableBytes = ApeGetLe32(b + 16);
    d.wavHeaderBytes = ApeGetLe32(b + 20);
    d.frameDataBytes = ApeGetLe32(b + 24);
    d.frameDataBytesHigh = ApeGetLe32(b + 28);
    d.terminatingBytes = ApeGetLe32(b + 32);
    std::memcpy(d.md5.data(), b + 36, 16);
    return d;
}

// Inverse of Parse into a zero-filled array, so bytes 6 and 7 come out zero; ClampTerminatingBytes
// uses it to rewrite the descriptor it keeps in the record.
std::array<uint8_t, ApeDescriptor::kSize> ApeDescriptor::Serialise() const {
    std::array<uint8_t, kSize> b{};
    std::memcpy(b.data(), kMagic, 4);
    ApePutLe16(&b[4], version);
    ApePutLe32(&b[8], descriptorBytes);
    ApePutLe32(&b[12], headerBytes);
    ApePutLe32(&b[16], seekTableBytes);
    ApePutLe32(&b[20], wavHeaderBytes);
    ApePutLe32(&b[24], frameDataBytes);
    ApePutLe32(&b[28], frameDataBytesHigh);
    ApePutLe32(&b[32], terminatingBytes);
    std::memcpy(&b[36], md5.data(), 16);
    return b;
}

// No field is checked here; ReadCurrent copies them into the record and ValidFormat judges them
// there.
ApeHeader ApeHeader::Parse(const uint8_t* b) {
    ApeHeader h;
    h.compressionLevel = ApeGetLe16(b);
    h.formatFlags = ApeGetLe16(b + 2);
    h.blocksPerFrame = ApeGetLe32(b + 4);
    h.finalFrameBlocks = ApeGetLe32(b + 8);
    h.totalFrames = ApeGetLe32(b + 12);
    h.bitsPerSample = ApeGetLe16(b + 16);
    h.channels = ApeGetLe16(b + 18);
    h.sampleRate = ApeGetLe32(b + 20);
    return h;
}

std::array<uint8_t, ApeHeader::kSize> ApeHeader::Serialise() const {
    std::array<uint8_t, kSize> b{};
    ApePutLe16(&b[0], compressionLevel);
    ApePutLe16(&b[2], formatFlags);
    ApePutLe32(&b[4], blocksPerFrame);
    ApePutLe32(&b[8], finalFrameBlocks);
    ApePutLe32(&b[12], totalFrames);
    ApePutLe16(&b[16], bitsPerSample);
    ApePutLe16(&b[18], channels);
    ApePutLe32(&b[20], sampleRate);
    return b;
}

// Rejects negatives, anything newer than kApeNewestVersion, and the two gaps 3891 to 3899 and 3921
// to 3929: 3895 gives false, 3900 and 3920 give true.
bool IsKnownApeVersion(int32_t version) {
    if (version < 0 || version > kApeNewestVersion) return false;
    if (version > 3890 && version < 3900) return false;
    if (version > 3920 && version < 3930) return false;
    return true;
}

// A short read counts as a failure, so no caller ever parses a partly filled buffer.
bool ApeHeaderReader::ReadExactly(void* buffer, size_t bytes) {
    size_t got = 0;
    return stream_->Read(buffer, bytes, &got) == ApeError::Success && got == bytes;
}

namespace {

// The searches for "MAC " and past zero padding read the file in pieces that grow from the
// first size to the last: the usual file, whose descriptor comes first or after a short
// tag, costs a few small reads, and one without it few large ones up to the bound.
constexpr size_t kFirstSearchPiece = 64;
constexpr size_t kLastSearchPiece = 1 << 20;
// Each piece after the first starts again at the last bytes of the one before, which may
// begin "MAC ".
constexpr int64_t kSearchOverlap = sizeof kMagic - 1;

}  // namespace

// Worked trace with start 0 and most 1000: it reads 64 bytes at 0, then 128 at 61, 256 at 186, 512
// at 439, the 52 left at 948, and 3 at 997. Each start is the previous one plus what was read,
// less the three-byte overlap. After the 3-byte piece, next equals at and the loop ends with -1.
int64_t ApeHeaderReader::SearchForward(int64_t start, int64_t most, PieceSearch search) {
    const int64_t size = stream_->Size();
    std::vector<uint8_t> piece;
    size_t want = kFirstSearchPiece;
    for (int64_t at = start, end = std::min(size, start + most); at < end;
         want = std::min(want * 2, kLastSearchPiece)) {
        // The piece never reaches past start + most or the end of the file.
        piece.resize(static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), end - at)));
        size_t got = 0;
        // A failed seek or read, or an empty one, ends the search as "not found".
        if (stream_->Seek(at, ApeSeekOrigin::Begin) != ApeError::Success ||
            stream_->Read(piece.data(), piece.size(), &got) != ApeError::Success || got == 0)
            break;
        const int64_t found = search(piece.data(), got);
        // The search returns an offset inside the piece, so the piece's file offset is added.
        if (found >= 0) return at + found;
        const int64_t next = at + static_cast<int64_t>(got) - kSearchOverlap;
        // A short read means the file ended. A piece of three bytes or fewer would not move the
        // next start forward, so the loop would repeat the same read without this check.
        if (got < piece.size() || next <= at) break;
        at = next;
    }
    return -1;
}

// The ID3v2 size sits in bytes 6 to 9 as four 7-bit groups: size bytes 00 00 02 01 give (2 << 7) |
// 1 = 257. The audio then starts at 267, past the 10-byte tag header, or 20 bytes later still when
// flag 0x10 marks a footer. Only a tag without a footer has its trailing zero padding skipped.
int64_t ApeHeaderReader::FindDescriptor(bool seek) {
    // The caller's position is put back at the end unless `seek` asks to be left at the magic.
    const int64_t remembered = stream_->Position();
    const int64_t size = stream_->Size();
    int64_t start = 0;
    uint8_t id3[10];
    if (stream_->Seek(0, ApeSeekOrigin::Begin) == ApeError::Success && ReadExactly(id3, sizeof id3) &&
        std::memcmp(id3, "ID3", 3) == 0) {
        const int64_t tagSize = (int64_t{id3[6] & 0x7F} << 21) | (int64_t{id3[7] & 0x7F} << 14) |
                                (int64_t{id3[8] & 0x7F} << 7) | int64_t{id3[9] & 0x7F};
        const bool footer = (id3[5] & 0x10) != 0;
        start = tagSize + (footer ? 20 : 10);
        if (!footer) {
            // Zero padding after the tag is skipped, up to the end of the file at most.
            const int64_t nonZero =
                SearchForward(start, size - start, [](const uint8_t* p, size_t n) -> int64_t {
                    const uint8_t* hit = std::find_if(p, p + n, [](uint8_t b) { return b != 0; });
                    return hit == p + n ? -1 : hit - p;
                });
            // A file that is all zeros after the tag moves start to the end, so the range check
            // below skips the search and the result stays -1.
            start = nonZero >= 0 ? nonZero : size;
        }
    }
    int64_t result = -1;
    // A tag size that claims to run past the file's end also lands here and yields -1.
    if (start >= 0 && start < size) {
        result = SearchForward(start, kDescriptorSearchBytes + 4, [](const uint8_t* p, size_t n) -> int64_t {
            const uint8_t* hit = std::search(p, p + n, std::begin(kMagic), std::end(kMagic));
            return hit == p + n ? -1 : hit - p;
        });
    }
    // The seek's result is not checked; the return value alone tells whether "MAC " was found.
    stream_->Seek(seek && result >= 0 ? result : remembered, ApeSeekOrigin::Begin);
    return result;
}

namespace {

// Fields every layout derives from the stored ones.
void DeriveFields(ApeStreamRecord* r) {
    // Worked example for 16-bit stereo with 3 frames of 73728 blocks and a last frame of 1000:
    // bytesPerSample is 2 and blockAlign is 4. totalBlocks is 2 * 73728 + 1000 = 148456. At 44100
    // Hz, lengthMs is 148456000 / 44100 = 3366 and decompressedBitrate is 1411.
    r->bytesPerSample = r->bitsPerSample / 8;
    r->blockAlign = r->channels * r->bytesPerSample;
    // A last frame of no blocks, or of more than a frame holds, is a damaged header: how many
    // it holds is not known, and the file's blocks end before it.
    r->finalFrameDamaged =
        r->totalFrames > 0 && (r->finalFrameBlocks < 1 || r->finalFrameBlocks > r->blocksPerFrame);
    // A damaged last frame adds no blocks, so the total stops at the end of the frame before it.
    r->totalBlocks = r->totalFrames == 0 ? 0
                                         : (r->totalFrames - 1) * r->blocksPerFrame +
                                               (r->finalFrameDamaged ? 0 : r->finalFrameBlocks);
    // When the WAV header is made on demand its size is the fixed kApeWavHeaderBytes, whatever the
    // stored field said; it has to be set before wavTotalBytes is summed below.
    if (r->formatFlags & kApeFlagCreateWavHeader) r->wavHeaderBytes = kApeWavHeaderBytes;
    r->wavDataBytes = r->totalBlocks * r->blockAlign;
    r->wavTotalBytes = r->wavHeaderBytes + r->wavDataBytes + r->wavTerminatingBytes;
    r->lengthMs = r->sampleRate > 0 ? r->totalBlocks * 1000 / r->sampleRate : 0;
    // Bits per millisecond is the same number as kilobits per second.
    r->averageBitrate = r->lengthMs > 0 ? r->apeTotalBytes * 8 / r->lengthMs : 0;
    // Widening to 64 bits before multiplying keeps a large sample rate from overflowing int32.
    r->decompressedBitrate = int64_t{r->sampleRate} * r->blockAlign * 8 / 1000;
}

// Both readers call this before DeriveFields. It requires at least as many seek entries as frames,
// which is what lets SeekByte index seekByteTable for every frame below totalFrames. Levels must
// be whole thousands from 1000 to 4000, or to 5000 from version 3950.
bool ValidFormat(const ApeStreamRecord& r) {
    if (r.channels < 1 || r.channels > 2) return false;
    if (r.bitsPerSample != 8 && r.bitsPerSample != 16 && r.bitsPerSample != 24) return false;
    if (r.sampleRate < 1) return false;
    const int32_t newestLevel = r.fileVersion >= 3950 ? 5000 : 4000;
    if (r.compressionLevel % 1000 != 0 || r.compressionLevel < 1000 || r.compressionLevel > newestLevel)
        return false;
    if (r.blocksPerFrame < 1 || r.blocksPerFrame > kApeMaxBlocksPerFrame) return false;
    return r.seekEntryCount >= r.totalFrames;
}

}  // namespace

// The record is reset first, so a failed analysis leaves it at its defaults. apeTotalBytes must be
// set before the layout readers, which check every section against it.
ApeError ApeHeaderReader::Analyze(ApeStreamRecord* record) {
    if (!stream_ || !record) return ApeError::NoStream;
    *record = ApeStreamRecord{};
    record->apeTotalBytes = stream_->Size();
    record->junkHeaderBytes = FindDescriptor(true);
    if (record->junkHeaderBytes < 0) return ApeError::Undefined;
    uint8_t head[6];
    // FindDescriptor(true) left the stream at the magic, so these six bytes are the magic and the
    // 16-bit version after it.
    if (!ReadExactly(head, sizeof head) || std::memcmp(head, kMagic, 4) != 0) return ApeError::Undefined;
    record->fileVersion = ApeGetLe16(head + 4);
    if (!IsKnownApeVersion(record->fileVersion)) return ApeError::Undefined;
    // Versions from 3980 use the descriptor layout; all older known versions use the single
    // 32-byte header.
    return record->fileVersion >= 3980 ? ReadCurrent(record) : ReadLegacy(record);
}

ApeError ApeHeaderReader::ReadCurrent(ApeStreamRecord* r) {
    const int64_t size = r->apeTotalBytes;
    // The raw descriptor is kept so ClampTerminatingBytes and Md5Matches can parse it again later.
    r->descriptor.assign(ApeDescriptor::kSize, 0);
    if (stream_->Seek(r->junkHeaderBytes, ApeSeekOrigin::Begin) != ApeError::Success ||
        !ReadExactly(r->descriptor.data(), ApeDescriptor::kSize))
        return ApeError::Undefined;
    const ApeDescriptor d = ApeDescriptor::Parse(r->descriptor.data());
    // Either section may be larger than its struct (the extra bytes are skipped by seeking by the
    // stored size) but never smaller, or the header would overlap the descriptor.
    if (d.descriptorBytes < ApeDescriptor::kSize || d.headerBytes < ApeHeader::kSize) return ApeError::Undefined;
    // Everything before the frames must lie inside the file.
    const int64_t framesStart = r->junkHeaderBytes + int64_t{d.descriptorBytes} + d.headerBytes +
                                d.seekTableBytes + d.wavHeaderBytes;
    if (framesStart > size) return ApeError::Undefined;
    uint8_t hb[ApeHeader::kSize];
    // The header is found by the stored descriptor size, not by kSize.
    if (stream_->Seek(r->junkHeaderBytes + d.descriptorBytes, ApeSeekOrigin::Begin) != ApeError::Success ||
        !ReadExactly(hb, sizeof hb))
        return ApeError::Undefined;
    const ApeHeader h = ApeHeader::Parse(hb);

    r->compressionLevel = h.compressionLevel;
    r->formatFlags = h.formatFlags;
    r->totalFrames = h.totalFrames;
    r->blocksPerFrame = h.blocksPerFrame;
    r->finalFrameBlocks = h.finalFrameBlocks;
    r->channels = h.channels;
    // Clamping to the int32 maximum keeps the cast from turning a huge stored rate negative.
    r->sampleRate = static_cast<int32_t>(std::min<uint32_t>(h.sampleRate, 0x7FFFFFFF));
    r->bitsPerSample = h.bitsPerSample;
    r->wavHeaderBytes = d.wavHeaderBytes;
    r->wavTerminatingBytes = d.terminatingBytes;
    // Four bytes per entry, with any remainder ignored: a seekTableBytes of 10 gives 2 entries.
    r->seekEntryCount = d.seekTableBytes / 4;
    if (!ValidFormat(*r)) return ApeError::Undefined;
    DeriveFields(r);

    r->seekByteTable.resize(static_cast<size_t>(r->seekEntryCount));
    std::vector<uint8_t> raw(static_cast<size_t>(r->seekEntryCount) * 4);
    if (stream_->Seek(r->junkHeaderBytes + d.descriptorBytes + d.headerBytes, ApeSeekOrigin::Begin) !=
            ApeError::Success ||
        !ReadExactly(raw.data(), raw.size()))
        return ApeError::Undefined;
    for (size_t i = 0; i < r->seekByteTable.size(); ++i) r->seekByteTable[i] = ApeGetLe32(&raw[4 * i]);

    // A stored WAV header lies just before the frames, which is why it is read at framesStart
    // minus its size.
    if (!(r->formatFlags & kApeFlagCreateWavHeader)) {
        r->wavHeaderData.resize(d.wavHeaderBytes);
        if (stream_->Seek(framesStart - d.wavHeaderBytes, ApeSeekOrigin::Begin) != ApeError::Success ||
            !ReadExactly(r->wavHeaderData.data(), r->wavHeaderData.size()))
            return ApeError::Undefined;
    }
    return ApeError::Success;
}

// The 32-byte header holds the magic and version, then these fields at fixed offsets. The optional
// 4-byte peak level (read and discarded) and seek entry count follow it in that order, as the
// flags say.
ApeError ApeHeaderReader::ReadLegacy(ApeStreamRecord* r) {
    const int64_t size = r->apeTotalBytes;
    uint8_t h[32];
    if (stream_->Seek(r->junkHeaderBytes, ApeSeekOrigin::Begin) != ApeError::Success || !ReadExactly(h, sizeof h))
        return ApeError::Undefined;
    r->compressionLevel = ApeGetLe16(h + 6);
    r->formatFlags = ApeGetLe16(h + 8);
    r->channels = ApeGetLe16(h + 10);
    r->sampleRate = static_cast<int32_t>(std::min<uint32_t>(ApeGetLe32(h + 12), 0x7FFFFFFF));
    const uint32_t storedHeaderBytes = ApeGetLe32(h + 16);
    r->wavTerminatingBytes = ApeGetLe32(h + 20);
    r->totalFrames = ApeGetLe32(h + 24);
    r->finalFrameBlocks = ApeGetLe32(h + 28);
    // Unlike the current layout, a file with no frames is rejected here.
    if (r->totalFrames == 0) return ApeError::Undefined;

    if (r->formatFlags & kApeFlagPeakLevel) {
        uint8_t peak[4];
        if (!ReadExactly(peak, 4)) return ApeError::Undefined;
    }
    // Without the seek-elements flag there is one seek entry per frame.
    r->seekEntryCount = r->totalFrames;
    if (r->formatFlags & kApeFlagSeekElements) {
        uint8_t count[4];
        if (!ReadExactly(count, 4)) return ApeError::Undefined;
        r->seekEntryCount = ApeGetLe32(count);
    }
    // The 8-bit flag wins when both size flags are set; neither set means 16 bits.
    r->bitsPerSample = (r->formatFlags & kApeFlag8Bit) ? 8 : ((r->formatFlags & kApeFlag24Bit) ? 24 : 16);
    const int32_t v = r->fileVersion;
    // This layout does not store frame size, so it is chosen from version and level: 3950 gives
    // 294912, 3850 at level 4000 gives 73728, and 3850 at level 2000 gives 9216.
    if (v >= 3950)
        r->blocksPerFrame = 294912;
    else if (v >= 3900 || (v >= 3800 && r->compressionLevel == 4000))
        r->blocksPerFrame = 73728;
    else
        r->blocksPerFrame = 9216;
    r->wavHeaderBytes = storedHeaderBytes;
    if (!ValidFormat(*r)) return ApeError::Undefined;
    // The tables must fit in what is left of the file before anything is allocated.
    const int64_t left = size - stream_->Position();
    const int64_t headerData = (r->formatFlags & kApeFlagCreateWavHeader) ? 0 : int64_t{storedHeaderBytes};
    // Up to version 3800 each entry takes 5 bytes: 4 in the byte table and 1 in the bit table.
    const int64_t tables = r->seekEntryCount * (v <= 3800 ? 5 : 4);
    if (headerData + tables + r->wavTerminatingBytes > left) return ApeError::Undefined;
    DeriveFields(r);

    // In this layout the WAV header comes before the seek table, so it has to be read first.
    if (headerData > 0) {
        r->wavHeaderData.resize(static_cast<size_t>(headerData));
        if (!ReadExactly(r->wavHeaderData.data(), r->wavHeaderData.size())) return ApeError::Undefined;
    }
    std::vector<uint8_t> raw(static_cast<size_t>(r->seekEntryCount) * 4);
    if (!ReadExactly(raw.data(), raw.size())) return ApeError::Undefined;
    r->seekByteTable.resize(static_cast<size_t>(r->seekEntryCount));
    for (size_t i = 0; i < r->seekByteTable.size(); ++i) r->seekByteTable[i] = ApeGetLe32(&raw[4 * i]);
    // The bit table follows the byte table directly.
    if (v <= 3800) {
        r->seekBitTable.resize(static_cast<size_t>(r->seekEntryCount));
        if (!ReadExactly(r->seekBitTable.data(), r->seekBitTable.size())) return ApeError::Undefined;
    }
    return ApeError::Success;
}

// If the file cannot be opened, stream_ stays empty and analyzed_ stays false, so QueryInfo
// returns -1 for this object.
ApeStreamInfo::ApeStreamInfo(ApeError* error, const std::wstring& path, std::unique_ptr<IApeTagSet> tags) {
    auto file = std::make_unique<ApeFileStream>();
    if (file->Open(path, false) != ApeError::Success) {
        if (error) *error = ApeError::BadInputFile;
        return;
    }
    stream_ = std::move(file);
    Open(error, std::move(tags), true);
}

// A null stream is taken as given; Open then reports BadInputFile.
ApeStreamInfo::ApeStreamInfo(ApeError* error, std::unique_ptr<IApeStream> stream, std::unique_ptr<IApeTagSet> tags)
    : stream_(std::move(stream)) {
    Open(error, std::move(tags), true);
}

ApeStreamInfo::~ApeStreamInfo() {
    Close();
}

// On failure everything is closed, and the tag set passed in is dropped along with the parameter.
// On success the own tag set is built before ClampTerminatingBytes, because that function
// subtracts TagBytes.
void ApeStreamInfo::Open(ApeError* error, std::unique_ptr<IApeTagSet> tags, bool analyseTags) {
    ApeError result = ApeError::BadInputFile;
    if (stream_) {
        ApeHeaderReader reader(stream_.get());
        if (reader.Analyze(&record_) == ApeError::Success) {
            analyzed_ = true;
            result = ApeError::Success;
        }
    }
    if (result != ApeError::Success) {
        Close();
        if (error) *error = result;
        return;
    }
    // The file's own tags always say where its audio data ends; a tag set handed in (an
    // image link's) only answers for the track's metadata.
    ownTags_ = std::make_unique<ApeTagSet>(stream_.get(), analyseTags);
    tags_ = std::move(tags);
    ClampTerminatingBytes();
    if (error) *error = ApeError::Success;
}

// ownTags_ was built on the raw stream pointer, so it is released before the stream it reads.
void ApeStreamInfo::Close() {
    tags_.reset();
    ownTags_.reset();
    stream_.reset();
    record_ = ApeStreamRecord{};
    analyzed_ = false;
}

IApeTagSet* ApeStreamInfo::TagSet() const {
    return tags_ ? tags_.get() : ownTags_.get();
}

// Zero when the object is closed or failed to open, since no own tag set exists then.
int64_t ApeStreamInfo::TagBytes() const {
    return ownTags_ ? ownTags_->TagBytes() : 0;
}

// Only for the descriptor layout. Worked example: a 10000-byte file with 128 tag bytes, sections
// of 52, 24, 40 and 44 bytes and 9700 frame bytes leaves 12 bytes available. A stored 20
// terminating bytes is then cut to 12.
void ApeStreamInfo::ClampTerminatingBytes() {
    if (record_.descriptor.size() != ApeDescriptor::kSize) return;
    ApeDescriptor d = ApeDescriptor::Parse(record_.descriptor.data());
    const int64_t size = record_.apeTotalBytes;
    if (d.terminatingBytes == 0 || size <= 0) return;
    const int64_t available = size - TagBytes() - d.descriptorBytes - d.headerBytes - d.seekTableBytes -
                              d.wavHeaderBytes - d.frameDataBytes;
    if (available < record_.wavTerminatingBytes) {
        // The hashed bytes no longer match the stored signature, so Md5Matches returns no answer.
        record_.md5Invalid = true;
        record_.wavTerminatingBytes = std::max<int64_t>(available, 0);
        // The kept descriptor is rewritten, so every later Parse sees the clamped size.
        d.terminatingBytes = static_cast<uint32_t>(record_.wavTerminatingBytes);
        const auto bytes = d.Serialise();
        std::copy(bytes.begin(), bytes.end(), record_.descriptor.begin());
        record_.wavTotalBytes = record_.wavHeaderBytes + record_.wavDataBytes + record_.wavTerminatingBytes;
    }
}

// The signature covers the WAV header, frames and terminating data, then the header and seek
// table. Returns no answer before analysis, after clamping, for the old layout, for an all-zero
// signature, or when those bytes would run past the file.
std::optional<bool> ApeStreamInfo::Md5Matches() {
    const ApeStreamRecord& r = record_;
    if (!analyzed_ || r.md5Invalid || r.descriptor.size() != ApeDescriptor::kSize) return std::nullopt;
    const ApeDescriptor d = ApeDescriptor::Parse(r.descriptor.data());
    // A file whose encoder did not finish it holds no signature.
    if (std::all_of(d.md5.begin(), d.md5.end(), [](uint8_t b) { return b == 0; })) return std::nullopt;
    const int64_t headerAt = r.junkHeaderBytes + d.descriptorBytes;
    const int64_t tableAt = headerAt + d.headerBytes;
    const int64_t dataAt = tableAt + d.seekTableBytes;
    // The frame data size is 64-bit, split into high and low 32-bit halves in the descriptor.
    const int64_t dataBytes = int64_t{d.wavHeaderBytes} +
                              ((int64_t{d.frameDataBytesHigh} << 32) | d.frameDataBytes) +
                              r.wavTerminatingBytes;
    if (dataAt + dataBytes > r.apeTotalBytes) return std::nullopt;
    // The encoder's order: the WAV header, the frames and the WAV terminating data as they lie in
    // the file, then the header and the seek table.
    Md5State md5;
    // The buffer fits the largest of the three reads, capped at 1 MiB. Because ApeHeader::kSize is
    // in the max it is at least 24 bytes, so each loop pass in feed moves forward. Example: 5 MiB
    // of data is hashed in five reads of 1 MiB.
    std::vector<uint8_t> piece(static_cast<size_t>(std::min<int64_t>(
        std::max({dataBytes, int64_t{d.seekTableBytes}, int64_t{ApeHeader::kSize}}), 1 << 20)));
    const int64_t saved = stream_->Position();
    const auto feed = [&](int64_t at, int64_t bytes) {
        if (stream_->Seek(at, ApeSeekOrigin::Begin) != ApeError::Success) return false;
        while (bytes > 0) {
            const size_t want =
                static_cast<size_t>(std::min<int64_t>(bytes, static_cast<int64_t>(piece.size())));
            size_t got = 0;
            if (stream_->Read(piece.data(), want, &got) != ApeError::Success || got != want) return false;
            md5.Update(piece.data(), got);
            bytes -= static_cast<int64_t>(got);
        }
        return true;
    };
    const bool read =
        feed(dataAt, dataBytes) && feed(headerAt, ApeHeader::kSize) && feed(tableAt, d.seekTableBytes);
    // The caller's position is restored whether or not every read succeeded.
    stream_->Seek(saved, ApeSeekOrigin::Begin);
    if (!read) return std::nullopt;
    return md5.Final() == d.md5;
}

ApeWaveFormat ApeStreamInfo::WaveFormat() const {
    ApeWaveFormat f;
    FillPcmWaveFormat(&f, record_.sampleRate, record_.bitsPerSample, record_.channels);
    return f;
}

// Seek entries count from the magic, so the junk header bytes are added to give a file offset.
// Frames out of range give 0.
int64_t ApeStreamInfo::SeekByte(int64_t frame) const {
    if (frame < 0 || frame >= record_.totalFrames) return 0;
    return int64_t{record_.seekByteTable[static_cast<size_t>(frame)]} + record_.junkHeaderBytes;
}

// The last frame runs up to the terminating data, which sits just before the own tags: a
// 10000-byte file with 12 terminating bytes, 128 tag bytes and a last frame at 9000 gives 860
// bytes.
int64_t ApeStreamInfo::FrameBytes(int64_t frame) const {
    if (frame < 0 || frame >= record_.totalFrames) return -1;
    if (frame == record_.totalFrames - 1)
        return record_.apeTotalBytes - record_.wavTerminatingBytes - TagBytes() - SeekByte(frame);
    return SeekByte(frame + 1) - SeekByte(frame);
}

// Gives -1 for every id until analysis has succeeded.
int64_t ApeStreamInfo::QueryInfo(ApeInfoId id, int64_t value, void* buffer) {
    if (!analyzed_) return -1;
    const ApeStreamRecord& r = record_;
    switch (id) {
        case ApeInfoId::FileVersion: return r.fileVersion;
        case ApeInfoId::CompressionLevel: return r.compressionLevel;
        case ApeInfoId::FormatFlags: return r.formatFlags;
        case ApeInfoId::SampleRate: return r.sampleRate;
        case ApeInfoId::BitsPerSample: return r.bitsPerSample;
        case ApeInfoId::BytesPerSample: return r.bytesPerSample;
        case ApeInfoId::Channels: return r.channels;
        case ApeInfoId::BlockAlign: return r.blockAlign;
        case ApeInfoId::BlocksPerFrame: return r.blocksPerFrame;
        case ApeInfoId::FinalFrameBlocks: return r.finalFrameBlocks;
        case ApeInfoId::TotalFrames: return r.totalFrames;
        case ApeInfoId::WavHeaderBytes: return r.wavHeaderBytes;
        case ApeInfoId::WavTerminatingBytes: return r.wavTerminatingBytes;
        case ApeInfoId::WavDataBytes: return r.wavDataBytes;
        case ApeInfoId::WavTotalBytes: return r.wavTotalBytes;
        case ApeInfoId::ApeTotalBytes: return r.apeTotalBytes;
        case ApeInfoId::TotalBlocks: return r.totalBlocks;
        case ApeInfoId::LengthMs: return r.lengthMs;
        case ApeInfoId::AverageBitrate: return r.averageBitrate;
        case ApeInfoId::DecompressedBitrate: return r.decompressedBitrate;
        // Worked example: a 1000-byte frame of 73728 blocks at 44100 Hz lasts 1671 ms and gives
        // 8000 / 1671 = 4. A frame shorter than 1 ms gives 0.
        case ApeInfoId::FrameBitrate: {
            const int64_t bytes = FrameBytes(value);
            const int64_t blocks = QueryInfo(ApeInfoId::FrameBlocks, value);
            if (bytes < 1 || blocks < 1 || r.sampleRate < 1) return 0;
            const int64_t ms = blocks * 1000 / r.sampleRate;
            return ms == 0 ? 0 : bytes * 8 / ms;
        }
        // Only files up to version 3800 have a bit table; other files and out-of-range frames give
        // 0.
        case ApeInfoId::SeekBit:
            if (r.fileVersion > 3800 || value < 0 || value >= r.totalFrames ||
                value >= static_cast<int64_t>(r.seekBitTable.size()))
                return 0;
            return r.seekBitTable[static_cast<size_t>(value)];
        case ApeInfoId::SeekByte: return SeekByte(value);
        case ApeInfoId::FrameBytes: return FrameBytes(value);
        // A damaged last frame counts as holding no blocks, matching totalBlocks.
        case ApeInfoId::FrameBlocks:
            if (value < 0 || value >= r.totalFrames) return -1;
            if (value < r.totalFrames - 1) return r.blocksPerFrame;
            return r.finalFrameDamaged ? 0 : r.finalFrameBlocks;
        // `value` is the buffer's size and must hold the whole header. A stored header is copied;
        // otherwise one is built from the record. Success returns 0, not a byte count.
        case ApeInfoId::WavHeaderData: {
            auto* out = static_cast<uint8_t*>(buffer);
            if (!out) return -1;
            if (!(r.formatFlags & kApeFlagCreateWavHeader)) {
                if (value < static_cast<int64_t>(r.wavHeaderData.size())) return -1;
                std::copy(r.wavHeaderData.begin(), r.wavHeaderData.end(), out);
                return 0;
            }
            if (value < static_cast<int64_t>(kApeWavHeaderBytes)) return -1;
            return FillPcmWaveHeader(out, r.wavDataBytes, WaveFormat(), r.wavTerminatingBytes) == ApeError::Success
                       ? 0
                       : -1;
        }
        // The terminating data is read back from the end of the file, just before the own tags:
        // with 128 tag bytes and 12 terminating bytes the read starts 140 bytes before the end.
        // With no terminating data it returns 0 without touching the buffer.
        case ApeInfoId::WavTerminatingData: {
            if (value < r.wavTerminatingBytes || (!buffer && r.wavTerminatingBytes > 0)) return -1;
            if (r.wavTerminatingBytes == 0) return 0;
            const int64_t saved = stream_->Position();
            size_t got = 0;
            const bool ok =
                stream_->Seek(-(TagBytes() + r.wavTerminatingBytes), ApeSeekOrigin::End) == ApeError::Success &&
                stream_->Read(buffer, static_cast<size_t>(r.wavTerminatingBytes), &got) == ApeError::Success &&
                got == static_cast<size_t>(r.wavTerminatingBytes);
            // The caller's position is restored whatever the read did.
            stream_->Seek(saved, ApeSeekOrigin::Begin);
            return ok ? 0 : -1;
        }
        case ApeInfoId::WaveFormat:
            if (!buffer) return -1;
            *static_cast<ApeWaveFormat*>(buffer) = WaveFormat();
            return 0;
        default: return -1;
    }
}
