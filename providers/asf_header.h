// Reads the file-level attributes of an ASF (Windows Media) file straight from its
// Header Object: the Content Description object ("Title", "Author", "Copyright",
// "Description", "Rating"), the Extended Content Description object and the Metadata
// and Metadata Library objects inside the Header Extension (stream 0 only). Every size
// is checked against the bytes that hold it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "providers/provider_types.h"

// Attribute data types, numbered as the Windows Media runtime numbers them (the
// numbering on disk differs and is converted by the reader).
enum AsfAttributeType : uint16_t {
    kAsfTypeDword = 0,
    kAsfTypeString = 1,  // UTF-16LE, normally with a terminating zero unit
    kAsfTypeBinary = 2,
    kAsfTypeBool = 3,
    kAsfTypeQword = 4,
    kAsfTypeWord = 5,
    kAsfTypeGuid = 6,
};

struct AsfAttribute {
    std::wstring name;
    uint16_t type = kAsfTypeBinary;
    KoByteString value;
};

// The header is read whole, so it is refused beyond this size.
inline constexpr uint64_t kAsfMaxHeaderBytes = 64 * 1024 * 1024;

// Parses a Header Object (starting with its GUID); false when the bytes are no ASF
// header. Attributes found before a malformed object are kept. They come by the object that
// holds them, each object's in its order: the Content Description and Extended Content
// Description first, then the Metadata and the Metadata Library objects, so that of a name
// with several values the first (which taggers keep out of the library) comes first.
bool ParseAsfHeader(const uint8_t* data, size_t size, std::vector<AsfAttribute>& attributes);
// Reads the Header Object at the start of the file and parses it.
bool ReadAsfAttributes(const std::wstring& path, std::vector<AsfAttribute>& attributes);

// What the File Properties object states of the file's length.
struct AsfFileProperties {
    uint64_t dataPackets = 0;
    uint64_t playDuration = 0;  // 100-nanosecond units, the preroll included
    uint64_t preroll = 0;       // milliseconds
    bool broadcast = false;     // a live stream: the counts and durations are not set
};
// Finds the File Properties object in a Header Object; false when there is none.
bool ParseAsfFileProperties(const uint8_t* data, size_t size, AsfFileProperties& properties);
bool ReadAsfFileProperties(const std::wstring& path, AsfFileProperties& properties);
// The seconds of audio the properties state (the play duration after the preroll); -1
// when they state none.
double AsfStatedSeconds(const AsfFileProperties& properties);

// Rebuilds a Header Object (`header`, its whole bytes) with string attributes set: the
// content description fields ("Title", "Author", "Copyright", "Description") in the
// Content Description object, every other name in the Extended Content Description
// object. An attribute set replaces every earlier one of its name in either object
// (so no name is left twice); all other attributes and objects stay byte for byte.
// `fileSize` is the file's size now; the File Properties object gets the new one.
// False for bytes that are no Header Object, or a value too long for its field.
bool RebuildAsfHeader(const uint8_t* header, size_t size, uint64_t fileSize,
                      const std::vector<std::pair<std::wstring, std::wstring>>& strings, std::string& out);
// The same on a file, in place (through a temporary file, the packets copied as they
// are): KO_OK; KO_E_INVALID_ARG when the file is no ASF file; KO_E_IO when it cannot
// be rewritten (then it is left as it was).
KoResult WriteAsfStringAttributes(const std::wstring& path,
                                  const std::vector<std::pair<std::wstring, std::wstring>>& strings);

// The text of a string attribute (cut at its first zero unit).
std::wstring AsfAttributeText(const AsfAttribute& attribute);

// A "WM/Picture" value as stored on disk: picture type (1 byte), data length (u32),
// MIME type and description (UTF-16LE, each ending with a zero unit), then the image.
struct AsfPicture {
    uint8_t type = 0;
    KoByteString data;
};
bool ParseAsfPicture(const KoByteString& value, AsfPicture& picture);
