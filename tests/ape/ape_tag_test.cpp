/*
 * Builds APE tags, ID3v1 records and whole files byte by byte, then checks what ApeTagSet reads
 * from them, what it writes back and how it refuses damaged input. The helpers at the top assemble
 * items, 32-byte footers and 128-byte records with little-endian fields, and most tests place
 * kAudio plus a tag in a memory stream. Write tests compare the stream's bytes after Save or Strip
 * with an expected string, file tests go through CreateApeTagSet, and the last group runs external
 * encoders and skips when they are not installed.
 */
#include "ape/ape_tag.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ape/ape_text.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::Le32;
using testsupport::ReadAll;
using testsupport::WriteAll;

// An item is a 4-byte value size, 4-byte flags, the key, a 0 byte and the value, so it takes value
// + key + 9 bytes; Item("Title", "x") is 15.
std::string Item(const std::string& key, const std::string& value, uint32_t flags = 0) {
    return Le32(static_cast<uint32_t>(value.size())) + Le32(flags) + key + std::string(1, '\0') + value;
}

// 32 bytes: the 8-byte preamble, four 32-bit fields and 8 zero bytes. The count field sits 16
// bytes before the footer's end, which the more-items case patches.
std::string Footer(uint32_t version, uint32_t tagSize, uint32_t count, uint32_t flags) {
    return "APETAGEX" + Le32(version) + Le32(tagSize) + Le32(count) + Le32(flags) + std::string(8, '\0');
}

// A tag from item byte strings; `header` adds the 32-byte header and announces it.
std::string Tag(const std::vector<std::string>& items, uint32_t version = 2000, uint32_t flags = 0x40000000,
                bool header = false) {
    std::string body;
    for (const auto& i : items) body += i;
    // The size field counts items and footer but never the header, so one Title x item gives 47
    // whether or not a header is added.
    const auto size = static_cast<uint32_t>(body.size() + 32);
    const auto count = static_cast<uint32_t>(items.size());
    if (header) flags |= 0x80000000u;
    std::string out;
    // The header is a copy of the footer with 0x20000000 also set; the footers-that-are-no-tag
    // test shows a closing block carrying that bit is refused.
    if (header) out = Footer(version, size, count, flags | 0x20000000u);
    return out + body + Footer(version, size, count, flags);
}

std::string Id3v1(const std::string& title, const std::string& artist, const std::string& album,
                  const std::string& year, const std::string& comment, uint8_t zero, uint8_t track,
                  uint8_t genre) {
    // Bytes never written stay 0, and put copies at most width bytes, so a long field is cut at
    // its width.
    std::string r(128, '\0');
    const auto put = [&](size_t at, size_t width, const std::string& s) {
        r.replace(at, std::min(width, s.size()), s.substr(0, width));
    };
    put(0, 3, "TAG");
    put(3, 30, title);
    put(33, 30, artist);
    put(63, 30, album);
    put(93, 4, year);
    put(97, 30, comment);
    // Bytes 125 and 126 are the comment's last two, and 127 follows it: a 0 at 125 with a track at
    // 126 gives the ID3v1.1 layout, while a nonzero 125 leaves a 30-byte comment.
    r[125] = static_cast<char>(zero);
    r[126] = static_cast<char>(track);
    r[127] = static_cast<char>(genre);
    return r;
}

std::vector<uint8_t> Bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Only valid on a memory stream, since the static_cast is unchecked.
std::string Str(const IApeStream& s) {
    const auto& b = static_cast<const ApeMemoryStream&>(s).Bytes();
    return std::string(b.begin(), b.end());
}

std::vector<std::wstring> Names(IApeTagSet& set) {
    std::vector<std::wstring> names;
    // Walks indexes until ItemAt gives null, so the names come out in the set's own order.
    for (int i = 0; set.ItemAt(i); ++i) names.push_back(set.ItemAt(i)->Name());
    return names;
}

std::string ValueOf(IApeTagSet& set, const std::wstring& key) {
    const ApeTagItem* item = set.FindItem(key);
    if (!item) return "<none>";
    return std::string(reinterpret_cast<const char*>(item->Value()), static_cast<size_t>(item->ValueSize()));
}

// Bytes before every tag; tests that write check they come back unchanged.
const std::string kAudio(1000, '\x55');

