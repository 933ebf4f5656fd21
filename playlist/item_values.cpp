/*
 * Builds playlist items and their display texts. A path-only item gets its size and birth time
 * from statx on the path that CueTrackFilePath gives. A decoder item starts as such an item and
 * adds tag texts, output format, encoding, codec, tag kinds, bitrate and frame count, each only
 * when the decoder reports it. The remaining functions pick a duration from a media probe and
 * build display titles with fallbacks.
 */
#include "playlist/item_values.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "core/utilities.h"
#include "playlist/value_format.h"
#include "providers/provider_base.h"

namespace {

// Pairs a tag field read through GetText with the meta kind it fills; the artist field fills
// TrackArtist.
struct TagMapping {
    int32_t field;
    MetaType kind;
};

// In the order they are read; encoded-by and encoder come after the stream values.
constexpr TagMapping kTagTexts[] = {
    {kTagTitle, MetaType::Title},
    {kTagArtist, MetaType::TrackArtist},
    {kTagAlbum, MetaType::Album},
    {kTagAlbumArtist, MetaType::AlbumArtist},
    {kTagGenre, MetaType::Genre},
    {kTagComposer, MetaType::Composer},
    {kTagTrackNumber, MetaType::TrackNumber},
    {kTagTotalTracks, MetaType::TotalTracks},
    {kTagDiscNumber, MetaType::DiscNumber},
    {kTagTotalDiscs, MetaType::TotalDiscs},
    {kTagYear, MetaType::Date},
    {kTagComment, MetaType::Comment},
};
constexpr TagMapping kTagTextsLast[] = {
    {kTagEncodedBy, MetaType::EncodedBy},
    {kTagEncoder, MetaType::Encoder},
};

// 100-ns units between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;

// A null tag adds nothing; a field that fails or reads empty leaves the item's current value.
template <size_t N>
void CopyTagTexts(const IKoTagPtr& tag, PlaylistItem& item, const TagMapping (&table)[N]) {
    if (!tag) return;
    for (const auto& row : table) {
        std::wstring text;
        if (tag->GetText(row.field, text) == KO_OK && !text.empty()) item.meta[row.kind] = text;
    }
}

}  // namespace

PlaylistItemPtr PlaylistItemFromFile(const std::wstring& path, double seconds) {
    auto item = std::make_shared<PlaylistItem>(kItemTypeFile);
    item->SetFileName(path);

    const std::string file = WideToUtf8(CueTrackFilePath(path));
    struct statx info {};
    // Flags 0 follow symbolic links. statx may leave requested fields unfilled, so stx_mask
    // decides what is used. An empty converted path or a failed call leaves size and time unset.
    if (!file.empty() && statx(AT_FDCWD, file.c_str(), 0, STATX_SIZE | STATX_BTIME, &info) == 0) {
        if (info.stx_mask & STATX_SIZE) item->SetFileSize(static_cast<int64_t>(info.stx_size));
        // File systems without a birth time give no creation values.
        if (info.stx_mask & STATX_BTIME) {
            // Seconds become 100-ns units, shifted to the 1601 epoch: 1 s and 500 ns after 1970
            // give 116444736000000000 + 10000000 + 5 = 116444736010000005.
            const int64_t fileTime = kUnixEpochAsFileTime +
                                     static_cast<int64_t>(info.stx_btime.tv_sec) * 10000000 +
                                     info.stx_btime.tv_nsec / 100;
            item->SetFileTime(fileTime);
        }
    }
    // Zero is a length; only a negative value leaves the length unset.
    if (seconds >= 0) item->SetLength(seconds);
    return item;
}

PlaylistItemPtr PlaylistItemFromDecoder(const std::shared_ptr<IKoDecoder>& decoder) {
    auto item = PlaylistItemFromFile(decoder->GetFilePath(), static_cast<double>(decoder->GetDuration()));
    const IKoTagPtr tag = decoder->GetTag();
    CopyTagTexts(tag, *item, kTagTexts);

    const WAVEFORMATEXTENSIBLE format = decoder->GetOutputFormat();
    item->meta[MetaType::Channels] = IntToWide(format.channels);
    item->meta[MetaType::BitsPerSample] = IntToWide(format.validBitsPerSample);
    item->meta[MetaType::SampleRate] = IntToWide(format.samplesPerSec);

    // Compression kinds other than these two leave Encoding unset.
    switch (decoder->GetCompressionKind()) {
        case kCompressionLossless:
            item->meta[MetaType::Encoding] = L"lossless";
            break;
        case kCompressionLossy:
            item->meta[MetaType::Encoding] = L"lossy";
            break;
        default:
            break;
    }
    if (std::wstring codec = decoder->GetShortName(); !codec.empty()) item->meta[MetaType::Codec] = codec;
    if (tag) {
        if (std::wstring kinds = tag->GetKinds(); !kinds.empty()) item->meta[MetaType::TagType] = kinds;
    }
    CopyTagTexts(tag, *item, kTagTextsLast);

    // A negative bitrate or frame count leaves that value unset.
    if (const float kbps = decoder->GetBitrate(); kbps >= 0) item->SetBitrate(kbps);
    if (const int64_t frames = decoder->GetTotalFrames(); frames >= 0)
        item->meta[MetaType::LengthSamples] = IntToWide(frames);
    return item;
}

double ProbeDurationSeconds(const MediaProbeResult& probe) {
    int64_t d = probe.durationUs;
    // Each stream kind's scan stops at the first stream of that kind with a non-zero duration, and
    // video is tried only while nothing has been found. With a container duration of 0 and audio
    // streams of 0 and 5000000 µs, the result is 5.0 seconds; with nothing anywhere, it is 0.
    for (int32_t kind : {kProbeStreamAudio, kProbeStreamVideo}) {
        for (const auto& stream : probe.streams) {
            if (d != 0) break;
            if (stream.kind == kind) d = stream.durationUs;
        }
    }
    return static_cast<double>(d) / 1000000.0;
}

std::wstring GetDisplayTitle(const PlaylistItemPtr& item) {
    // A null item gives an empty text, not "unknown".
    if (!item) return {};
    std::wstring text;
    if (item->GetMeta(MetaType::Title, text) || item->GetMeta(MetaType::FileNameExt, text) ||
        item->GetMeta(MetaType::FileName, text))
        return text;
    return L"unknown";
}

std::wstring GetDisplayArtistTitle(const PlaylistItemPtr& item, const std::wstring& separator) {
    if (!item) return {};
    std::wstring artist;
    // The artist is the track artist, else the album artist, else the composer.
    if (item->GetMeta(MetaType::TrackArtist, artist) || item->GetMeta(MetaType::AlbumArtist, artist) ||
        item->GetMeta(MetaType::Composer, artist))
        return artist + separator + GetDisplayTitle(item);
    return GetDisplayTitle(item);
}
