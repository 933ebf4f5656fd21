// The archive reader against the serialization library itself: archives that the
// library writes on this platform (8-byte sizes and longs, 4-byte wide characters) of
// classes laid out as the older builds stored playlists and effect queues are read by
// our readers with those widths, and our test writer produces the same bytes.
#include "core/legacy_archive.h"

#include <gtest/gtest.h>

#include <boost/archive/binary_oarchive.hpp>
#include <boost/archive/text_oarchive.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/shared_ptr.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/utility.hpp>
#include <boost/serialization/variant.hpp>
#include <boost/serialization/vector.hpp>
#include <boost/serialization/version.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/variant.hpp>
#include <map>
#include <sstream>

#include "engine/effects_queue_data.h"
#include "playlist/legacy_playlists.h"
#include "tests/support/legacy_archive_writer.h"

namespace mirror {

// The reads below show these kinds come back as title, album, fractional length, the source path
// (the file name is taken from it) and file size.
enum Kind { kTitle = 0, kAlbum = 3, kLength = 1012, kSource = 1017, kSize = 1019 };
using Value = boost::variant<int64_t, int, double, std::string>;

struct Item {
    // With no default constructor, the library restores Item only through load_construct_data,
    // which reads the type before serialize runs.
    explicit Item(int t) : type(t) {}
    int type;
    std::vector<std::pair<Kind, Value>> texts;
    std::vector<std::pair<std::string, std::string>> tech;
    template <class Archive>
    void serialize(Archive& ar, unsigned) {
        // The order of these calls is the stored order, and the readers read fields in exactly
        // this order.
        ar & texts;
        ar & tech;
    }
};

struct List {
    std::wstring name;
    std::vector<boost::shared_ptr<Item>> items;
    int current = 0;
    template <class Archive>
    void serialize(Archive& ar, unsigned) {
        ar & name;
        ar & items;
        ar & current;
    }
};

struct ManagerData {
    // Playlists are keyed by unsigned long, whose width is one of those the readers are given.
    std::vector<std::pair<unsigned long, boost::shared_ptr<List>>> lists;
    int current = 0;
    int playing = 0;
    template <class Archive>
    void serialize(Archive& ar, unsigned) {
        ar & lists;
        ar & current;
        ar & playing;
    }
};

struct EffectItem {
    std::string name;
    std::map<std::wstring, std::wstring> values;
    template <class Archive>
    void serialize(Archive& ar, unsigned) {
        ar & name;
        ar & values;
    }
};

}  // namespace mirror

// The class versions are written into the archive; the writer test repeats 2 for List and 6 for
// Item.
BOOST_CLASS_VERSION(mirror::Item, 6)
BOOST_CLASS_VERSION(mirror::List, 2)
BOOST_CLASS_VERSION(mirror::ManagerData, 1)

namespace boost::serialization {
template <class Archive>
void save_construct_data(Archive& ar, const mirror::Item* item, unsigned) {
    // The type is written as construct data ahead of the fields, which is why the writer emits
    // Int(3) right after the Item pointer.
    ar << item->type;
}
template <class Archive>
void load_construct_data(Archive& ar, mirror::Item* item, unsigned) {
    int type = 0;
    // Constructs the Item in place in the storage the library provides.
    ar >> type;
    ::new (item) mirror::Item(type);
}
}  // namespace boost::serialization