TEST(ApeTagRead, ItemsOfAVersion2TagInFileOrder) {
    const std::string tag = Tag({Item("Title", "Caf\xC3\xA9"), Item("ARTIST", "Bob\0Ann"),
                                 Item("Cover Art (Front)", std::string("f.jpg\0\xFF\xD8", 7), 2)});
    ApeMemoryStream s(Bytes(kAudio + tag));
    ApeTagSet set(&s, true);
    EXPECT_TRUE(set.HasApeTag());
    EXPECT_FALSE(set.HasId3v1());
    EXPECT_EQ(set.ApeTagVersion(), 2000);
    EXPECT_EQ(set.TagBytes(), static_cast<int64_t>(tag.size()));
    EXPECT_EQ(Names(set), (std::vector<std::wstring>{L"Title", L"ARTIST", L"Cover Art (Front)"}));
    // Lookup ignores case, so title finds Title.
    const ApeTagItem* title = set.FindItem(L"title");
    ASSERT_NE(title, nullptr);
    EXPECT_TRUE(title->IsUtf8Text());
    // The value is 5 bytes because é takes two in UTF-8, and the stored buffer holds two 0 bytes
    // after it, read at 5 and 6.
    EXPECT_EQ(title->ValueSize(), 5);
    EXPECT_EQ(title->Value()[5], 0);
    EXPECT_EQ(title->Value()[6], 0);
    const ApeTagItem* cover = set.ItemAt(2);
    // Flags 2 give IsUtf8Text false, and all 7 bytes stay, the embedded 0 included.
    EXPECT_FALSE(cover->IsUtf8Text());
    EXPECT_EQ(cover->ValueSize(), 7);
    EXPECT_EQ(set.ItemAt(3), nullptr);
    EXPECT_EQ(set.ItemAt(-1), nullptr);
    wchar_t text[16];
    int32_t n = 16;
    // On success n becomes 5 for the 4-character Café, its terminator counted.
    ASSERT_EQ(set.GetTextW(L"TITLE", text, &n), ApeError::Success);
    EXPECT_EQ(std::wstring(text), L"Caf\u00E9");
    EXPECT_EQ(n, 5);
}

TEST(ApeTagRead, FootersThatAreNoTag) {
    struct Case {
        const char* what;
        std::string tail;
    };
    const std::string body = Item("Title", "x");
    // body is 15 bytes, so a sound footer would announce 47; each case changes one field, and that
    // footer alone must make the tag refused.
    const auto size = static_cast<uint32_t>(body.size() + 32);
    // Worked sizes: 16 MiB + 33 leaves 16 MiB + 1 item bytes; with the header flag, a size of 1047
    // covers the whole file, so the 32-byte header would have to start before byte 0.
    const std::vector<Case> cases = {
        {"version 2001", body + Footer(2001, size, 1, 0)},
        {"header bit", body + Footer(2000, size, 1, 0x20000000)},
        {"too many items", body + Footer(2000, size, 65537, 0)},
        {"size below 32", body + Footer(2000, 31, 1, 0)},
        {"items beyond 16 MiB", body + Footer(2000, 16 * 1024 * 1024 + 33, 1, 0)},
        {"larger than the file", body + Footer(2000, 0x7FFFFFF0, 1, 0)},
        {"header beyond the file",
         body + Footer(2000, static_cast<uint32_t>(kAudio.size() + body.size() + 32), 1, 0x80000000)},
    };
    for (const auto& c : cases) {
        ApeMemoryStream s(Bytes(kAudio + c.tail));
        ApeTagSet set(&s, true);
        EXPECT_FALSE(set.HasApeTag()) << c.what;
        EXPECT_EQ(set.ApeTagVersion(), -1) << c.what;
        EXPECT_EQ(set.ItemAt(0), nullptr) << c.what;
    }
}

