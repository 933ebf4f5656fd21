/*
 * Tests the ASF header parser on headers assembled in memory and on a file written by ffmpeg. The
 * builders write little-endian sizes and null-terminated UTF-16 texts into objects, each a GUID
 * followed by a 64-bit size. Header wraps these objects with an object count and two more bytes.
 * The tests check which attributes come out of the content, extended content and metadata objects,
 * how damaged sizes cut the result short, and how a picture value is parsed.
 */
#include "providers/asf_header.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::Le16;
using testsupport::Le32;
using testsupport::Le64;

// Appends a 16-bit zero after the UTF-16 units, so every byte length the builders write includes
// the terminator.
std::string Utf16z(const std::wstring& text) {
    std::string out;
    for (char16_t u : platform::WideToUtf16(text)) out += Le16(u);
    return out + Le16(0);
}
// The GUID bytes are listed in the order they are stored in the file.
std::string Guid(std::initializer_list<int> b) {
    return testsupport::Bytes(b);
}

const std::string kHeader =
    Guid({0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C});
const std::string kContent =
    Guid({0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C});
const std::string kExtended =
    Guid({0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11, 0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50});
const std::string kExtension =
    Guid({0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11, 0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65});
const std::string kMetadata =
    Guid({0xEA, 0xCB, 0xF8, 0xC5, 0xAF, 0x5B, 0x77, 0x48, 0x84, 0x67, 0xAA, 0x8C, 0x44, 0xFA, 0x4C, 0xCA});

std::string Object(const std::string& guid, const std::string& body) {
    // The extra 24 bytes are the object's own header: 16 GUID bytes plus the 8-byte size.
    return guid + Le64(body.size() + 24) + body;
}

std::string Header(const std::vector<std::string>& objects) {
    std::string body;
    for (const auto& o : objects) body += o;
    // 30 covers the 24-byte object header, the 4-byte object count and the two bytes written after
    // it.
    return kHeader + Le64(body.size() + 30) + Le32(static_cast<uint32_t>(objects.size())) + "\x01\x02" + body;
}

std::string ContentDescription(const std::wstring& title, const std::wstring& author) {
    const std::string t = Utf16z(title), a = Utf16z(author);
    // Five 16-bit lengths come first, the last three zero, so only the title and author texts
    // follow.
    return Object(kContent, Le16(t.size()) + Le16(a.size()) + Le16(0) + Le16(0) + Le16(0) + t + a);
}

// One Extended Content Description entry (on-disk type numbers).
std::string Ecd(const std::wstring& name, uint16_t type, const std::string& value) {
    const std::string n = Utf16z(name);
    return Le16(n.size()) + n + Le16(type) + Le16(value.size()) + value;
}

std::string Extended(const std::vector<std::string>& entries) {
    std::string body = Le16(entries.size());
    for (const auto& e : entries) body += e;
    return Object(kExtended, body);
}

std::string MetadataRecord(uint16_t stream, const std::wstring& name, uint16_t type,
                           const std::string& value) {
    const std::string n = Utf16z(name);
    // Field order: a zero 16-bit word, the stream number, the name length, the type and a 32-bit
    // value length, then the name and the value.
    return Le16(0) + Le16(stream) + Le16(n.size()) + Le16(type) + Le32(value.size()) + n + value;
}

std::string HeaderExtension(const std::vector<std::string>& records) {
    std::string body = Le16(records.size());
    for (const auto& r : records) body += r;
    const std::string inner = Object(kMetadata, body);
    // The extension object holds 16 zero bytes, the 16-bit value 6 and the 32-bit size of the
    // nested metadata object, followed by that object.
    return Object(kExtension, std::string(16, '\0') + Le16(6) + Le32(inner.size()) + inner);
}

std::vector<AsfAttribute> Parse(const std::string& bytes, bool* ok = nullptr) {
    std::vector<AsfAttribute> out;
    // Returns the attributes even when parsing fails, so tests can check what was kept. ok is
    // written only when the caller passes it.
    const bool r = ParseAsfHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
    if (ok) *ok = r;
    return out;
}

