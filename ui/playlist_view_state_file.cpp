/*
 * Writes and reads the stored view state in a fixed binary layout. A header holds the signature
 * text's length and text, the archive version, four type-size bytes and the integer 1. Then come
 * an array of per-slot scroll offsets and an array of slots, each slot holding a count of selected
 * rows, the rows themselves and the focused row. Every Reader access is bounded by the bytes left.
 * Parsing goes into a copy, so the caller's data is either replaced by a full successful read or
 * reset to defaults.
 */
#include "ui/playlist_view_state_file.h"

#include <algorithm>

#include "providers/byte_order.h"

namespace {

constexpr std::string_view kSignature = "serialization::archive";
constexpr uint16_t kArchiveVersion = 13;
constexpr uint8_t kTypeSizes[4] = {4, 4, 4, 8};  // int, long, float, double

void PutU32(std::string& out, uint32_t v) {
    uint8_t b[4];
    Put32(b, v);
    out.append(reinterpret_cast<const char*>(b), 4);
}

void PutI32(std::string& out, int32_t v) {
    PutU32(out, static_cast<uint32_t>(v));
}

// Tracking off, class version 0.
void PutClassInfo(std::string& out) {
    // These five bytes, a zero byte and then a 32-bit zero, are exactly what Reader::ClassInfo
    // accepts.
    out.push_back('\0');
    PutU32(out, 0);
}

class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    // pos_ never passes the end, because Bytes advances only after checking that n bytes remain.
    size_t Left() const { return bytes_.size() - pos_; }
    bool Bytes(size_t n, std::string_view& out) {
        if (Left() < n) return false;
        out = bytes_.substr(pos_, n);
        pos_ += n;
        return true;
    }
    bool U8(uint8_t& v) {
        std::string_view b;
        if (!Bytes(1, b)) return false;
        v = static_cast<uint8_t>(b[0]);
        return true;
    }
    bool U16(uint16_t& v) {
        std::string_view b;
        if (!Bytes(2, b)) return false;
        v = Get16(reinterpret_cast<const uint8_t*>(b.data()));
        return true;
    }
    bool U32(uint32_t& v) {
        std::string_view b;
        if (!Bytes(4, b)) return false;
        v = Get32(reinterpret_cast<const uint8_t*>(b.data()));
        return true;
    }
    bool I32(int32_t& v) {
        uint32_t u = 0;
        if (!U32(u)) return false;
        v = static_cast<int32_t>(u);
        return true;
    }
    // Tracking off and a class version this program knows (0).
    bool ClassInfo() {
        uint8_t tracking = 1;
        uint32_t version = 1;
        return U8(tracking) && U32(version) && tracking == 0 && version == 0;
    }
    // An array's class information and element count, at most the views there are.
    bool ArrayHead(uint32_t& count) { return ClassInfo() && U32(count) && count <= kPlaylistViewSlots; }

private:
    std::string_view bytes_;
    size_t pos_ = 0;
};

bool ReadHeader(Reader& in) {
    uint32_t length = 0;
    std::string_view signature, sizes;
    uint16_t version = 0;
    int32_t one = 0;
    // The length field must equal the signature's length exactly, before the text itself is
    // compared.
    if (!in.U32(length) || length != kSignature.size()) return false;
    if (!in.Bytes(kSignature.size(), signature) || signature != kSignature) return false;
    // Older archive versions of this layout read the same; a newer one is not ours to guess.
    if (!in.U16(version) || version == 0 || version > kArchiveVersion) return false;
    if (!in.Bytes(4, sizes)) return false;
    for (size_t i = 0; i < 4; ++i)
        if (static_cast<uint8_t>(sizes[i]) != kTypeSizes[i]) return false;
    return in.I32(one) && one == 1;
}

bool ReadSlot(Reader& in, KoPlaylistViewSlot& slot) {
    uint32_t count = 0;
    if (!in.U32(count)) return false;
    // The rows and the focused row must be there: the count cannot claim more than the file holds.
    if (count > in.Left() / 4 || in.Left() / 4 - count < 1) return false;
    slot.selected.clear();
    slot.selected.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        int32_t row = 0;
        in.I32(row);
        // A single negative row rejects the whole file, not just the row.
        if (row < 0) return false;
        slot.selected.push_back(row);
    }
    // The view reads the rows in ascending order, each once.
    std::sort(slot.selected.begin(), slot.selected.end());
    slot.selected.erase(std::unique(slot.selected.begin(), slot.selected.end()), slot.selected.end());
    in.I32(slot.focused);
    // -1 means no focus; any value below it rejects the file.
    return slot.focused >= -1;
}

bool Read(std::string_view bytes, KoPlaylistViewStateData& data) {
    Reader in(bytes);
    if (!ReadHeader(in)) return false;
    uint32_t count = 0;
    if (!in.ArrayHead(count)) return false;
    // A file with fewer slots than kPlaylistViewSlots leaves the later entries holding whatever
    // the copy passed in by ParsePlaylistViewState already had.
    for (uint32_t i = 0; i < count; ++i)
        if (!in.I32(data.scroll[i])) return false;
    if (!in.ArrayHead(count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        // Class information comes only before the first slot, matching what
        // SerializePlaylistViewState writes.
        if (i == 0 && !in.ClassInfo()) return false;
        if (!ReadSlot(in, data.views[i])) return false;
    }
    return true;
}

}  // namespace

std::string SerializePlaylistViewState(const KoPlaylistViewStateData& data) {
    std::string out;
    out.reserve(1247);
    PutU32(out, static_cast<uint32_t>(kSignature.size()));
    out.append(kSignature);
    // The version is written by hand as two bytes, low byte first.
    out.push_back(static_cast<char>(kArchiveVersion & 0xFF));
    out.push_back(static_cast<char>(kArchiveVersion >> 8));
    for (uint8_t size : kTypeSizes) out.push_back(static_cast<char>(size));
    PutI32(out, 1);

    PutClassInfo(out);
    // The count written is always kPlaylistViewSlots, so a written file holds every slot's scroll
    // offset and view.
    PutU32(out, kPlaylistViewSlots);
    for (int32_t offset : data.scroll) PutI32(out, offset);

    PutClassInfo(out);
    PutU32(out, kPlaylistViewSlots);
    for (size_t i = 0; i < data.views.size(); ++i) {
        if (i == 0) PutClassInfo(out);
        const KoPlaylistViewSlot& slot = data.views[i];
        PutU32(out, static_cast<uint32_t>(slot.selected.size()));
        for (int32_t row : slot.selected) PutI32(out, row);
        PutI32(out, slot.focused);
    }
    return out;
}

bool ParsePlaylistViewState(std::string_view bytes, KoPlaylistViewStateData& data) {
    // Reading into a copy means a file that fails partway never leaves half-read values in the
    // caller's data.
    KoPlaylistViewStateData read = data;
    if (!Read(bytes, read)) {
        data = KoPlaylistViewStateData{};
        return false;
    }
    data = std::move(read);
    return true;
}