namespace {

using testsupport::LegacyArchiveWriter;

constexpr LegacyArchiveWidths kNative{sizeof(size_t), sizeof(long), sizeof(wchar_t)};

template <class OArchive, class T>
std::string Write(const T& value) {
    std::ostringstream out;
    {
        // The inner scope ends the archive before the string is taken, so all it writes is
        // included.
        OArchive ar(out);
        ar << value;
    }
    return out.str();
}

uint32_t LibraryVersion() {
    // Lets our writer emit the same header version as the library.
    return static_cast<uint32_t>(boost::archive::BOOST_ARCHIVE_VERSION());
}

mirror::ManagerData SampleManager() {
    auto item = boost::make_shared<mirror::Item>(1);
    // The title is stored as UTF-8 bytes and must read back as the matching wide string; 1 << 40
    // is 1099511627776, the size checked later.
    item->texts = {{mirror::kTitle, std::string("T\xC3\xADtulo")},
                   {mirror::kAlbum, 42},
                   {mirror::kLength, 61.5},
                   {mirror::kSource, std::string("/m/a.flac")},
                   {mirror::kSize, int64_t{1} << 40}};
    item->tech = {{"codec", "flac"}};
    auto first = boost::make_shared<mirror::List>();
    first->name = L"Erste \u00fc";
    // The same item twice with a null between: the reader drops the null and keeps the sharing, so
    // the list reads back with three entries, the first two being one object.
    first->items = {item, nullptr, item, boost::make_shared<mirror::Item>(2)};
    first->current = 2;
    auto second = boost::make_shared<mirror::List>();
    second->name = L"";
    second->current = -1;
    mirror::ManagerData data;
    // first is stored under keys 5 and 8; the library writes it once and refers back the second
    // time, and the reader must give both entries the same contents.
    data.lists = {{5ul, first}, {6ul, second}, {8ul, first}};
    data.current = 1;
    data.playing = 0;
    return data;
}

TEST(LegacyArchiveAgainstTheLibrary, PlaylistStore) {
    const std::string bytes = Write<boost::archive::binary_oarchive>(SampleManager());
    PlaylistStoreData data;
    ASSERT_TRUE(ReadLegacyPlaylistStore(bytes, data, kNative));
    ASSERT_EQ(data.playlists.size(), 3u);
    EXPECT_EQ(data.currentIndex, 1);
    EXPECT_EQ(data.playingIndex, 0);
    EXPECT_EQ(data.playlists[0].first, 5u);
    // One playlist object stored twice: two playlists alike.
    EXPECT_EQ(data.playlists[2].second->name, data.playlists[0].second->name);
    EXPECT_EQ(data.playlists[2].second->Count(), 3);
    const auto& first = *data.playlists[0].second;
    EXPECT_EQ(first.name, L"Erste \u00fc");
    ASSERT_EQ(first.Count(), 3);
    EXPECT_EQ(first.currentIndex, 2);
    const auto& item = *first.entries[0].second;
    EXPECT_EQ(first.entries[1].second.get(), &item);
    EXPECT_EQ(first.entries[2].second->itemType, 2);
    EXPECT_EQ(item.itemType, 1);
    std::wstring text;
    ASSERT_TRUE(item.GetMeta(MetaType::Title, text));
    EXPECT_EQ(text, L"T\u00edtulo");
    ASSERT_TRUE(item.GetMeta(MetaType::Album, text));
    EXPECT_EQ(text, L"42");
    ASSERT_TRUE(item.GetMeta(MetaType::LengthSecondsFloat, text));
    EXPECT_EQ(text, L"61.5");
    ASSERT_TRUE(item.GetMeta(MetaType::FileNameExt, text));
    EXPECT_EQ(text, L"a.flac");
    ASSERT_TRUE(item.GetMeta(MetaType::FileSizeBytes, text));
    EXPECT_EQ(text, L"1099511627776");
    EXPECT_EQ(item.tech, (std::vector<std::pair<std::string, std::string>>{{"codec", "flac"}}));
    EXPECT_EQ(data.playlists[1].second->currentIndex, -1);
}

TEST(LegacyArchiveAgainstTheLibrary, PlaylistFile) {
    const std::string bytes = Write<boost::archive::binary_oarchive>(SampleManager().lists[0].second);
    std::vector<PlaylistItemPtr> items;
    ASSERT_TRUE(ReadLegacyPlaylistFile(bytes, items, kNative));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], items[1]);
}

// Our writer, given the library's widths and version, lays out the same bytes.
TEST(LegacyArchiveAgainstTheLibrary, OurWriterMatchesTheLibrary) {
    auto item = boost::make_shared<mirror::Item>(3);
    item->texts = {{mirror::kTitle, std::string("x")}, {mirror::kLength, 2.5}};
    auto list = boost::make_shared<mirror::List>();
    list->name = L"L";
    list->items = {item, nullptr, item};
    list->current = 1;

    // The expected stream built by hand, one part per call in the order the library writes them; a
    // version is given only where a type first appears.
    LegacyArchiveWriter w(LegacyArchiveWriter::Form::kBinary, LibraryVersion(), kNative);
    // The items of a vector of shared pointers carry the shared pointer's version.
    w.Object("shared_ptr<List>", 1).Pointer("List", 2).Wide(u"L").Object("vector").Collection(3, 1);
    w.Object("shared_ptr<Item>", 1).Pointer("Item", 6).Int(3);
    w.Object("texts").Collection(2);
    // This library version tracks every variant: each one has an object id.
    w.Object("text").Int(0).Object("variant", 0, true).Int(3).String("x");
    w.Object("text").Int(1012).Object("variant").Int(2).Double(2.5);
    w.Object("tech").Collection(0);
    w.Object("shared_ptr<Item>").NullPointer();
    // The third entry refers back to the Item already written instead of writing it again, and the
    // trailing Int(1) is the list's current index.
    w.Object("shared_ptr<Item>").PointerTo("Item", 1);
    w.Int(1);
    EXPECT_EQ(w.Bytes(), Write<boost::archive::binary_oarchive>(list));
}

