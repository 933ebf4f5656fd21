/*
 * Converts items and playlists to and from protobuf messages. Writing keeps only the kinds that
 * IsWritten passes, plus the item type, the tech pairs, the name and the current index; item ids
 * are never written. Reading rebuilds the display kinds by feeding the raw LengthSecondsFloat,
 * SourcePath, FileSizeBytes, BitrateFloat and FileTimeRaw values to the item's setters, and gives
 * each item a fresh id through AddItem.
 */
#include "playlist/playlist_proto.h"

#include "core/utilities.h"
#include "playlist/value_format.h"

namespace {

// Most kinds left out are regenerated on reading from a raw kind that is written, such as
// LengthHms from LengthSecondsFloat. Artist, Reserved5, Comment and LengthSamples are neither
// written nor regenerated, so they do not survive a round trip.
bool IsWritten(MetaType kind) {
    switch (kind) {
        case MetaType::Artist:
        case MetaType::Reserved5:
        case MetaType::Comment:
        case MetaType::LengthSamples:
        case MetaType::LengthHms:
        case MetaType::LengthHmsMs:
        case MetaType::LengthSeconds:
        case MetaType::FileName:
        case MetaType::FileNameExt:
        case MetaType::FilePath:
        case MetaType::Subsong:
        case MetaType::FileSizeText:
        case MetaType::Bitrate:
        case MetaType::CreatedDateTime:
        case MetaType::CreatedDate:
        case MetaType::CreatedTime:
            return false;
        default:
            return true;
    }
}

}  // namespace

void PlaylistItemToProto(const PlaylistItem& item, playlist::PlaylistItem& message) {
    message.Clear();
    message.set_item_type(item.itemType);
    // MetaTexts iterates in kind order, so the message lists its meta entries sorted by kind.
    for (const auto& [kind, text] : item.meta) {
        if (!IsWritten(kind)) continue;
        auto* meta = message.add_meta();
        meta->set_type(static_cast<int32_t>(kind));
        meta->set_value(WideToUtf8(text));
    }
    for (const auto& [key, value] : item.tech) {
        auto* tech = message.add_tech();
        tech->set_key(key);
        tech->set_value(value);
    }
}

void PlaylistToProto(const Playlist& list, playlist::Playlist& message) {
    message.Clear();
    message.set_name(WideToUtf8(list.name));
    for (const auto& entry : list.entries) PlaylistItemToProto(*entry.second, *message.add_items());
    message.set_current_index(list.currentIndex);
}

PlaylistItemPtr PlaylistItemFromProto(const playlist::PlaylistItem& message) {
    auto item = std::make_shared<PlaylistItem>(message.item_type());
    for (const auto& meta : message.meta()) {
        const auto kind = static_cast<MetaType>(meta.type());
        switch (kind) {
            case MetaType::LengthSecondsFloat:
                item->SetLength(NarrowToDouble(meta.value()));
                break;
            case MetaType::SourcePath:
                item->SetFileName(Utf8ToWide(meta.value()));
                break;
            case MetaType::FileSizeBytes:
                item->SetFileSize(NarrowToInt64(meta.value()));
                break;
            case MetaType::BitrateFloat:
                item->SetBitrate(NarrowToDouble(meta.value()));
                break;
            case MetaType::FileTimeRaw:
                item->SetFileTime(NarrowToInt64(meta.value()));
                break;
            default:
                // emplace keeps the first text of a kind, so a later duplicate, or a plain entry
                // for a kind that a setter above already wrote, is ignored. Unknown kind numbers
                // are kept as they come.
                item->meta.emplace(kind, Utf8ToWide(meta.value()));
                break;
        }
    }
    for (const auto& tech : message.tech()) item->tech.emplace_back(tech.key(), tech.value());
    return item;
}

PlaylistPtr PlaylistFromProto(const playlist::Playlist& message) {
    auto list = std::make_shared<Playlist>();
    list->name = Utf8ToWide(message.name());
    for (const auto& item : message.items()) list->AddItem(PlaylistItemFromProto(item));
    // AddItem made the first item current; that is replaced by the saved index exactly as stored.
    list->currentIndex = message.current_index();
    return list;
}
