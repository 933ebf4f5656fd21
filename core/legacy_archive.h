// Reader of the serialization-library archives that the program's older 32-bit
// builds wrote (playlists.bin, own playlist files, active.bin and the effect queue's
// text bytes). Those builds had 4-byte int and unsigned long and 2-byte wide
// characters, which a native reader on this platform cannot follow, so the archive is
// walked here by hand: its header, the class information written the first time each
// class appears, object ids of tracked objects, and the values.
//
// The reader only follows the layout; what a class holds at each version is the
// caller's knowledge. Every count and length is checked against the bytes left before
// anything is allocated, and every fault (a wrong header, a class version above the
// caller's, a short input, a malformed number, a class id that names the wrong class)
// throws LegacyArchiveError, so a load either takes everything or nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class LegacyArchiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The native widths of the build that wrote the archive, where the archive does not
// record them itself.
struct LegacyArchiveWidths {
    uint8_t sizeType = 4;  // counts and string lengths
    uint8_t longType = 4;  // unsigned long (the header records it too and must agree)
    uint8_t wideChar = 2;  // a unit of a wide string: 2 = UTF-16, 4 = UTF-32
};

class LegacyArchiveReader {
public:
    enum class Form { kBinary, kText };

    // Reads and checks the header; throws LegacyArchiveError.
    LegacyArchiveReader(std::string_view bytes, Form form, LegacyArchiveWidths widths = {});

    uint32_t LibraryVersion() const { return libraryVersion_; }

    // Values.
    int32_t ReadInt();  // int and enumerations
    uint64_t ReadUnsignedLong();
    int64_t ReadInt64();
    double ReadDouble();
    std::string ReadString();
    std::wstring ReadWideString();

    // The element count of a collection and, in all but the oldest archives, the
    // version of its items. The count is bounded by the bytes left.
    size_t ReadCollectionSize();

    // Starts an object read as itself (not through a pointer) of class `cls`: the
    // class information the first time the class appears. Returns the class version;
    // throws when it is above `maxVersion`.
    uint32_t BeginObject(std::string_view cls, uint32_t maxVersion);

    struct Pointer {
        bool null = false;
        bool earlier = false;     // designates an object read before: `objectId` names it
        uint32_t objectId = 0;    // the archive's object id (for `earlier` and new tracked objects)
        uint32_t version = 0;     // the class version of a new object
    };
    // Starts the object a pointer designates, of class `cls`.
    Pointer BeginPointer(std::string_view cls, uint32_t maxVersion);

    size_t BytesLeft() const { return bytes_.size() - pos_; }

private:
    struct ClassInfo {
        std::string name;
        bool initialized = false;
        bool tracked = false;
        uint32_t version = 0;
    };

    [[noreturn]] void Fail(const std::string& what) const;
    const char* Take(size_t count);
    uint64_t ReadLittleEndian(size_t width);
    // Text form: the next number after blanks.
    std::string_view NextToken();
    int64_t ReadTextInteger(int64_t min, int64_t max);

    // Fields of the archive's own bookkeeping, whose widths follow the library version.
    bool ReadTracking();
    uint32_t ReadClassVersion();
    int32_t ReadClassId();
    uint32_t ReadObjectId();
    uint64_t ReadSize();

    size_t Register(std::string_view cls);
    void ReadClassInfo(ClassInfo& info, uint32_t maxVersion);
    uint32_t ReadTrackedObjectId(const ClassInfo& info, bool& earlier);

    std::string_view bytes_;
    size_t pos_ = 0;
    Form form_;
    LegacyArchiveWidths widths_;
    uint32_t libraryVersion_ = 0;
    std::vector<ClassInfo> classes_;
    uint32_t objectCount_ = 0;
};
