/*
 * Checks KoTag and KoSharedTag through the IKoTag calls. A field holds several values joined by 0
 * separators, and number fields split a/b pairs into number and total. Pictures are kept per type
 * in insertion order, and kinds form a sorted, deduplicated '|' list. KoSharedTag reads its own
 * fields before those of a shared album tag and writes kinds to the album tag. The name helpers
 * map field keys both ways and parse number pairs.
 */
#include "providers/tag.h"

#include <gtest/gtest.h>

namespace {

// Reads a field and fails the test, naming the field, if the read does not return KO_OK.
std::wstring Text(IKoTag& tag, int32_t field) {
    std::wstring text;
    EXPECT_EQ(tag.GetText(field, text), KO_OK) << "field " << field;
    return text;
}

TEST(Tag, SeveralValuesOfOneField) {
    KoTag tag;
    EXPECT_EQ(tag.SetText(kTagTitle, L"A"), KO_OK);
    tag.SetText(kTagTitle, L"B");
    tag.SetText(kTagTitle, L"A");
    // Values are joined by a 0 separator in the order first added; the repeated A is dropped.
    EXPECT_EQ(Text(tag, kTagTitle), std::wstring(L"A\0B", 3));
    tag.SetText(kTagTitle, L"b");  // values compare case-sensitively
    EXPECT_EQ(Text(tag, kTagTitle), std::wstring(L"A\0B\0b", 5));
    tag.SetText(kTagYear, L"1999");
    tag.SetText(kTagYear, L"2001");
    EXPECT_EQ(Text(tag, kTagYear), std::wstring(L"1999\0"
                                                L"2001",
                                                9));
}

TEST(Tag, RunsOfSeparatorsCountAsOne) {
    KoTag tag;
    // A stored run of two separators is kept, and adding Y finds Y already present, so nothing
    // changes.
    tag.SetText(kTagArtist, std::wstring(L"X\0\0Y", 4));
    tag.SetText(kTagArtist, L"Y");
    EXPECT_EQ(Text(tag, kTagArtist), std::wstring(L"X\0\0Y", 4));
}

// One case: the input to a number field and the expected number and total.
struct PairCase {
    int32_t field;
    const wchar_t* input;
    const wchar_t* number;  // null: field absent
    const wchar_t* total;   // null: total field absent
};

// Track numbers and totals pad to two digits, disc values do not. Input that is not digits around
// at most one slash leaves the number empty and sets no total.
const PairCase kPairs[] = {
    {kTagTrackNumber, L"3/12", L"03", L"12"},  {kTagTrackNumber, L"3/5", L"03", L"05"},
    {kTagTrackNumber, L"12", L"12", nullptr},  {kTagTrackNumber, L"5/9", L"05", L"09"},
    {kTagTrackNumber, L"/7", L"", L"07"},      {kTagTrackNumber, L"3 of 12", L"", nullptr},
    {kTagTrackNumber, L"1/2/3", L"", nullptr}, {kTagDiscNumber, L"1/2", L"1", L"2"},
    {kTagDiscNumber, L"4", L"4", nullptr},
};

TEST(Tag, NumberPairs) {
    for (const auto& c : kPairs) {
        SCOPED_TRACE(testing::Message() << "field " << c.field << " input " << c.input);
        KoTag tag;
        EXPECT_EQ(tag.SetText(c.field, c.input), KO_OK);
        ASSERT_TRUE(tag.HasText(c.field));
        EXPECT_EQ(Text(tag, c.field), c.number);
        // Disc numbers pair with total discs, track numbers with total tracks.
        const int32_t totalField = c.field == kTagTrackNumber ? kTagTotalTracks : kTagTotalDiscs;
        if (c.total)
            EXPECT_EQ(Text(tag, totalField), c.total);
        else
            EXPECT_FALSE(tag.HasText(totalField));
    }
}

TEST(Tag, PairsReplaceAndTotalsPad) {
    KoTag tag;
    tag.SetText(kTagTrackNumber, L"3/12");
    // A bare number replaces only the number; the total from 3/12 stays.
    tag.SetText(kTagTrackNumber, L"4");
    EXPECT_EQ(Text(tag, kTagTrackNumber), L"04");
    EXPECT_EQ(Text(tag, kTagTotalTracks), L"12");
    // An unparsable value leaves the earlier number in place.
    tag.SetText(kTagTrackNumber, L"bad");
    EXPECT_EQ(Text(tag, kTagTrackNumber), L"04");
    // A total of tracks set on its own still pads; total discs do not.
    tag.SetText(kTagTotalTracks, L"7");
    EXPECT_EQ(Text(tag, kTagTotalTracks), L"07");
    tag.SetText(kTagTotalDiscs, L"3");
    EXPECT_EQ(Text(tag, kTagTotalDiscs), L"3");
}

TEST(Tag, RangesOfIdsAndPictureTypes) {
    KoTag tag;
    // 16 and -1 are outside the field ids, so the set is refused.
    EXPECT_EQ(tag.SetText(16, L"x"), KO_E_INVALID_ARG);
    EXPECT_EQ(tag.SetText(-1, L"x"), KO_E_INVALID_ARG);
    // Picture types 21 and -1 are refused too, and nothing refused is stored.
    EXPECT_EQ(tag.AddPicture(21, {1}), KO_E_INVALID_ARG);
    EXPECT_EQ(tag.AddPicture(-1, {1}), KO_E_INVALID_ARG);
    EXPECT_TRUE(tag.IsEmpty());
    std::wstring text;
    EXPECT_EQ(tag.GetText(kTagTitle, text), KO_E_NOT_FOUND);
}

TEST(Tag, PicturesByTypeInOrder) {
    KoTag tag;
    KoByteString out;
    int32_t type = -1;
    EXPECT_EQ(tag.GetFirstPicture(out, type), KO_E_NOT_FOUND);
    // The back cover is added first, yet GetFirstPicture returns the front cover.
    tag.AddPicture(kPictureBackCover, {4});
    tag.AddPicture(kPictureFrontCover, {1});
    tag.AddPicture(kPictureFrontCover, {2});
    EXPECT_EQ(tag.GetPictureCount(), 3);
    EXPECT_EQ(tag.CountPictures(kPictureFrontCover), 2);
    // The index counts within one type, from 0, in insertion order.
    EXPECT_EQ(tag.GetPicture(kPictureFrontCover, out, 1), KO_OK);
    EXPECT_EQ(out, KoByteString{2});
    EXPECT_EQ(tag.GetPicture(kPictureFrontCover, out, 2), KO_E_NOT_FOUND);
    // A negative index or a bad type is an argument error; an index past the end is not-found.
    EXPECT_EQ(tag.GetPicture(kPictureFrontCover, out, -1), KO_E_INVALID_ARG);
    EXPECT_EQ(tag.GetPicture(21, out, 0), KO_E_INVALID_ARG);
    EXPECT_EQ(tag.GetPicture(kPictureBackCover, out, 1), KO_E_NOT_FOUND);
    EXPECT_EQ(tag.GetFirstPicture(out, type), KO_OK);
    EXPECT_EQ(type, kPictureFrontCover);
    EXPECT_EQ(out, KoByteString{1});
    EXPECT_TRUE(tag.HasPicture(kPictureBackCover));
    EXPECT_FALSE(tag.HasPicture(0));
}

TEST(Tag, KindsJoinInOrder) {
    KoTag tag;
    EXPECT_EQ(tag.GetKinds(), L"");
    // Kinds are deduplicated and sorted, not kept in the order added.
    tag.AddKind(L"id3v1");
    tag.AddKind(L"apev2");
    tag.AddKind(L"id3v1");
    EXPECT_EQ(tag.GetKinds(), L"apev2|id3v1");
    EXPECT_FALSE(tag.IsEmpty());
}

TEST(Tag, KindsOrderAsUtf16) {
    // U+FF21 sorts after a supplementary character in code points but before it in UTF-16.
    Utf16Less less;
    // Comparison is by UTF-16 code units: U+1F600 is the surrogate pair D83D DE00, and 0xD83D is
    // below 0xFF21, though its code point is above.
    EXPECT_TRUE(less(L"\U0001F600", L"\uFF21"));
    EXPECT_FALSE(less(L"\uFF21", L"\U0001F600"));
    // A prefix sorts before a longer string.
    EXPECT_TRUE(less(L"a", L"ab"));
}

TEST(Tag, MergeKeepsExistingFields) {
    auto other = std::make_shared<KoTag>();
    other->SetText(kTagTitle, L"Other");
    other->SetText(kTagAlbum, std::wstring(L"X\0Y", 3));
    other->AddPicture(kPictureFrontCover, {9});
    other->AddKind(L"id3v2");

    KoTag empty;
    // Merging into an empty tag copies every field.
    empty.MergeFrom(other);
    EXPECT_EQ(Text(empty, kTagTitle), L"Other");

    KoTag tag;
    tag.SetText(kTagTitle, L"Mine");
    tag.AddPicture(kPictureFrontCover, {1});
    // The title is already set, so Mine stays, while the absent album is taken with both its
    // values. The other tag's picture is added after the existing one, at index 1, and its kinds
    // are taken too.
    tag.MergeFrom(other);
    EXPECT_EQ(Text(tag, kTagTitle), L"Mine");
    EXPECT_EQ(Text(tag, kTagAlbum), std::wstring(L"X\0Y", 3));
    KoByteString out;
    EXPECT_EQ(tag.GetPicture(kPictureFrontCover, out, 1), KO_OK);
    EXPECT_EQ(out, KoByteString{9});
    EXPECT_EQ(tag.GetKinds(), L"id3v2");
}

TEST(Tag, MergeFromASharedTag) {
    auto album = std::make_shared<KoTag>();
    album->SetText(kTagAlbum, L"Album");
    album->AddKind(L"cue");
    auto own = std::make_shared<KoTag>();
    own->SetText(kTagTitle, L"Track");
    auto track = std::make_shared<KoSharedTag>(own, album, L"x.flac");
    KoTag tag;
    // A shared tag merges as its own fields plus the album tag's, with the album's kinds.
    tag.MergeFrom(track);
    EXPECT_EQ(Text(tag, kTagTitle), L"Track");
    EXPECT_EQ(Text(tag, kTagAlbum), L"Album");
    EXPECT_EQ(tag.GetKinds(), L"cue");
}

TEST(SharedTag, OwnFieldsOverTheAlbumTag) {
    auto album = std::make_shared<KoTag>();
    album->SetText(kTagTitle, L"Album title");
    album->SetText(kTagArtist, L"Band");
    album->AddPicture(kPictureFrontCover, {7});
    auto own = std::make_shared<KoTag>();
    own->SetText(kTagTitle, L"Song");
    KoSharedTag track(own, album, L"\\\\.\\CUE?02:/music/a.cue");

    // The own title wins, and the artist falls back to the album tag.
    EXPECT_EQ(Text(track, kTagTitle), L"Song");
    EXPECT_EQ(Text(track, kTagArtist), L"Band");
    EXPECT_TRUE(track.HasText(kTagArtist));
    EXPECT_FALSE(track.HasText(kTagGenre));
    // A shared tag adds no pictures itself but shows the album tag's picture, which stays at one.
    EXPECT_EQ(track.AddPicture(kPictureFrontCover, {1}), KO_E_NOT_SUPPORTED);
    EXPECT_EQ(album->CountPictures(kPictureFrontCover), 1);
    EXPECT_EQ(track.CountPictures(kPictureFrontCover), 1);

    // Text written through the shared tag goes to its own tag only, while AddKind writes to the
    // album tag.
    track.SetText(kTagGenre, L"Jazz");
    EXPECT_FALSE(album->HasText(kTagGenre));
    track.AddKind(L"cue");
    EXPECT_EQ(album->GetKinds(), L"cue");
    EXPECT_FALSE(track.IsEmpty());
    EXPECT_FALSE(track.HasRange());
    // An end of 0 still counts as a range once a start is set.
    track.SetRange(12.5, 0);
    EXPECT_TRUE(track.HasRange());
    EXPECT_DOUBLE_EQ(track.RangeStart(), 12.5);

    // A shared tag is empty when both its own and its album tag are empty.
    KoSharedTag blank(std::make_shared<KoTag>(), std::make_shared<KoTag>(), L"");
    EXPECT_TRUE(blank.IsEmpty());
}

TEST(TagNames, FieldFromName) {
    // Matching ignores case and accepts aliases such as Band and DATE. Unknown names and null give
    // -2, and a prefix like titl does not match.
    EXPECT_EQ(TagFieldFromName("ALBUM ARTIST"), kTagAlbumArtist);
    EXPECT_EQ(TagFieldFromName("albumartistsort"), -2);
    EXPECT_EQ(TagFieldFromName(nullptr), -2);
    EXPECT_EQ(TagFieldFromName("Band"), kTagAlbumArtist);
    EXPECT_EQ(TagFieldFromName("DiscC"), kTagDiscNumber);
    EXPECT_EQ(TagFieldFromName("disc #"), kTagDiscNumber);
    EXPECT_EQ(TagFieldFromName("Tool Name"), kTagEncoder);
    EXPECT_EQ(TagFieldFromName("DATE"), kTagYear);
    EXPECT_EQ(TagFieldFromName("disctotal"), kTagTotalDiscs);
    EXPECT_EQ(TagFieldFromName("TRACKTOTAL"), kTagTotalTracks);
    EXPECT_EQ(TagFieldFromName("description"), kTagComment);
    EXPECT_EQ(TagFieldFromName("titl"), -2);
}

TEST(TagNames, NameOfEveryField) {
    const char* expected[kTagFieldCount] = {"title",       "album",      "artist",     "band",
                                            "composer",    "genre",      "comment",    "copyright",
                                            "encodedby",   "encoder",    "lyrics",     "tracknumber",
                                            "totaltracks", "discnumber", "totaldiscs", "date"};
    // Each id has a name, and reading that name back gives the id, so written keys round-trip.
    for (int32_t id = 0; id < kTagFieldCount; ++id) {
        ASSERT_NE(TagFieldName(id), nullptr) << id;
        EXPECT_STREQ(TagFieldName(id), expected[id]);
        // Every written key reads back as its field.
        EXPECT_EQ(TagFieldFromName(TagFieldName(id)), id);
    }
    // Ids outside the fields have no name.
    EXPECT_EQ(TagFieldName(16), nullptr);
    EXPECT_EQ(TagFieldName(-1), nullptr);
}

TEST(TagNames, ParseNumberPair) {
    std::wstring n, t;
    // An empty input parses, with an empty number.
    EXPECT_TRUE(ParseNumberPair(L"", n, t));
    EXPECT_EQ(n, L"");
    // A trailing slash gives a number with an empty total.
    EXPECT_TRUE(ParseNumberPair(L"7/", n, t));
    EXPECT_EQ(n, L"7");
    EXPECT_EQ(t, L"");
    // A sign or a doubled slash fails.
    EXPECT_FALSE(ParseNumberPair(L"-1", n, t));
    EXPECT_FALSE(ParseNumberPair(L"1//2", n, t));
}

}  // namespace