TEST(ApeTagRead, MalformedItemsAreSkippedOrEndTheTag) {
    // A key with a byte outside printable ASCII is skipped, and the next item is still read.
    {
        ApeMemoryStream s(Bytes(kAudio + Tag({Item("Ti\xC3tle", "x"), Item("Album", "A")})));
        ApeTagSet set(&s, true);
        EXPECT_EQ(Names(set), (std::vector<std::wstring>{L"Album"}));
    }
    // A value size near 4 GiB must not wrap: the item cannot fit, so the parsing ends there.
    {
        const std::string bad = Le32(0xFFFFFFF8u) + Le32(0) + "Big" + std::string(1, '\0') + "v";
        ApeMemoryStream s(Bytes(kAudio + Tag({Item("Album", "A"), bad, Item("Year", "1999")})));
        ApeTagSet set(&s, true);
        EXPECT_EQ(Names(set), (std::vector<std::wstring>{L"Album"}));
    }
    // A key without its 0 byte before the value ends the tag.
    {
        // The size says 1 value byte, but no 0 byte follows the key within the item bytes, so the
        // key has no end.
        const std::string bad = Le32(1) + Le32(0) + "Keyv";
        ApeMemoryStream s(Bytes(kAudio + Tag({Item("Album", "A"), bad})));
        ApeTagSet set(&s, true);
        EXPECT_EQ(Names(set), (std::vector<std::wstring>{L"Album"}));
    }
    // More items announced than present.
    {
        std::string tag = Tag({Item("Album", "A")});
        // Overwrites the footer's count with 50; reading stops at the end of the item bytes, after
        // the one real item.
        tag.replace(tag.size() - 16, 4, Le32(50));
        ApeMemoryStream s(Bytes(kAudio + tag));
        ApeTagSet set(&s, true);
        EXPECT_EQ(Names(set), (std::vector<std::wstring>{L"Album"}));
    }
}

TEST(ApeTagRead, Version1ValuesAreWindows1252) {
    // 1000 selects version 1, whose values are read as Windows-1252, so 0xE9 and 0x80 come back as
    // the UTF-8 for é and the euro sign.
    ApeMemoryStream s(Bytes(kAudio + Tag({Item("Title", "Caf\xE9 \x80")}, 1000)));
    ApeTagSet set(&s, true);
    EXPECT_EQ(set.ApeTagVersion(), 1000);
    EXPECT_EQ(ValueOf(set, L"Title"), "Caf\xC3\xA9 \xE2\x82\xAC");
}

TEST(ApeTagRead, Id3v1OnlyGivesItemsInOrder) {
    // Trailing spaces are cut from fields, a track byte of 0 still yields a Track item of 0, genre
    // byte 200 reads as Undefined, and the Windows-1252 title comes back as UTF-8.
    const std::string rec = Id3v1("Caf\xE9", "Artist  ", "Album", "1999", "Comment", 0, 0, 200);
    ApeMemoryStream s(Bytes(kAudio + rec));
    ApeTagSet set(&s, true);
    EXPECT_TRUE(set.HasId3v1());
    EXPECT_FALSE(set.HasApeTag());
    EXPECT_EQ(set.TagBytes(), 128);
    EXPECT_EQ(Names(set), (std::vector<std::wstring>{L"Artist", L"Album", L"Title", L"Comment", L"Year",
                                                     L"Track", L"Genre"}));
    EXPECT_EQ(ValueOf(set, L"Artist"), "Artist");
    EXPECT_EQ(ValueOf(set, L"Track"), "0");
    EXPECT_EQ(ValueOf(set, L"Genre"), "Undefined");
    EXPECT_EQ(ValueOf(set, L"Title"), "Caf\xC3\xA9");
    wchar_t text[8];
    int32_t n = 8;
    ASSERT_EQ(set.GetTextW(L"Title", text, &n), ApeError::Success);
    EXPECT_EQ(std::wstring(text), L"Caf\u00E9");
}

TEST(ApeTagRead, Id3v10HasNoTrackAndA30ByteComment) {
    const std::string comment30 = "123456789012345678901234567890";
    // A nonzero byte at 125 ('9') means no track: the comment keeps all 30 bytes, whose last two
    // are the '9' and '0' written here. Genre 17 reads as Rock.
    const std::string rec = Id3v1("T", "A", "B", "2001", comment30, '9', '0', 17);
    ApeMemoryStream s(Bytes(kAudio + rec));
    ApeTagSet set(&s, true);
    EXPECT_EQ(set.FindItem(L"Track"), nullptr);
    EXPECT_EQ(ValueOf(set, L"Comment"), comment30);
    EXPECT_EQ(ValueOf(set, L"Genre"), "Rock");
}

