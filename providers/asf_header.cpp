/*
 * Reads and rewrites the metadata in the Header Object at the start of an ASF file.
 * ReadHeaderObject loads that object whole; ParseAsfHeader walks its children, and the objects
 * nested in the Header Extension, with the bounds-checked Cursor, collecting attributes from the
 * two description objects and the two metadata objects, while ParseAsfFileProperties reads the
 * duration fields. For writing, RebuildAsfHeader decodes the two description objects, applies the
 * new strings, re-encodes them, updates the object count and the file size stated in File
 * Properties, and WriteAsfStringAttributes puts the result where the old header was.
 */
#include "providers/asf_header.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/fs.h"
#include "platform/text.h"
#include "providers/binary_file.h"
#include "providers/byte_order.h"

namespace {

using Guid = uint8_t[16];

// GUIDs in their on-disk byte order.
constexpr Guid kHeaderObject = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kContentDescription = {0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                      0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kExtendedContentDescription = {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                                              0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};
constexpr Guid kHeaderExtension = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                   0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kMetadata = {0xEA, 0xCB, 0xF8, 0xC5, 0xAF, 0x5B, 0x77, 0x48,
                            0x84, 0x67, 0xAA, 0x8C, 0x44, 0xFA, 0x4C, 0xCA};
constexpr Guid kMetadataLibrary = {0x94, 0x1C, 0x23, 0x44, 0x98, 0x94, 0xD1, 0x49,
                                   0xA1, 0x41, 0x1D, 0x13, 0x4E, 0x45, 0x70, 0x54};

constexpr Guid kFileProperties = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                  0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};

constexpr size_t kObjectHeader = 24;  // GUID + 64-bit size

// A bounds-checked reader over one object's bytes.
class Cursor {
public:
    Cursor(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    // Compares with the bytes left rather than adding to at_, so a huge k cannot wrap; at_ never
    // passes n_, so n_ - at_ cannot wrap either.
    bool Has(size_t k) const { return k <= n_ - at_; }
    bool U16(uint16_t& v) {
        if (!Has(2)) return false;
        v = Get16(p_ + at_);
        at_ += 2;
        return true;
    }
    bool U32(uint32_t& v) {
        if (!Has(4)) return false;
        v = Get32(p_ + at_);
        at_ += 4;
        return true;
    }
    bool U64(uint64_t& v) {
        uint32_t lo, hi;
        // Checks all 8 bytes first so a short read consumes nothing; the first 32-bit word is the
        // low half.
        if (!Has(8) || !U32(lo) || !U32(hi)) return false;
        v = (uint64_t{hi} << 32) | lo;
        return true;
    }
    bool Bytes(size_t k, const uint8_t*& out) {
        if (!Has(k)) return false;
        out = p_ + at_;
        at_ += k;
        return true;
    }
    bool Skip(size_t k) {
        const uint8_t* ignored;
        return Bytes(k, ignored);
    }

private:
    const uint8_t* p_;
    size_t n_;
    size_t at_ = 0;
};

std::wstring Utf16Text(const uint8_t* p, size_t bytes) {
    std::u16string units;
    // Reads whole 16-bit units only, so an odd last byte is dropped (5 bytes give two units), and
    // stops at the first zero unit.
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        const auto u = static_cast<char16_t>(Get16(p + i));
        if (u == 0) break;
        units.push_back(u);
    }
    return platform::Utf16ToWide(units);
}

uint16_t TypeFromDisk(uint16_t disk) {
    switch (disk) {
        case 0:
            return kAsfTypeString;
        case 1:
            return kAsfTypeBinary;
        case 2:
            return kAsfTypeBool;
        case 3:
            return kAsfTypeDword;
        case 4:
            return kAsfTypeQword;
        case 5:
            return kAsfTypeWord;
        case 6:
            return kAsfTypeGuid;
        default:
            return 0xFFFF;
    }
}

void Add(std::vector<AsfAttribute>& out, std::wstring name, uint16_t diskType, const uint8_t* value,
         size_t n) {
    const uint16_t type = TypeFromDisk(diskType);
    // An empty name, such as a zero name length gives, is dropped too, as is any disk type above
    // 6.
    if (name.empty() || type == 0xFFFF) return;
    AsfAttribute a;
    a.name = std::move(name);
    a.type = type;
    a.value.assign(value, value + n);
    out.push_back(std::move(a));
}

void ParseContentDescription(Cursor c, std::vector<AsfAttribute>& out) {
    static const wchar_t* const kNames[5] = {L"Title", L"Author", L"Copyright", L"Description", L"Rating"};
    uint16_t lengths[5];
    for (auto& l : lengths) {
        if (!c.U16(l)) return;
    }
    for (int i = 0; i < 5; ++i) {
        const uint8_t* p;
        // A text that runs past the object ends the parse, keeping the texts already added; an
        // empty one is skipped, and each is added with disk type 0, a string.
        if (!c.Bytes(lengths[i], p)) return;
        if (lengths[i] > 0) Add(out, kNames[i], 0, p, lengths[i]);
    }
}

void ParseExtendedContentDescription(Cursor c, std::vector<AsfAttribute>& out) {
    uint16_t count;
    if (!c.U16(count)) return;
    for (uint16_t i = 0; i < count; ++i) {
        uint16_t nameLength, type, valueLength;
        const uint8_t *name, *value;
        // One entry that does not fit ends the walk; the entries before it stay in `out`.
        if (!c.U16(nameLength) || !c.Bytes(nameLength, name) || !c.U16(type) || !c.U16(valueLength) ||
            !c.Bytes(valueLength, value))
            return;
        // On disk a BOOL takes 4 bytes here and 2 in the Metadata objects; WORD everywhere 2.
        Add(out, Utf16Text(name, nameLength), type, value, valueLength);
    }
}

void ParseMetadata(Cursor c, std::vector<AsfAttribute>& out) {
    uint16_t count;
    if (!c.U16(count)) return;
    for (uint16_t i = 0; i < count; ++i) {
        uint16_t language, stream, nameLength, type;
        uint32_t dataLength;
        const uint8_t *name, *value;
        if (!c.U16(language) || !c.U16(stream) || !c.U16(nameLength) || !c.U16(type) || !c.U32(dataLength) ||
            !c.Bytes(nameLength, name) || !c.Bytes(dataLength, value))
            return;
        // Only stream number 0 is kept; the language index is read and ignored.
        if (stream == 0) Add(out, Utf16Text(name, nameLength), type, value, dataLength);
    }
}

// The attributes of a header by the object that holds them. A name with several values keeps its
// first in the Content Description or Extended Content Description object and the others in the
// Metadata Library (as taggers write it), and the Header Extension may come first in the file:
// the values are taken in the objects' order below, whatever their order in the file.
struct FoundAttributes {
    std::vector<AsfAttribute> described;  // Content Description, Extended Content Description
    std::vector<AsfAttribute> metadata;
    std::vector<AsfAttribute> library;
};

// Walks a list of objects; `inner` is true inside the Header Extension.
void ParseObjects(const uint8_t* p, size_t n, bool inner, FoundAttributes& out) {
    size_t at = 0;
    // at never passes n, because each object's size is checked against n - at, so this subtraction
    // cannot wrap.
    while (n - at >= kObjectHeader) {
        Cursor head(p + at, kObjectHeader);
        const uint8_t* guid;
        uint64_t size;
        head.Bytes(16, guid);
        head.U64(size);
        // A size below the 24 header bytes (such as 0, which would never advance) or beyond the
        // list ends the walk; objects already parsed stay.
        if (size < kObjectHeader || size > n - at) return;
        // Each body gets its own Cursor, so a child parser cannot read into the next object.
        Cursor body(p + at + kObjectHeader, static_cast<size_t>(size) - kObjectHeader);
        if (!inner && std::memcmp(guid, kContentDescription, 16) == 0) {
            ParseContentDescription(body, out.described);
        } else if (!inner && std::memcmp(guid, kExtendedContentDescription, 16) == 0) {
            ParseExtendedContentDescription(body, out.described);
        } else if (!inner && std::memcmp(guid, kHeaderExtension, 16) == 0) {
            uint32_t dataSize;
            const uint8_t* data;
            // Skips the 18 bytes ahead of the 32-bit size of the nested list, which must fit in
            // the body.
            if (body.Skip(16 + 2) && body.U32(dataSize) && body.Bytes(dataSize, data)) {
                // The nested walk has `inner` true, so a Header Extension inside it is not
                // descended into and only the Metadata and Metadata Library objects are read
                // there.
                ParseObjects(data, dataSize, true, out);
            }
        } else if (inner && std::memcmp(guid, kMetadata, 16) == 0) {
            ParseMetadata(body, out.metadata);
        } else if (inner && std::memcmp(guid, kMetadataLibrary, 16) == 0) {
            ParseMetadata(body, out.library);
        }
        at += static_cast<size_t>(size);
    }
}

}  // namespace

