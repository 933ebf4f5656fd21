/*
 * Walks an archive's bytes from front to back with one cursor, pos_, in binary or text form. The
 * constructor checks the signature, library version and writer's native sizes; callers then read
 * values and object headers in the order the writer stored them. Reads go through Take or
 * NextToken, which stop at the end of input, so a fault throws LegacyArchiveError naming the byte
 * position. classes_ holds classes in order of first appearance, so a class's index is its archive
 * class id, and objectCount_ numbers tracked objects as they come; BeginObject and BeginPointer
 * share both.
 */
#include "core/legacy_archive.h"

#include <charconv>
#include <cstring>
#include <limits>

#include "platform/text.h"

namespace {

// The archive opens with this text as a length-prefixed string, read before the library version is
// known.
constexpr std::string_view kSignature = "serialization::archive";
// The newest archive library version whose layout this reader knows.
constexpr uint32_t kNewestLibraryVersion = 20;
// A class id that stands for a null pointer.
constexpr int32_t kNullPointerClass = -1;

// Text-form numbers are separated by any of these characters.
bool IsBlank(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

}  // namespace

LegacyArchiveReader::LegacyArchiveReader(std::string_view bytes, Form form, LegacyArchiveWidths widths)
    : bytes_(bytes), form_(form), widths_(widths) {
    // form_ and widths_ are already set here, since members are initialized in declaration order,
    // so ReadString picks the right form and length width.
    if (ReadString() != kSignature) Fail("no archive signature");
    if (form_ == Form::kText) {
        // The text form records only the version, bounded to 1..kNewestLibraryVersion by
        // ReadTextInteger; it has no size or byte-order fields.
        libraryVersion_ = static_cast<uint32_t>(ReadTextInteger(1, kNewestLibraryVersion));
        return;
    }
    // The library version is one byte, followed by a zero byte in all but the
    // oldest archives (it was written as a 16-bit number from version 6 on, and
    // version 7 archives exist both ways).
    libraryVersion_ = static_cast<uint8_t>(*Take(1));
    if (libraryVersion_ == 0 || libraryVersion_ > kNewestLibraryVersion) Fail("unknown archive library version");
    // For example, version 9 is stored as 09 00; versions 1 to 5 have no second byte, and for
    // version 7 a zero is skipped only when present.
    if (libraryVersion_ == 6 || libraryVersion_ >= 8) {
        if (*Take(1) != 0) Fail("malformed archive library version");
    } else if (libraryVersion_ == 7 && BytesLeft() > 0 && bytes_[pos_] == 0) {
        ++pos_;
    }
    // The writer's native sizes of int, long, float and double, then an int 1 that
    // shows the byte order.
    const uint8_t sizes[4] = {4, widths_.longType, 4, 8};
    // The expected sizes are int 4, unsigned long from widths_, float 4 and double 8, in that
    // order.
    for (uint8_t expected : sizes)
        if (static_cast<uint8_t>(*Take(1)) != expected) Fail("archive of another platform");
    // A big-endian writer's int 1 would read here as 0x01000000.
    if (ReadLittleEndian(4) != 1) Fail("archive of another byte order");
}

void LegacyArchiveReader::Fail(const std::string& what) const {
    // pos_ has not moved past a short read, so the position is where the failed value starts.
    throw LegacyArchiveError(what + " at byte " + std::to_string(pos_));
}

const char* LegacyArchiveReader::Take(size_t count) {
    // Checked before advancing, so pos_ never passes the end.
    if (count > BytesLeft()) Fail("archive cut short");
    const char* at = bytes_.data() + pos_;
    pos_ += count;
    return at;
}

uint64_t LegacyArchiveReader::ReadLittleEndian(size_t width) {
    const auto* at = reinterpret_cast<const unsigned char*>(Take(width));
    uint64_t value = 0;
    // Walks from the last byte down: bytes 01 02 give 0x0201, or 513.
    for (size_t i = width; i-- > 0;) value = (value << 8) | at[i];
    return value;
}

std::string_view LegacyArchiveReader::NextToken() {
    while (pos_ < bytes_.size() && IsBlank(bytes_[pos_])) ++pos_;
    const size_t start = pos_;
    while (pos_ < bytes_.size() && !IsBlank(bytes_[pos_])) ++pos_;
    // Only blanks or the end of input remain.
    if (start == pos_) Fail("archive cut short");
    return bytes_.substr(start, pos_ - start);
}

int64_t LegacyArchiveReader::ReadTextInteger(int64_t min, int64_t max) {
    const std::string_view token = NextToken();
    int64_t value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    // The whole token must parse, so "12x" or a value outside min..max fails.
    if (error != std::errc() || end != token.data() + token.size() || value < min || value > max)
        Fail("malformed number in archive");
    return value;
}

int32_t LegacyArchiveReader::ReadInt() {
    if (form_ == Form::kText)
        return static_cast<int32_t>(
            ReadTextInteger(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    // Reinterprets the 32 bits as signed: FF FF FF FF gives -1.
    return static_cast<int32_t>(static_cast<uint32_t>(ReadLittleEndian(4)));
}

uint64_t LegacyArchiveReader::ReadUnsignedLong() {
    if (form_ == Form::kText) {
        // With a 4-byte long the largest text value is 4294967295; with 8 bytes it is capped at
        // int64 maximum, the limit of ReadTextInteger.
        const int64_t max = widths_.longType >= 8 ? std::numeric_limits<int64_t>::max()
                                                  : int64_t{std::numeric_limits<uint32_t>::max()};
        return static_cast<uint64_t>(ReadTextInteger(0, max));
    }
    return ReadLittleEndian(widths_.longType);
}

int64_t LegacyArchiveReader::ReadInt64() {
    if (form_ == Form::kText)
        return ReadTextInteger(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
    return static_cast<int64_t>(ReadLittleEndian(8));
}

double LegacyArchiveReader::ReadDouble() {
    if (form_ == Form::kText) {
        const std::string_view token = NextToken();
        double value = 0;
        const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
        if (error != std::errc() || end != token.data() + token.size()) Fail("malformed number in archive");
        return value;
    }
    const uint64_t raw = ReadLittleEndian(8);
    double value = 0;
    // The eight bytes are copied as the double's bit pattern.
    std::memcpy(&value, &raw, sizeof value);
    return value;
}

uint64_t LegacyArchiveReader::ReadSize() {
    if (form_ == Form::kText) return static_cast<uint64_t>(ReadTextInteger(0, std::numeric_limits<int64_t>::max()));
    return ReadLittleEndian(widths_.sizeType);
}

std::string LegacyArchiveReader::ReadString() {
    const uint64_t length = ReadSize();
    // The text form puts one separator between the length and the characters.
    if (form_ == Form::kText) Take(1);
    // Checked before the string is allocated.
    if (length > BytesLeft()) Fail("string longer than the archive");
    return std::string(Take(static_cast<size_t>(length)), static_cast<size_t>(length));
}

std::wstring LegacyArchiveReader::ReadWideString() {
    const uint64_t length = ReadSize();
    if (form_ == Form::kText) Take(1);
    // Divides rather than multiplies, so a huge length cannot overflow; a length of 3 with 2-byte
    // units needs 6 bytes.
    if (length > BytesLeft() / widths_.wideChar) Fail("string longer than the archive");
    const auto count = static_cast<size_t>(length);
    if (widths_.wideChar == 2) {
        std::u16string units(count, u'\0');
        for (auto& unit : units) unit = static_cast<char16_t>(ReadLittleEndian(2));
        // Units are gathered as UTF-16, surrogate pairs included, and converted by
        // platform::Utf16ToWide.
        return platform::Utf16ToWide(units);
    }
    std::wstring text(count, L'\0');
    for (auto& c : text) {
        const auto unit = static_cast<uint32_t>(ReadLittleEndian(widths_.wideChar));
        // Units beyond U+10FFFF or in the surrogate range become U+FFFD.
        c = (unit > 0x10FFFF || (unit >= 0xD800 && unit <= 0xDFFF)) ? wchar_t{0xFFFD} : static_cast<wchar_t>(unit);
    }
    return text;
}

size_t LegacyArchiveReader::ReadCollectionSize() {
    uint64_t count = 0;
    // Binary archives up to version 5 store the count in 4 bytes whatever sizeType says.
    if (form_ == Form::kText || libraryVersion_ > 5)
        count = ReadSize();
    else
        count = ReadLittleEndian(4);
    // Archives of version 3 or older have no item version; in binary it takes 2 bytes at version
    // 6, otherwise 4.
    if (libraryVersion_ > 3) {
        // The items' version: kept by the archive, used by none of the item types read here.
        if (form_ == Form::kText)
            ReadTextInteger(0, std::numeric_limits<uint32_t>::max());
        else
            ReadLittleEndian(libraryVersion_ == 6 ? 2 : 4);
    }
    // Every item takes at least one byte.
    if (count > BytesLeft()) Fail("collection larger than the archive");
    return static_cast<size_t>(count);
}

bool LegacyArchiveReader::ReadTracking() {
    const uint64_t value =
        form_ == Form::kText ? static_cast<uint64_t>(ReadTextInteger(0, 1)) : ReadLittleEndian(1);
    // In binary any byte above 1 is rejected; in text the range is already 0..1.
    if (value > 1) Fail("malformed tracking flag");
    return value == 1;
}

uint32_t LegacyArchiveReader::ReadClassVersion() {
    if (form_ == Form::kText) return static_cast<uint32_t>(ReadTextInteger(0, std::numeric_limits<uint32_t>::max()));
    size_t width = 4;
    // Widths by version: 1 byte for 3 to 5 and 7, 2 for 6, 4 for 1, 2 and 8 on.
    if (libraryVersion_ == 7)
        width = 1;
    else if (libraryVersion_ == 6)
        width = 2;
    else if (libraryVersion_ >= 3 && libraryVersion_ <= 5)
        width = 1;
    return static_cast<uint32_t>(ReadLittleEndian(width));
}

int32_t LegacyArchiveReader::ReadClassId() {
    if (form_ == Form::kText)
        return static_cast<int32_t>(
            ReadTextInteger(std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()));
    // Sign-extended from 16 bits, so FF FF gives -1, the null pointer class.
    return static_cast<int16_t>(static_cast<uint16_t>(ReadLittleEndian(2)));
}

uint32_t LegacyArchiveReader::ReadObjectId() {
    if (form_ == Form::kText) return static_cast<uint32_t>(ReadTextInteger(0, std::numeric_limits<uint32_t>::max()));
    // Version 7 archives store object ids in 2 bytes.
    return static_cast<uint32_t>(ReadLittleEndian(libraryVersion_ == 7 ? 2 : 4));
}

size_t LegacyArchiveReader::Register(std::string_view cls) {
    // A name already present keeps its index, so each class has one entry.
    for (size_t i = 0; i < classes_.size(); ++i)
        if (classes_[i].name == cls) return i;
    classes_.push_back(ClassInfo{std::string(cls)});
    return classes_.size() - 1;
}

void LegacyArchiveReader::ReadClassInfo(ClassInfo& info, uint32_t maxVersion) {
    // The archive stores tracking and version only the first time a class appears; later objects
    // of the class read nothing here.
    if (info.initialized) return;
    info.tracked = ReadTracking();
    info.version = ReadClassVersion();
    if (info.version > maxVersion) Fail(info.name + " of an unknown newer version");
    info.initialized = true;
}

uint32_t LegacyArchiveReader::ReadTrackedObjectId(const ClassInfo& info, bool& earlier) {
    earlier = false;
    // Untracked objects carry no id and report 0.
    if (!info.tracked) return 0;
    const uint32_t id = ReadObjectId();
    // With three objects seen, id 1 is earlier, id 3 is new and makes the count 4, and id 5 fails.
    if (id < objectCount_) {
        earlier = true;
        return id;
    }
    // A new object always takes the next id.
    if (id != objectCount_) Fail("malformed object id");
    ++objectCount_;
    return id;
}

uint32_t LegacyArchiveReader::BeginObject(std::string_view cls, uint32_t maxVersion) {
    // Found by name: a class first met as an object takes the next index, matching the id a later
    // pointer to it uses.
    ClassInfo& info = classes_[Register(cls)];
    ReadClassInfo(info, maxVersion);
    bool earlier = false;
    ReadTrackedObjectId(info, earlier);
    // An object read in place twice is not something these archives hold.
    if (earlier) Fail("object stored twice");
    return info.version;
}

LegacyArchiveReader::Pointer LegacyArchiveReader::BeginPointer(std::string_view cls, uint32_t maxVersion) {
    Pointer pointer;
    const int32_t id = ReadClassId();
    if (id == kNullPointerClass) {
        pointer.null = true;
        return pointer;
    }
    // An id may equal the class count, which names a new class, but not exceed it.
    if (id < 0 || static_cast<size_t>(id) > classes_.size()) Fail("malformed class id");
    if (static_cast<size_t>(id) == classes_.size()) {
        // A class the archive has not named yet takes the next id, and a class
        // has only one id.
        if (Register(cls) != static_cast<size_t>(id)) Fail("class named twice");
    } else if (classes_[static_cast<size_t>(id)].name != cls) {
        Fail("pointer to an object of another class");
    }
    ClassInfo& info = classes_[static_cast<size_t>(id)];
    ReadClassInfo(info, maxVersion);
    // An earlier object's id comes back with earlier set; a new tracked object's id is the next in
    // sequence.
    pointer.objectId = ReadTrackedObjectId(info, pointer.earlier);
    pointer.version = info.version;
    return pointer;
}
