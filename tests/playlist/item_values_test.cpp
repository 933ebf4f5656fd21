/*
 * Checks the helpers that turn a decoder, a bare file path, a media probe or an item's values into
 * playlist item data and display text. WAV files written by the fake provider stand in for real
 * media. Meta marks a value that GetMeta leaves unset as "<absent>", so a missing value and an
 * empty one differ.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/utilities.h"
#include "playlist/item_values.h"
#include "tests/playlist/fake_providers.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::ScratchDir;
using testsupport::WriteAll;

std::wstring Meta(const PlaylistItemPtr& item, MetaType kind) {
    std::wstring text = L"<absent>";
    item->GetMeta(kind, text);
    return text;
}

// statx fills the birth time only where the file system keeps one, and the mask tells whether it
// did.
bool HasBirthTime(const std::filesystem::path& path) {
    struct statx info {};
    return statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &info) == 0 && (info.stx_mask & STATX_BTIME);
}

TEST(ItemValues, FromDecoder) {
    ScratchDir dir;
    // 88200 frames at 44100 Hz is 2 seconds; 16-bit stereo is 4 bytes a frame, so 352800 data
    // bytes, and the expected 352844 adds 44 header bytes.
    playlisttest::WriteWav(dir / "tone.wav", 44100, 2, 88200);
    playlisttest::WavOnlyProviderManager providers;
    auto decoders = providers.OpenFile(Utf8ToWide((dir / "tone.wav").string()), nullptr);
    ASSERT_EQ(decoders.size(), 1u);
    const auto item = PlaylistItemFromDecoder(decoders.front());

    EXPECT_EQ(item->itemType, kItemTypeFile);
    const std::pair<MetaType, const wchar_t*> expected[] = {
        {MetaType::Title, L"Tone tone"},      {MetaType::Channels, L"2"},
        {MetaType::BitsPerSample, L"16"},     {MetaType::SampleRate, L"44100"},
        {MetaType::Encoding, L"lossless"},    {MetaType::Codec, L"WAV"},
        {MetaType::TagType, L"RIFF"},         {MetaType::LengthSamples, L"88200"},
        {MetaType::LengthSeconds, L"2"},      {MetaType::LengthHmsMs, L"00:02.000"},
        {MetaType::FileSizeBytes, L"352844"}, {MetaType::FileNameExt, L"tone.wav"},
        {MetaType::Bitrate, L"<absent>"},     {MetaType::Artist, L"<absent>"},
    };
    for (const auto& [kind, text] : expected) EXPECT_EQ(Meta(item, kind), text) << static_cast<int>(kind);
    // The creation time where the file system keeps one.
    EXPECT_EQ(Meta(item, MetaType::FileTimeRaw) != L"<absent>", HasBirthTime(dir / "tone.wav"));
}

TEST(ItemValues, FromFileAloneAndFromCueTrackPaths) {
    ScratchDir dir;
    WriteAll(dir / "album.cue", std::string(1234, 'x'));
    // The second argument is a length in seconds: -1 leaves it unset, while 0 sets it to 0 (see
    // missing below); 1234 bytes is 1234 / 1024 ≈ 1.21 KB.
    const auto plain = PlaylistItemFromFile(Utf8ToWide((dir / "album.cue").string()), -1);
    EXPECT_EQ(Meta(plain, MetaType::FileSizeBytes), L"1234");
    EXPECT_EQ(Meta(plain, MetaType::FileSizeText), L"1.21 KB");
    EXPECT_EQ(Meta(plain, MetaType::LengthSeconds), L"<absent>");

    const auto track =
        PlaylistItemFromFile(MakeCueTrackPath(3, Utf8ToWide((dir / "album.cue").string())), 61.5);
    EXPECT_EQ(Meta(track, MetaType::Subsong), L"03");
    EXPECT_EQ(Meta(track, MetaType::FileSizeBytes), L"1234");
    EXPECT_EQ(Meta(track, MetaType::LengthHmsMs), L"01:01.500");

    // A missing file gets no size or time, but the given length still applies.
    const auto missing = PlaylistItemFromFile(Utf8ToWide((dir / "gone.wav").string()), 0);
    EXPECT_EQ(Meta(missing, MetaType::FileSizeBytes), L"<absent>");
    EXPECT_EQ(Meta(missing, MetaType::FileTimeRaw), L"<absent>");
    EXPECT_EQ(Meta(missing, MetaType::LengthSeconds), L"0");
}

TEST(ItemValues, ProbeDurations) {
    MediaProbeResult probe;
    // In these cases an empty probe gives 0, a nonzero audio stream duration wins over video, and
    // a set durationUs wins over all streams; every duration is in microseconds.
    EXPECT_EQ(ProbeDurationSeconds(probe), 0.0);
    probe.streams = {{kProbeStreamVideo, 90000000}, {kProbeStreamAudio, 0}};
    EXPECT_EQ(ProbeDurationSeconds(probe), 90.0);
    probe.streams.push_back({kProbeStreamAudio, 30500000});
    EXPECT_EQ(ProbeDurationSeconds(probe), 30.5);
    probe.durationUs = 1000000;
    EXPECT_EQ(ProbeDurationSeconds(probe), 1.0);
    EXPECT_TRUE(probe.HasVideo());
}

TEST(ItemValues, DisplayTexts) {
    auto item = std::make_shared<PlaylistItem>(kItemTypeFile);
    // The title falls back to the file name, then to "unknown", and a null item gives empty text.
    // The artist part comes from the track artist, then the album artist, then the composer, as
    // the three steps below show.
    EXPECT_EQ(GetDisplayTitle(item), L"unknown");
    EXPECT_EQ(GetDisplayArtistTitle(item, L" - "), L"unknown");
    EXPECT_EQ(GetDisplayTitle(nullptr), L"");
    item->SetFileName(L"/m/song.ogg");
    EXPECT_EQ(GetDisplayTitle(item), L"song.ogg");
    item->meta[MetaType::Composer] = L"C";
    EXPECT_EQ(GetDisplayArtistTitle(item, L" - "), L"C - song.ogg");
    item->meta[MetaType::AlbumArtist] = L"AA";
    item->meta[MetaType::Title] = L"T";
    EXPECT_EQ(GetDisplayArtistTitle(item, L" / "), L"AA / T");
    item->meta[MetaType::TrackArtist] = L"TA";
    EXPECT_EQ(GetDisplayArtistTitle(item, L" - "), L"TA - T");
}

}  // namespace