bool ParseAsfHeader(const uint8_t* data, size_t size, std::vector<AsfAttribute>& attributes) {
    // 24 header bytes, a 32-bit object count and two reserved bytes: 30 bytes before the first
    // child. The count is not used; the walk ends by bytes.
    constexpr size_t kHeaderFields = kObjectHeader + 4 + 2;
    if (!data || size < kHeaderFields || std::memcmp(data, kHeaderObject, 16) != 0) return false;
    Cursor head(data + 16, 8);
    uint64_t objectSize;
    head.U64(objectSize);
    // The stated size may be smaller than the buffer but not larger; the walk covers only the
    // object's own bytes.
    if (objectSize < kHeaderFields || objectSize > size) return false;
    FoundAttributes found;
    ParseObjects(data + kHeaderFields, static_cast<size_t>(objectSize) - kHeaderFields, false, found);
    // Appends to `attributes` without clearing it, in the order described, metadata, library; a
    // header holding none of these objects still returns true.
    for (auto* part : {&found.described, &found.metadata, &found.library})
        std::move(part->begin(), part->end(), std::back_inserter(attributes));
    return true;
}

namespace {

// The whole Header Object at the start of the file, and the file's size; false when the
// file cannot be read or does not start with a Header Object that fits in it.
bool ReadHeaderObject(const std::wstring& path, std::vector<uint8_t>& bytes, uint64_t& fileSize) {
    KoBinaryFile file;
    if (!file.OpenRead(path)) return false;
    uint8_t head[kObjectHeader];
    if (!file.ReadExactAt(0, head, sizeof(head)) || std::memcmp(head, kHeaderObject, 16) != 0) return false;
    const uint64_t objectSize = Get64(head + 16);
    const int64_t size = file.Size();
    // A negative Size() is rejected, and kAsfMaxHeaderBytes caps the buffer before it is resized
    // to the stated size.
    if (objectSize < sizeof(head) || size < 0 || objectSize > static_cast<uint64_t>(size) ||
        objectSize > kAsfMaxHeaderBytes)
        return false;
    bytes.resize(static_cast<size_t>(objectSize));
    fileSize = static_cast<uint64_t>(size);
    // Read again from offset 0, so `bytes` starts with the GUID and size checked above.
    return file.ReadExactAt(0, bytes.data(), bytes.size());
}

}  // namespace