TEST(ApeTagRead, Id3v1BesideAnApeTagGivesOnlyTheApeItems) {
    const std::string tag = Tag({Item("Title", "Ape")});
    const std::string rec = Id3v1("Id3", "Someone", "", "", "", 0, 3, 1);
    ApeMemoryStream s(Bytes(kAudio + tag + rec));
    ApeTagSet set(&s, true);
    EXPECT_TRUE(set.HasApeTag());
    EXPECT_TRUE(set.HasId3v1());
    // TagBytes counts both the APE tag and the 128-byte record, while only the APE items are
    // listed.
    EXPECT_EQ(set.TagBytes(), static_cast<int64_t>(tag.size() + 128));
    EXPECT_EQ(Names(set), (std::vector<std::wstring>{L"Title"}));
    EXPECT_EQ(ValueOf(set, L"Title"), "Ape");
}

TEST(ApeTagWrite, SavesItemsSmallestFirstWithAVersion2Footer) {
    ApeMemoryStream s(Bytes(kAudio));
    ApeTagSet set(&s, true);
    // Stored sizes: value + key + 9, so 40, 12 and 25 bytes.
    ASSERT_EQ(set.SetText(L"Forty", std::string(26, 'x'), true), ApeError::Success);
    ASSERT_EQ(set.SetText(L"Ab", "c", true), ApeError::Success);
    ASSERT_EQ(set.SetText(L"Twelve", std::string(10, 'y'), true), ApeError::Success);
    // Save writes the items smallest first, not in the order they were set, and a footer with no
    // header.
    ASSERT_EQ(set.Save(false), ApeError::Success);
    const std::string expected = kAudio + Item("Ab", "c") + Item("Twelve", std::string(10, 'y')) +
                                 Item("Forty", std::string(26, 'x')) +
                                 Footer(2000, 12 + 25 + 40 + 32, 3, 0x40000000);
    EXPECT_EQ(Str(s), expected);
}

TEST(ApeTagWrite, RoundTripsTextBinaryAndManyItems) {
    testsupport::ScratchDir dir;
    const auto path = dir / "f.bin";
    WriteAll(path, kAudio);
    const std::wstring wpath = Utf8ToWideAlloc(path.string());
    {
        auto set = CreateApeTagSet(wpath);
        ASSERT_EQ(set->SetTextW(L"Title", L"Caf\u00E9 \U0001F3B5"), ApeError::Success);
        const std::string bin("\x00\x01\x02", 3);
        ASSERT_EQ(set->SetItem(L"Cover Art (Back)", bin.data(), 3, kApeItemBinary), ApeError::Success);
        for (int i = 0; i < 300; ++i) set->SetText(L"Key" + std::to_wstring(i), std::to_string(i), true);
        ASSERT_EQ(set->Save(false), ApeError::Success);
    }
    auto set = CreateApeTagSet(wpath);
    // 302 means Title, the cover and all 300 keys survived the save and the reopening.
    EXPECT_EQ(set->ItemCount(), 302);
    EXPECT_EQ(ValueOf(*set, L"Title"), "Caf\xC3\xA9 \xF0\x9F\x8E\xB5");
    EXPECT_EQ(ValueOf(*set, L"Key299"), "299");
    EXPECT_FALSE(set->FindItem(L"cover art (back)")->IsUtf8Text());
    EXPECT_EQ(ValueOf(*set, L"Cover Art (Back)"), std::string("\x00\x01\x02", 3));
    EXPECT_EQ(ReadAll(path).substr(0, kAudio.size()), kAudio);
}

TEST(ApeTagWrite, SavingTheSameTagsTwiceDoesNotGrowTheFile) {
    testsupport::ScratchDir dir;
    const auto path = dir / "f.bin";
    // The file starts with an ID3v1 record after the audio; every round must end at the same size,
    // so a save replaces the earlier tag instead of adding another.
    WriteAll(path, kAudio + Id3v1("Old", "", "", "", "", 0, 1, 2));
    const std::wstring wpath = Utf8ToWideAlloc(path.string());
    uintmax_t sizes[3];
    for (int round = 0; round < 3; ++round) {
        auto set = CreateApeTagSet(wpath);
        set->SetTextW(L"Title", L"Same");
        set->SetTextW(L"Artist", L"Same");
        ASSERT_EQ(set->Save(false), ApeError::Success);
        sizes[round] = std::filesystem::file_size(path);
    }
    EXPECT_EQ(sizes[0], sizes[1]);
    EXPECT_EQ(sizes[1], sizes[2]);
    auto set = CreateApeTagSet(wpath);
    // Save(false) dropped the ID3v1 record, so every byte after the audio is the APE tag.
    EXPECT_FALSE(set->HasId3v1());
    EXPECT_EQ(set->TagBytes(), static_cast<int64_t>(sizes[2] - kAudio.size()));
}