std::vector<mirror::EffectItem> SampleEffects() {
    // One value has an empty key and one effect has no values at all.
    return {{"dzr.Gain", {{L"Gain", L"0.5"}, {L"Enabled", L"1"}, {L"", L"\u00e9"}}}, {"dzr.Echo", {}}};
}

void ExpectSampleEffects(const std::vector<LegacyEffectItem>& items) {
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].name, "dzr.Gain");
    EXPECT_EQ(items[0].settings->GetString(L"Gain", L"-"), L"0.5");
    EXPECT_EQ(items[0].settings->GetInt(L"Enabled", 0), 1);
    EXPECT_EQ(items[0].settings->GetString(L"", L"-"), L"\u00e9");
    EXPECT_EQ(items[1].name, "dzr.Echo");
    EXPECT_TRUE(items[1].settings->Values().empty());
}

TEST(LegacyArchiveAgainstTheLibrary, EffectQueueBinaryAndText) {
    std::vector<LegacyEffectItem> items;
    ASSERT_TRUE(ReadLegacyEffectItems(Write<boost::archive::binary_oarchive>(SampleEffects()),
                                      LegacyArchiveReader::Form::kBinary, items, kNative));
    ExpectSampleEffects(items);
    // The same effects as a text archive must read back alike.
    const std::string text = Write<boost::archive::text_oarchive>(SampleEffects());
    ASSERT_TRUE(ReadLegacyEffectItems(text, LegacyArchiveReader::Form::kText, items, kNative));
    ExpectSampleEffects(items);
    // Text of the wrong form is no binary archive, and the reverse.
    EXPECT_FALSE(ReadLegacyEffectItems(text, LegacyArchiveReader::Form::kBinary, items, kNative));
    EXPECT_TRUE(items.empty());
}

// The reader's own checks on values.
TEST(LegacyArchiveReader, HeaderAndValues) {
    // A text archive with library version 17; the reader reports that version and reads each value
    // in turn, then throws once the data is used up.
    LegacyArchiveWriter w(LegacyArchiveWriter::Form::kText, 17);
    // 4000000000 does not fit a 32-bit int, -(1 << 60) needs 64 bits, and the wide string holds a
    // character beyond 16 bits.
    w.Int(-5).ULong(4000000000u).Int64(-(int64_t{1} << 60)).String("a b").Wide(u"\u00e9\U0001D11E").Double(0.25);
    LegacyArchiveReader r(w.Bytes(), LegacyArchiveReader::Form::kText);
    EXPECT_EQ(r.LibraryVersion(), 17u);
    EXPECT_EQ(r.ReadInt(), -5);
    EXPECT_EQ(r.ReadUnsignedLong(), 4000000000u);
    EXPECT_EQ(r.ReadInt64(), -(int64_t{1} << 60));
    EXPECT_EQ(r.ReadString(), "a b");
    EXPECT_EQ(r.ReadWideString(), L"\u00e9\U0001D11E");
    EXPECT_EQ(r.ReadDouble(), 0.25);
    EXPECT_THROW(r.ReadInt(), LegacyArchiveError);

    // Each malformed header throws: empty text, a missing or non-numeric version, version 99, a
    // misspelled signature and a negative first number.
    for (const char* bad : {"", "22 serialization::archive", "22 serialization::archive x",
                            "22 serialization::archive 99", "21 serialization::archiv 17", "-1 x 17"})
        EXPECT_THROW(LegacyArchiveReader(bad, LegacyArchiveReader::Form::kText), LegacyArchiveError) << bad;
    LegacyArchiveWriter numbers(LegacyArchiveWriter::Form::kText, 17);
    // 12x has trailing characters and 99999999999 overflows an int, so both reads throw.
    numbers.Raw(" 12x 99999999999 ");
    LegacyArchiveReader n(numbers.Bytes(), LegacyArchiveReader::Form::kText);
    EXPECT_THROW(n.ReadInt(), LegacyArchiveError);
    EXPECT_THROW(n.ReadInt(), LegacyArchiveError);
}

}  // namespace