bool ReadAsfAttributes(const std::wstring& path, std::vector<AsfAttribute>& attributes) {
    std::vector<uint8_t> bytes;
    uint64_t fileSize = 0;
    return ReadHeaderObject(path, bytes, fileSize) && ParseAsfHeader(bytes.data(), bytes.size(), attributes);
}

bool ParseAsfFileProperties(const uint8_t* data, size_t size, AsfFileProperties& properties) {
    constexpr size_t kHeaderFields = kObjectHeader + 4 + 2;
    if (!data || size < kHeaderFields || std::memcmp(data, kHeaderObject, 16) != 0) return false;
    const uint64_t objectSize = Get64(data + 16);
    if (objectSize < kHeaderFields || objectSize > size) return false;
    const uint8_t* p = data + kHeaderFields;
    const size_t n = static_cast<size_t>(objectSize) - kHeaderFields;
    // Unlike ParseAsfHeader, a child with a bad size fails the whole call; the loop condition
    // keeps the 64-bit size read inside the header.
    for (size_t at = 0; n - at >= kObjectHeader;) {
        const uint64_t size = Get64(p + at + 16);
        if (size < kObjectHeader || size > n - at) return false;
        // File ID, file size, creation date, data packets, play and send duration,
        // preroll, flags.
        if (std::memcmp(p + at, kFileProperties, 16) == 0 && size >= kObjectHeader + 16 + 6 * 8 + 4) {
            const uint8_t* body = p + at + kObjectHeader + 16;
            properties.dataPackets = Get64(body + 16);
            properties.playDuration = Get64(body + 24);
            properties.preroll = Get64(body + 40);
            properties.broadcast = (body[48] & 1) != 0;
            return true;
        }
        at += static_cast<size_t>(size);
    }
    return false;
}