TEST(ApeTagWrite, SaveWithoutItemsRemovesEveryTag) {
    // Three tags in a row: one with a header, one with only a footer, then an ID3v1 record; with
    // no items, Save cuts all of them.
    ApeMemoryStream s(Bytes(kAudio + Tag({Item("Title", "x")}, 2000, 0, true) + Tag({Item("Year", "1")}) +
                            Id3v1("T", "", "", "", "", 0, 1, 1)));
    ApeTagSet set(&s, true);
    ASSERT_EQ(set.ClearItems(), ApeError::Success);
    ASSERT_EQ(set.Save(false), ApeError::Success);
    EXPECT_EQ(Str(s), kAudio);
}

TEST(ApeTagWrite, StripRemovesAHeaderTagWholeAndLeavesBogusFootersAlone) {
    {
        // With a header present, Strip must cut header, items and footer, leaving exactly kAudio.
        ApeMemoryStream s(Bytes(kAudio + Tag({Item("Title", "x")}, 2000, 0, true)));
        ApeTagSet set(&s, false);
        ASSERT_EQ(set.Strip(true), ApeError::Success);
        EXPECT_EQ(Str(s), kAudio);
        EXPECT_FALSE(set.HasApeTag());
    }
    {
        // A footer claiming more bytes than the file holds: nothing may be cut.
        const std::string file = "abc" + Footer(2000, 1000, 0, 0);
        ApeMemoryStream s(Bytes(file));
        ApeTagSet set(&s, false);
        ASSERT_EQ(set.Strip(false), ApeError::Success);
        EXPECT_EQ(Str(s), file);
    }
}

TEST(ApeTagWrite, ATagTheReaderWouldRefuseIsNotWritten) {
    const std::string file = kAudio + Tag({Item("Title", "old")});
    ApeMemoryStream s(Bytes(file));
    ApeTagSet set(&s, true);
    // A value of kMaxItemBytes bytes plus its key and item head gives a tag the reader's size
    // check would refuse, so Save fails with BadParameter and leaves the stream as it was.
    const std::string big(ApeTagFooter::kMaxItemBytes, 'x');
    ASSERT_EQ(set.SetText(L"Big", big, true), ApeError::Success);
    EXPECT_EQ(set.Save(false), ApeError::BadParameter);
    EXPECT_EQ(Str(s), file);  // the old tag stays
}

TEST(ApeTagWrite, WritesAnId3v11Record) {
    ApeMemoryStream s(Bytes(kAudio));
    ApeTagSet set(&s, true);
    // The long title is cut to 30 bytes, Renée is stored as Windows-1252 with 0 padding, the year
    // keeps its first 4 characters, track 5/9 gives 5, and genre rock matches regardless of case
    // as 17.
    set.SetTextW(L"Title", L"A title far longer than thirty characters in all");
    set.SetTextW(L"Artist", L"Ren\u00E9e");
    set.SetTextW(L"Year", L"2001-02-03");
    set.SetTextW(L"Track", L"5/9");
    set.SetTextW(L"Genre", L"rock");
    ASSERT_EQ(set.Save(true), ApeError::Success);
    const std::string out = Str(s);
    ASSERT_EQ(out.size(), kAudio.size() + 128);
    const std::string rec = out.substr(kAudio.size());
    EXPECT_EQ(rec.substr(0, 3), "TAG");
    EXPECT_EQ(rec.substr(3, 30), "A title far longer than thirty");
    EXPECT_EQ(rec.substr(33, 6), std::string("Ren\xE9"
                                             "e\0",
                                             6));
    EXPECT_EQ(rec.substr(93, 4), "2001");
    EXPECT_EQ(rec[125], 0);
    EXPECT_EQ(static_cast<uint8_t>(rec[126]), 5);
    EXPECT_EQ(static_cast<uint8_t>(rec[127]), 17);

    // An unknown genre name gives 255, and a set with no items has nothing to build from, so
    // BuildId3v1 returns Undefined.
    set.SetTextW(L"Genre", L"No such genre");
    Id3v1Record r;
    ASSERT_EQ(set.BuildId3v1(&r), ApeError::Success);
    EXPECT_EQ(r.genre, 255);
    set.ClearItems();
    EXPECT_EQ(set.BuildId3v1(&r), ApeError::Undefined);
}