TEST(AsfHeader, ReadsAllThreeKindsOfAttributeObjects) {
    const std::string header =
        Header({ContentDescription(L"Caf\u00E9 \U0001F3B5", L"Bob"),
                Extended({Ecd(L"WM/AlbumTitle", 0, Utf16z(L"Alb")), Ecd(L"WM/Track", 3, Le32(4)),
                          Ecd(L"IsVBR", 2, Le32(1))}),
                HeaderExtension({MetadataRecord(0, L"WM/Year", 0, Utf16z(L"1999")),
                                 MetadataRecord(1, L"WM/Stream", 0, Utf16z(L"skip")),
                                 MetadataRecord(0, L"WM/BeatsPerMinute", 5, Le16(120))})});
    bool ok = false;
    // Bytes after the header are ignored. The record for stream 1 is missing from the expected
    // names, so only stream 0 metadata records come out.
    const auto attrs = Parse(header + "trailing data objects", &ok);
    ASSERT_TRUE(ok);
    std::vector<std::wstring> names;
    for (const auto& a : attrs) names.push_back(a.name);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Title", L"Author", L"WM/AlbumTitle", L"WM/Track", L"IsVBR",
                                                L"WM/Year", L"WM/BeatsPerMinute"}));
    // On-disk types 3, 2 and 5 come back as kAsfTypeDword, kAsfTypeBool and kAsfTypeWord.
    EXPECT_EQ(attrs[0].type, kAsfTypeString);
    EXPECT_EQ(AsfAttributeText(attrs[0]), L"Caf\u00E9 \U0001F3B5");
    EXPECT_EQ(attrs[3].type, kAsfTypeDword);
    EXPECT_EQ(attrs[4].type, kAsfTypeBool);
    EXPECT_EQ(AsfAttributeText(attrs[5]), L"1999");
    EXPECT_EQ(attrs[6].type, kAsfTypeWord);
}

TEST(AsfHeader, MalformedSizesKeepWhatCameBefore) {
    bool ok = true;
    EXPECT_TRUE(Parse("", &ok).empty());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(Parse(std::string(64, 'x'), &ok).empty());
    EXPECT_FALSE(ok);
    // A header claiming more bytes than it has.
    std::string h = Header({ContentDescription(L"T", L"A")});
    // Dropping one byte makes the header's size exceed the buffer, which fails the whole parse
    // with nothing returned.
    EXPECT_TRUE(Parse(h.substr(0, h.size() - 1), &ok).empty());
    EXPECT_FALSE(ok);
    // An object whose size runs past the header: the ones before it are kept.
    std::string bad = Object(kExtended, Le16(1));
    // Bytes 16 to 23 are the size field after the GUID. A size of 1000 runs past the header, yet
    // the parse succeeds and keeps the two attributes before it.
    bad.replace(16, 8, Le64(1000));
    auto attrs = Parse(Header({ContentDescription(L"T", L"A"), bad}), &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(attrs.size(), 2u);
    // An entry whose value length runs past its object ends that object.
    attrs = Parse(Header(
        {Extended({Ecd(L"A", 0, Utf16z(L"x")), Le16(4) + Utf16z(L"B").substr(0, 4) + Le16(0) + Le16(900)})}));
    EXPECT_EQ(attrs.size(), 1u);
    // An object smaller than its own header.
    std::string tiny = Object(kContent, "");
    // A size of 3 is smaller than the 24-byte object header, and no attribute is returned.
    tiny.replace(16, 8, Le64(3));
    EXPECT_TRUE(Parse(Header({tiny}), &ok).empty());
}

TEST(AsfHeader, PicturesInTheirOnDiskForm) {
    const std::string image = "\x89PNG....";
    // Picture value layout: a type byte, a 32-bit data length, the MIME type and description as
    // terminated UTF-16, then the data.
    const std::string value =
        std::string(1, '\x03') + Le32(image.size()) + Utf16z(L"image/png") + Utf16z(L"desc") + image;
    AsfPicture p;
    ASSERT_TRUE(ParseAsfPicture(KoByteString(value.begin(), value.end()), p));
    EXPECT_EQ(p.type, 3);
    EXPECT_EQ(std::string(p.data.begin(), p.data.end()), image);
    const std::string cut = value.substr(0, value.size() - 1);
    // Losing the last data byte makes the declared length overrun the value, so the parse fails.
    EXPECT_FALSE(ParseAsfPicture(KoByteString(cut.begin(), cut.end()), p));
    const std::string noTerminator = std::string(1, '\x03') + Le32(0) + "a\0b";
    EXPECT_FALSE(ParseAsfPicture(KoByteString(noTerminator.begin(), noTerminator.end()), p));
}

TEST(AsfHeader, ReadsTheHeaderOfAFileFfmpegWrote) {
    // Skipped where ffmpeg is not installed, because the file is generated at test time.
    if (!testsupport::HaveProgram("ffmpeg")) GTEST_SKIP();
    testsupport::ScratchDir dir;
    const auto path = dir / "a.wma";
    ASSERT_EQ(
        testsupport::Run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=d=0.3", "-c:a",
                          "wmav2", "-metadata", "title=Caf\xC3\xA9", "-metadata", "album=Alb", path.string()})
            .exitCode,
        0);
    std::vector<AsfAttribute> attrs;
    ASSERT_TRUE(ReadAsfAttributes(platform::FromUtf8(path.string()), attrs));
    bool title = false, album = false;
    for (const auto& a : attrs) {
        title = title || (a.name == L"Title" && AsfAttributeText(a) == L"Caf\u00E9");
        album = album || (a.name == L"WM/AlbumTitle" && AsfAttributeText(a) == L"Alb");
    }
    EXPECT_TRUE(title);
    EXPECT_TRUE(album);
    // A path that cannot be opened gives false.
    EXPECT_FALSE(ReadAsfAttributes(L"/nonexistent.wma", attrs));
}

}  // namespace