bool ReadAsfFileProperties(const std::wstring& path, AsfFileProperties& properties) {
    std::vector<uint8_t> bytes;
    uint64_t fileSize = 0;
    return ReadHeaderObject(path, bytes, fileSize) &&
           ParseAsfFileProperties(bytes.data(), bytes.size(), properties);
}

double AsfStatedSeconds(const AsfFileProperties& properties) {
    if (properties.broadcast || properties.playDuration == 0) return -1;
    // Play duration is divided by 1e7 and preroll by 1e3: 2,000,000,000 and 3000 give 200 - 3 =
    // 197 seconds. A result of 0 or less, a broadcast or a zero duration gives -1.
    const double seconds =
        static_cast<double>(properties.playDuration) / 1e7 - static_cast<double>(properties.preroll) / 1e3;
    return seconds > 0 ? seconds : -1;
}

std::wstring AsfAttributeText(const AsfAttribute& attribute) {
    // Decodes the stored bytes as UTF-16 up to the first zero unit, whatever the attribute's type.
    return Utf16Text(attribute.value.data(), attribute.value.size());
}

bool ParseAsfPicture(const KoByteString& value, AsfPicture& picture) {
    Cursor c(value.data(), value.size());
    const uint8_t* type;
    uint32_t length;
    // A type byte, a 32-bit data length, the two texts (skipped, not kept), then `length` bytes of
    // data.
    if (!c.Bytes(1, type) || !c.U32(length)) return false;
    // Two UTF-16 texts, each ending with a zero unit.
    for (int text = 0; text < 2; ++text) {
        for (;;) {
            uint16_t unit;
            if (!c.U16(unit)) return false;
            if (unit == 0) break;
        }
    }
    const uint8_t* data;
    // Data shorter than the stated length fails; bytes after it are ignored, and `picture` is
    // written only once every field fits.
    if (!c.Bytes(length, data)) return false;
    picture.type = *type;
    picture.data.assign(data, data + length);
    return true;
}

// ---- Writing string attributes ------------------------------------------------------

namespace {

// The five texts of a Content Description object, in their order.
constexpr const wchar_t* kContentFields[] = {L"Title", L"Author", L"Copyright", L"Description", L"Rating"};

// A text as stored: UTF-16LE with its terminating zero unit.
std::string Utf16Bytes(const std::wstring& text) {
    return platform::Encode(text, platform::Encoding::kUtf16Le) + std::string(2, '\0');
}

void Append16(std::string& out, uint32_t v) {
    uint8_t b[2];
    Put16(b, v);
    // Callers check that their values fit in 16 bits before calling.
    out.append(reinterpret_cast<const char*>(b), 2);
}

void Append64(std::string& out, uint64_t v) {
    uint8_t b[8];
    Put64(b, v);
    out.append(reinterpret_cast<const char*>(b), 8);
}

std::string ObjectBytes(const Guid& guid, const std::string& body) {
    std::string out(reinterpret_cast<const char*>(guid), 16);
    // The stated size counts the 24 header bytes: a 10-byte body gives 34.
    Append64(out, kObjectHeader + body.size());
    return out + body;
}

// Keeping each entry's exact bytes lets entries that are not replaced be written back unchanged.
struct ExtendedEntry {
    std::wstring name;
    std::string raw;  // the whole entry as stored: name length, name, type, value length, value
};

}  // namespace