TEST(ApeTagItems, SetRemoveAndReadOnly) {
    ApeMemoryStream s(Bytes(kAudio + Tag({Item("Locked", "v", kApeItemReadOnly)})));
    ApeTagSet set(&s, true);
    // A read-only item refuses both a new value and removal by an empty value.
    EXPECT_EQ(set.SetText(L"Locked", "new", true), ApeError::Undefined);
    EXPECT_EQ(set.SetText(L"Locked", "", true), ApeError::Undefined);
    EXPECT_EQ(ValueOf(set, L"Locked"), "v");
    set.SetIgnoreReadOnly(true);
    // With the guard off, a key that differs only in case replaces the item, and the stored name
    // takes the new case.
    EXPECT_EQ(set.SetText(L"locked", "new", true), ApeError::Success);
    EXPECT_EQ(Names(set), (std::vector<std::wstring>{L"locked"}));
    EXPECT_EQ(set.SetText(L"Other", "", true), ApeError::Undefined);  // nothing to remove
    EXPECT_EQ(set.SetItem(L"", "x", 1, 0), ApeError::Undefined);
    EXPECT_EQ(set.SetItem(L"K\u00E9y", "x", 1, 0), ApeError::Undefined);  // the reader could not read it back
    // An empty value with null data is accepted but stores no item.
    EXPECT_EQ(set.SetItem(L"Empty", nullptr, 0, 0), ApeError::Success);
    EXPECT_EQ(set.FindItem(L"Empty"), nullptr);
    EXPECT_EQ(set.RemoveItemAt(5), ApeError::Undefined);
    // Removal also matches without regard to case.
    EXPECT_EQ(set.RemoveItem(L"LOCKED"), ApeError::Success);
    EXPECT_EQ(set.ItemCount(), 0);
}

TEST(ApeTagItems, BufferGettersReportSizesAndNeverOverrun) {
    ApeMemoryStream s(Bytes(kAudio + Tag({Item("Title", "Hello"), Item("Bin", "abcdefgh", kApeItemBinary)})));
    ApeTagSet set(&s, true);

    wchar_t wide[5];
    int32_t chars = 5;
    // Hello needs 6 wide characters with its terminator, so a 5-character buffer fails and chars
    // reports the 6 needed; a missing key reports 0.
    EXPECT_EQ(set.GetTextW(L"Title", wide, &chars), ApeError::Undefined);
    EXPECT_EQ(chars, 6);
    chars = 5;
    EXPECT_EQ(set.GetTextW(L"Missing", wide, &chars), ApeError::Undefined);
    EXPECT_EQ(chars, 0);

    // A buffer exactly as long as the text has no room for its 0 byte.
    char narrow[8];
    std::memset(narrow, '#', sizeof narrow);
    int32_t size = 5;
    // The failed call must leave narrow[5] as the '#' filler; with 6 bytes the call succeeds and
    // size becomes 5, the text without its 0 byte.
    EXPECT_EQ(set.GetText(L"Title", narrow, &size, false), ApeError::Undefined);
    EXPECT_EQ(narrow[5], '#');
    size = 6;
    EXPECT_EQ(set.GetText(L"Title", narrow, &size, true), ApeError::Success);
    EXPECT_EQ(size, 5);
    EXPECT_STREQ(narrow, "Hello");

    uint8_t bytes[4];
    size = 4;
    // The byte getter reports the full 8 when the buffer is short, and a 0-byte buffer fails even
    // though the item exists.
    EXPECT_EQ(set.GetItemBytes(L"Bin", bytes, &size), ApeError::Undefined);
    EXPECT_EQ(size, 8);
    uint8_t big[16];
    size = 16;
    EXPECT_EQ(set.GetItemBytes(L"bin", big, &size), ApeError::Success);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(big), 8), "abcdefgh");
    size = 0;
    EXPECT_EQ(set.GetItemBytes(L"bin", big, &size), ApeError::Undefined);
}

TEST(ApeTagFiles, TagsFfmpegWritesAreRead) {
    if (!testsupport::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    testsupport::ScratchDir dir;
    const auto path = dir / "in.wv";
    // The external encoder writes a short file with three metadata fields; an APE tag of version
    // 2000 holding the UTF-8 title must be read back.
    ASSERT_EQ(testsupport::Run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=d=0.2",
                                "-c:a", "wavpack", "-metadata", "title=Caf\xC3\xA9", "-metadata",
                                "artist=Bob", "-metadata", "album=Disc", path.string()})
                  .exitCode,
              0);
    auto set = CreateApeTagSet(Utf8ToWideAlloc(path.string()));
    EXPECT_TRUE(set->HasApeTag());
    EXPECT_EQ(set->ApeTagVersion(), 2000);
    EXPECT_EQ(ValueOf(*set, L"Title"), "Caf\xC3\xA9");
    EXPECT_EQ(ValueOf(*set, L"Artist"), "Bob");
    EXPECT_EQ(ValueOf(*set, L"Album"), "Disc");
}

TEST(ApeTagFiles, FfprobeReadsTheTagWeWrite) {
    if (!testsupport::HaveProgram("ffmpeg") || !testsupport::HaveProgram("ffprobe")) GTEST_SKIP();
    testsupport::ScratchDir dir;
    const auto path = dir / "out.wv";
    ASSERT_EQ(testsupport::Run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=d=0.2",
                                "-c:a", "wavpack", "-metadata", "title=Old", path.string()})
                  .exitCode,
              0);
    // Two rounds of clearing and rewriting must leave the same file size, and the external prober
    // must see both non-ASCII values as UTF-8.
    std::uintmax_t sizes[2];
    for (int round = 0; round < 2; ++round) {
        auto set = CreateApeTagSet(Utf8ToWideAlloc(path.string()));
        set->ClearItems();
        set->SetTextW(L"Title", L"Caf\u00E9 \U0001F3B5");
        set->SetTextW(L"Artist", L"Ren\u00E9e");
        ASSERT_EQ(set->Save(false), ApeError::Success);
        sizes[round] = std::filesystem::file_size(path);
    }
    EXPECT_EQ(sizes[0], sizes[1]);
    const auto out = testsupport::Run(
        {"ffprobe", "-v", "error", "-show_entries", "format_tags", "-of", "default=nw=1", path.string()});
    ASSERT_EQ(out.exitCode, 0);
    EXPECT_NE(out.out.find("TAG:Title=Caf\xC3\xA9 \xF0\x9F\x8E\xB5"), std::string::npos) << out.out;
    EXPECT_NE(out.out.find("TAG:Artist=Ren\xC3\xA9"
                           "e"),
              std::string::npos)
        << out.out;
}

TEST(ApeTagFiles, Id3v1FromLame) {
    if (!testsupport::HaveProgram("lame") || !testsupport::HaveProgram("sox")) GTEST_SKIP();
    testsupport::ScratchDir dir;
    const auto wav = dir / "in.wav";
    const auto mp3 = dir / "out.mp3";
    // A 0.1-second tone is encoded with only an ID3v1 record; each field, the track number and the
    // genre by name must come back.
    ASSERT_EQ(
        testsupport::Run({"sox", "-n", "-r", "44100", "-c", "1", wav.string(), "synth", "0.1", "sine", "440"})
            .exitCode,
        0);
    ASSERT_EQ(testsupport::Run({"lame", "--quiet", "--id3v1-only", "--tt", "Title", "--ta", "Artist", "--tl",
                                "Album", "--ty", "1999", "--tc", "Note", "--tn", "7", "--tg", "Jazz",
                                wav.string(), mp3.string()})
                  .exitCode,
              0);
    auto set = CreateApeTagSet(Utf8ToWideAlloc(mp3.string()));
    EXPECT_TRUE(set->HasId3v1());
    EXPECT_FALSE(set->HasApeTag());
    EXPECT_EQ(ValueOf(*set, L"Title"), "Title");
    EXPECT_EQ(ValueOf(*set, L"Artist"), "Artist");
    EXPECT_EQ(ValueOf(*set, L"Album"), "Album");
    EXPECT_EQ(ValueOf(*set, L"Year"), "1999");
    EXPECT_EQ(ValueOf(*set, L"Comment"), "Note");
    EXPECT_EQ(ValueOf(*set, L"Track"), "7");
    EXPECT_EQ(ValueOf(*set, L"Genre"), "Jazz");
}

TEST(ApeTagFiles, MissingFileGivesAnEmptySet) {
    // Even for a path that cannot exist, the factory gives an empty set that answers queries; only
    // Save reports failure.
    auto set = CreateApeTagSet(L"/nonexistent/quillet/file.ape");
    EXPECT_EQ(set->ItemAt(0), nullptr);
    EXPECT_FALSE(set->HasApeTag());
    EXPECT_NE(set->Save(false), ApeError::Success);
}

}  // namespace