bool RebuildAsfHeader(const uint8_t* header, size_t size, uint64_t fileSize,
                      const std::vector<std::pair<std::wstring, std::wstring>>& strings, std::string& out) {
    constexpr size_t kHeaderFields = kObjectHeader + 4 + 2;
    if (!header || size < kHeaderFields || std::memcmp(header, kHeaderObject, 16) != 0) return false;
    const uint64_t headerSize = Get64(header + 16);
    // The buffer must be exactly the Header Object, as ReadHeaderObject returns it.
    if (headerSize != size) return false;
    // The objects as they are, the two description objects read.
    std::vector<std::string> objects;
    // Index in `objects` of the first of each description object, -1 while none is seen; later
    // ones are kept as they are.
    int contentAt = -1, extendedAt = -1;
    std::wstring content[5];
    std::vector<ExtendedEntry> extended;
    Cursor c(header + kHeaderFields, size - kHeaderFields);
    while (c.Has(1)) {
        const uint8_t* start;
        if (!c.Bytes(kObjectHeader, start)) return false;
        const uint64_t objectSize = Get64(start + 16);
        const uint8_t* body;
        // Stricter than the reader: any child that does not fit fails the whole rebuild, and the
        // loop ends only when the bytes run out exactly.
        if (objectSize < kObjectHeader || !c.Bytes(static_cast<size_t>(objectSize - kObjectHeader), body))
            return false;
        const size_t bodySize = static_cast<size_t>(objectSize - kObjectHeader);
        if (std::memcmp(start, kContentDescription, 16) == 0 && contentAt < 0) {
            Cursor d(body, bodySize);
            uint16_t lengths[5];
            for (uint16_t& l : lengths)
                if (!d.U16(l)) return false;
            for (int i = 0; i < 5; ++i) {
                const uint8_t* text;
                if (!d.Bytes(lengths[i], text)) return false;
                // Decoded up to the first zero unit, so the stored terminator is dropped and added
                // again on writing.
                content[i] = Utf16Text(text, lengths[i]);
            }
            contentAt = static_cast<int>(objects.size());
        } else if (std::memcmp(start, kExtendedContentDescription, 16) == 0 && extendedAt < 0) {
            Cursor d(body, bodySize);
            uint16_t count;
            if (!d.U16(count)) return false;
            for (uint16_t i = 0; i < count; ++i) {
                uint16_t nameLength, type, valueLength;
                const uint8_t* name;
                const uint8_t* value;
                const uint8_t* first;
                // A zero-length read marks where the entry starts, so the raw bytes run from there
                // to the value's end.
                if (!d.Bytes(0, first) || !d.U16(nameLength) || !d.Bytes(nameLength, name) || !d.U16(type) ||
                    !d.U16(valueLength) || !d.Bytes(valueLength, value))
                    return false;
                extended.push_back({Utf16Text(name, nameLength),
                                    std::string(reinterpret_cast<const char*>(first),
                                                static_cast<size_t>(value + valueLength - first))});
            }
            extendedAt = static_cast<int>(objects.size());
        }
        // Every object, the description ones included, is copied whole; those two are replaced
        // below.
        objects.emplace_back(reinterpret_cast<const char*>(start), static_cast<size_t>(objectSize));
    }
    // The new values: a name set here leaves no earlier attribute of that name behind.
    for (const auto& item : strings) {
        const std::wstring& name = item.first;
        const std::wstring& value = item.second;
        // Runs for every name, so a Content Description name also removes an Extended entry of
        // that name; a name given twice ends with its later value.
        std::erase_if(extended, [&name](const ExtendedEntry& e) { return e.name == name; });
        const auto field = std::find(std::begin(kContentFields), std::end(kContentFields), name);
        if (field != std::end(kContentFields)) {
            content[field - std::begin(kContentFields)] = value;
            // The five fixed names go to the Content Description object, not to an Extended entry.
            continue;
        }
        ExtendedEntry e{name, {}};
        const std::string nameBytes = Utf16Bytes(name), valueBytes = Utf16Bytes(value);
        // Each length must fit its 16-bit field, terminator included.
        if (nameBytes.size() > 0xFFFF || valueBytes.size() > 0xFFFF) return false;
        Append16(e.raw, static_cast<uint32_t>(nameBytes.size()));
        e.raw += nameBytes;
        Append16(e.raw, 0);  // a string
        Append16(e.raw, static_cast<uint32_t>(valueBytes.size()));
        e.raw += valueBytes;
        extended.push_back(std::move(e));
    }
    std::string contentBody, texts;
    for (const std::wstring& text : content) {
        // An empty text is stored with length 0 and no terminator.
        const std::string bytes = text.empty() ? std::string() : Utf16Bytes(text);
        if (bytes.size() > 0xFFFF) return false;
        Append16(contentBody, static_cast<uint32_t>(bytes.size()));
        texts += bytes;
    }
    // The five lengths come before all texts, so the texts are gathered apart and appended after
    // them.
    contentBody += texts;
    std::string extendedBody;
    if (extended.size() > 0xFFFF) return false;
    Append16(extendedBody, static_cast<uint32_t>(extended.size()));
    for (const ExtendedEntry& e : extended) extendedBody += e.raw;
    const std::string contentObject = ObjectBytes(kContentDescription, contentBody);
    const std::string extendedObject = ObjectBytes(kExtendedContentDescription, extendedBody);
    // Each object goes back to its old place, or to the end when the header had none.
    if (contentAt >= 0) objects[contentAt] = contentObject;
    else objects.push_back(contentObject);
    if (extendedAt >= 0) objects[extendedAt] = extendedObject;
    else objects.push_back(extendedObject);

    std::string body;
    for (const std::string& o : objects) body += o;
    const uint64_t newSize = kHeaderFields + body.size();
    // The File Properties object states the whole file's size.
    for (size_t at = 0; at + kObjectHeader + 24 <= body.size();) {
        const uint64_t objectSize = Get64(reinterpret_cast<const uint8_t*>(body.data()) + at + 16);
        if (std::memcmp(body.data() + at, kFileProperties, 16) == 0 && objectSize >= kObjectHeader + 24) {
            uint8_t b[8];
            // The file grows or shrinks by the header's change: a 10,000-byte file whose 500-byte
            // header is rebuilt to 560 bytes states 10,060.
            Put64(b, fileSize - size + newSize);
            body.replace(at + kObjectHeader + 16, 8, reinterpret_cast<const char*>(b), 8);
        }
        at += static_cast<size_t>(objectSize);
    }
    out.assign(reinterpret_cast<const char*>(header), 16);
    Append64(out, newSize);
    uint8_t count[4];
    // Counts the objects written, including any description object that was added.
    Put32(count, static_cast<uint32_t>(objects.size()));
    out.append(reinterpret_cast<const char*>(count), 4);
    out.append(reinterpret_cast<const char*>(header) + kObjectHeader + 4, 2);  // the two reserved bytes
    out += body;
    return true;
}

KoResult WriteAsfStringAttributes(const std::wstring& path,
                                  const std::vector<std::pair<std::wstring, std::wstring>>& strings) {
    std::vector<uint8_t> bytes;
    uint64_t fileSize = 0;
    std::string rebuilt;
    if (!ReadHeaderObject(path, bytes, fileSize) ||
        !RebuildAsfHeader(bytes.data(), bytes.size(), fileSize, strings, rebuilt))
        return KO_E_INVALID_ARG;
    // Passes the rebuilt header, the old header's length and the file's size to RewriteFileRange.
    return platform::RewriteFileRange(platform::ToUtf8(path), rebuilt, bytes.size(), fileSize, {}) ? KO_OK
                                                                                                   : KO_E_IO;
}
