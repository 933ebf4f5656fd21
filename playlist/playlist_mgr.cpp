/*
 * Keeps playlists_ as (id, playlist) pairs in the order they were added, with currentIndex_ and
 * playingIndex_ indexing into it and idInUse_ marking which ids 1..99 are taken. Every method that
 * moves playing or navigation state opens a NavigationGuard first, so a change in HasNext or
 * HasPrevious is announced once after the change is done. The playing item's id and pointer are
 * cached. UpdatePlayingItem re-reads them from the playing playlist's currentIndex and signals
 * only on a new id. State is loaded in the constructor when StoreState is nonzero and saved in the
 * destructor.
 */
#include "playlist/playlist_mgr.h"

#include "core/language.h"
#include "core/settings.h"
#include "playlist/playback_navigate.h"
#include "playlist/playlist_store.h"
#include "playlist/playlist_texts.h"

namespace {

// Names this service when it looks up other services and reads its init parameters.
constexpr const char* kScope = "KoPlaylistMgr";
// Upper bound on playlists; an id from 1 to kMaxPlaylists sits in idInUse_ at id - 1.
constexpr size_t kMaxPlaylists = 99;

}  // namespace

// Records HasNext and HasPrevious when an operation starts and announces a
// change of either answer once, when the operation ends.
class KoPlaylistMgr::NavigationGuard {
public:
    // Methods build the guard before any early return, so even a refused call compares. The
    // destructor runs after the method's own signals, so navigationChanged_ comes last.
    explicit NavigationGuard(KoPlaylistMgr& owner)
        : owner_(owner), next_(owner.HasNext()), previous_(owner.HasPrevious()) {}
    ~NavigationGuard() {
        if (owner_.HasNext() != next_ || owner_.HasPrevious() != previous_) owner_.navigationChanged_();
    }
    NavigationGuard(const NavigationGuard&) = delete;
    NavigationGuard& operator=(const NavigationGuard&) = delete;

private:
    KoPlaylistMgr& owner_;
    bool next_;
    bool previous_;
};

KoPlaylistMgr::KoPlaylistMgr(IKoQueryInterface& mgr) : mgr_(mgr) {
    // With the store off, or nothing loaded, the manager starts with one playlist with a generated
    // name that is both current and playing.
    if (StoreEnabled()) Load();
    if (playlists_.empty()) {
        AddPlaylist(L"");
    } else {
        // Loaded ids are marked as taken so AddPlaylist never hands them out again; an id outside
        // 1..99 is not marked.
        for (const auto& entry : playlists_)
            if (entry.first >= 1 && entry.first <= kMaxPlaylists) idInUse_[entry.first - 1] = true;
    }
    // Every change of navigation mode is announced as a navigation change, whatever HasNext and
    // HasPrevious answer.
    modeConnection_ = KoInterfaceRef<IKoPlaybackNavigate>(mgr_, kScope)
                          .Get()
                          ->ConnectModeChanged([this](const Navigation&) { navigationChanged_(); });
}

KoPlaylistMgr::~KoPlaylistMgr() {
    // Disconnected before saving, so no mode change reaches the manager while it is being torn
    // down.
    modeConnection_.disconnect();
    if (StoreEnabled()) Save();
}

bool KoPlaylistMgr::StoreEnabled() {
    // StoreState defaults to 1, so the store is on unless it is set to 0.
    return mgr_.GetInitParam(kScope)->GetInt("StoreState", 1) != 0;
}

std::wstring KoPlaylistMgr::StorePath() {
    auto settings = KoInterfaceRef<IKoProgramSettings>(mgr_, kScope).Get();
    const std::wstring folder = settings->GetLocalAppDataFolder(L"", true);
    // With no local app-data folder the path is empty, which Load and Save both treat as no store.
    if (folder.empty()) return {};
    return folder + kPlaylistStoreFileName;
}

void KoPlaylistMgr::Load() {
    const std::wstring path = StorePath();
    if (path.empty()) return;
    PlaylistStoreData data;
    const PlaylistStoreLoad loaded = LoadOrSetAsidePlaylistStore(path, data);
    // An unusable store that could not be moved aside is remembered, so Save will not overwrite
    // it.
    storeLeftAlone_ = loaded == PlaylistStoreLoad::kLeftAlone;
    if (loaded != PlaylistStoreLoad::kLoaded) return;
    // Only a full load replaces the playlists and both indexes; any other outcome keeps the empty
    // start.
    playlists_ = std::move(data.playlists);
    currentIndex_ = data.currentIndex;
    playingIndex_ = data.playingIndex;
    const auto& playing = playlists_[static_cast<size_t>(playingIndex_)];
    // The playing playlist's saved currentIndex picks the playing item; id 0 (no entry there)
    // leaves the cache empty.
    const uint32_t itemId = playing.second->GetItemId(playing.second->currentIndex);
    if (itemId != 0) SetPlayingItem(playing.first, itemId);
}

void KoPlaylistMgr::Save() {
    const std::wstring path = StorePath();
    if (path.empty() || storeLeftAlone_) return;
    PlaylistStoreData data;
    data.playlists = playlists_;
    data.currentIndex = currentIndex_;
    data.playingIndex = playingIndex_;
    SavePlaylistStore(path, data);
}

PlaylistPtr KoPlaylistMgr::Current() const {
    // Gives null for -1 (no playlist yet) or for any index past the end.
    if (currentIndex_ < 0 || currentIndex_ >= static_cast<int32_t>(playlists_.size())) return nullptr;
    return playlists_[static_cast<size_t>(currentIndex_)].second;
}

PlaylistPtr KoPlaylistMgr::Playing() const {
    if (playingIndex_ < 0 || playingIndex_ >= static_cast<int32_t>(playlists_.size())) return nullptr;
    return playlists_[static_cast<size_t>(playingIndex_)].second;
}

int32_t KoPlaylistMgr::IndexOfPlaylist(uint32_t playlistId) const {
    // Linear search over at most 99 entries; returns -1 when the id is unknown.
    for (size_t i = 0; i < playlists_.size(); ++i)
        if (playlists_[i].first == playlistId) return static_cast<int32_t>(i);
    return -1;
}

Navigation KoPlaylistMgr::Mode() {
    return KoInterfaceRef<IKoPlaybackNavigate>(mgr_, kScope).Get()->GetMode();
}

// Reloads the cached playing item from the playing playlist's currentIndex and fires
// playingItemChanged_ only on a new id. Example: after RemoveAllItems sets currentIndex to -1, the
// id read is 0, which differs from a cached 7, so the cache empties and the signal carries null
// and 0. Returns whether anything changed.
bool KoPlaylistMgr::UpdatePlayingItem() {
    uint32_t id = 0;
    if (auto playing = Playing()) id = playing->GetItemId(playing->currentIndex);
    if (id == playingItemId_) return false;
    auto playing = Playing();
    playingItemId_ = id;
    playingItem_ = id != 0 ? playing->GetItem(playing->currentIndex) : nullptr;
    playingItemChanged_(playingItem_, playingItemId_);
    return true;
}

// Tries the localized base name, then numbered names from 2 to 998, and returns the first one no
// playlist uses. If all are used, the name for 998 is returned as it is.
std::wstring KoPlaylistMgr::MakeNewPlaylistName() {
    auto language = KoInterfaceRef<IKoMultiLanguage>(mgr_, kScope).Get();
    auto taken = [this](const std::wstring& name) {
        for (const auto& entry : playlists_)
            if (entry.second->name == name) return true;
        return false;
    };
    std::wstring name = language->FormatText(kTextNewPlaylist.id, kTextNewPlaylist.english);
    // An empty translation falls back to the English text.
    if (name.empty()) name = kTextNewPlaylist.english;
    if (!taken(name)) return name;
    for (int n = 2; n <= 998; ++n) {
        name = language->FormatText(kTextNewPlaylistNumbered.id, kTextNewPlaylistNumbered.english, n);
        if (name.empty()) name = L"New Playlist (" + std::to_wstring(n) + L")";
        if (!taken(name)) return name;
    }
    return name;
}

int32_t KoPlaylistMgr::GetPlaylistCount() {
    return static_cast<int32_t>(playlists_.size());
}

bool KoPlaylistMgr::GetPlaylistName(uint32_t playlistId, std::wstring& name) {
    const int32_t index = IndexOfPlaylist(playlistId);
    if (index < 0) return false;
    name = playlists_[static_cast<size_t>(index)].second->name;
    return true;
}

bool KoPlaylistMgr::GetPlaylistAt(int32_t index, uint32_t& playlistId, std::wstring& name) {
    if (index < 0 || index >= GetPlaylistCount()) return false;
    playlistId = playlists_[static_cast<size_t>(index)].first;
    name = playlists_[static_cast<size_t>(index)].second->name;
    return true;
}

uint32_t KoPlaylistMgr::AddPlaylist(const std::wstring& name) {
    NavigationGuard guard(*this);
    // Refuses once 99 playlists exist and otherwise takes the smallest free id; with ids 1, 2 and
    // 4 in use, the new playlist gets 3.
    if (playlists_.size() >= kMaxPlaylists) return 0;
    uint32_t id = 0;
    for (size_t i = 0; i < idInUse_.size(); ++i) {
        if (!idInUse_[i]) {
            id = static_cast<uint32_t>(i + 1);
            idInUse_[i] = true;
            break;
        }
    }
    if (id == 0) return 0;
    auto list = std::make_shared<Playlist>();
    list->name = name.empty() ? MakeNewPlaylistName() : name;
    playlists_.emplace_back(id, list);
    // The very first playlist becomes current and playing without a playlistAdded_ signal. Later
    // ones are announced with the previously last playlist as their predecessor.
    if (currentIndex_ == -1) {
        currentIndex_ = 0;
        playingIndex_ = 0;
    } else {
        PlaylistAddedData data;
        data.playlistId = id;
        data.name = list->name;
        data.afterPlaylistId = playlists_.size() >= 2 ? playlists_[playlists_.size() - 2].first : 0;
        playlistAdded_(&data);
    }
    return id;
}

void KoPlaylistMgr::RenamePlaylist(uint32_t playlistId, const std::wstring& name) {
    const int32_t index = IndexOfPlaylist(playlistId);
    if (index < 0) return;
    auto& list = *playlists_[static_cast<size_t>(index)].second;
    // With the same name there is no change and no signal.
    if (list.name == name) return;
    list.name = name;
    playlistRenamed_(playlistId, name);
}

bool KoPlaylistMgr::RemovePlaylist(uint32_t playlistId) {
    NavigationGuard guard(*this);
    // The last remaining playlist is never removed.
    if (playlists_.size() <= 1) return false;
    const int32_t i = IndexOfPlaylist(playlistId);
    if (i < 0) return false;
    // The current role moves to a neighbour first (the next playlist, or the previous one when
    // removing the last), so the changing and changed signals fire while the old list still
    // exists. Example: lists A, B, C with B current and C playing; removing B makes C current at
    // index 2, then both indexes drop to 1 and point at C in A, C.
    if (i == currentIndex_) {
        const bool last = i == GetPlaylistCount() - 1;
        SetCurrentPlaylist(playlists_[static_cast<size_t>(last ? i - 1 : i + 1)].first);
    }
    const bool wasPlaying = i == playingIndex_;
    if (currentIndex_ > i) --currentIndex_;
    if (playingIndex_ > i) --playingIndex_;
    // Frees the id so AddPlaylist can reuse it.
    if (playlistId >= 1 && playlistId <= kMaxPlaylists) idInUse_[playlistId - 1] = false;
    playlists_.erase(playlists_.begin() + i);
    playlistRemoved_(playlistId);
    // A removed playing playlist hands playback to the current one. Its cache is reloaded from
    // that playlist's currentIndex, and both playing signals fire without comparing old and new.
    if (wasPlaying) {
        playingIndex_ = currentIndex_;
        auto playing = Playing();
        playingItemId_ = playing->GetItemId(playing->currentIndex);
        playingItem_ = playingItemId_ != 0 ? playing->GetItem(playing->currentIndex) : nullptr;
        playingPlaylistChanged_();
        playingItemChanged_(playingItem_, playingItemId_);
    }
    return true;
}

bool KoPlaylistMgr::SetCurrentPlaylist(uint32_t playlistId) {
    NavigationGuard guard(*this);
    // When the playlist is already current, the call returns true with no signals.
    if (auto current = Current();
        current && playlists_[static_cast<size_t>(currentIndex_)].first == playlistId)
        return true;
    const int32_t index = IndexOfPlaylist(playlistId);
    if (index < 0) return false;
    // Changing fires while currentIndex_ still names the old playlist, Changed fires after the
    // switch, and then the new list's count is announced.
    currentPlaylistChanging_();
    currentIndex_ = index;
    currentPlaylistChanged_();
    itemCountChanged_(Current()->Count());
    return true;
}

uint32_t KoPlaylistMgr::GetCurrentPlaylistId() {
    if (!Current()) return 0;
    return playlists_[static_cast<size_t>(currentIndex_)].first;
}

uint32_t KoPlaylistMgr::AddItem(const PlaylistItemPtr& item, uint32_t playlistId) {
    NavigationGuard guard(*this);
    if (!item) return 0;
    // A different, explicitly named playlist only gets itemAdded_; the count, the playing cache
    // and the current-list signals stay untouched.
    if (playlistId != 0 && playlistId != GetCurrentPlaylistId()) {
        const int32_t index = IndexOfPlaylist(playlistId);
        if (index < 0) return 0;
        auto& list = *playlists_[static_cast<size_t>(index)].second;
        const int32_t at = list.AddItem(item);
        if (at < 0) return 0;
        // afterItemId comes from the entry at at - 1, which is index -1 for a new first entry.
        ItemAddedData data{list.GetItemId(at), item, list.GetItemId(at - 1)};
        itemAdded_(&data);
        return data.itemId;
    }
    // With no current playlist, one is created to hold the item.
    if (!Current()) AddPlaylist(L"");
    auto current = Current();
    if (!current) return 0;
    const int32_t at = current->AddItem(item);
    if (at < 0) return 0;
    ItemAddedData data{current->GetItemId(at), item, current->GetItemId(at - 1)};
    itemAdded_(&data);
    // The playing cache is refreshed before the new count is announced.
    UpdatePlayingItem();
    itemCountChanged_(current->Count());
    return data.itemId;
}

void KoPlaylistMgr::RemoveItem(uint32_t itemId) {
    NavigationGuard guard(*this);
    auto current = Current();
    if (!current) return;
    const int32_t index = current->IndexOfId(itemId);
    // Ids not found in the current playlist are ignored without signals.
    if (index < 0) return;
    current->RemoveAt(index);
    itemRemoved_(itemId);
    UpdatePlayingItem();
    itemCountChanged_(current->Count());
}

void KoPlaylistMgr::RemoveAllItems() {
    NavigationGuard guard(*this);
    auto current = Current();
    // An already empty list fires nothing.
    if (!current || current->entries.empty()) return;
    current->entries.clear();
    // No entry is current any more, so UpdatePlayingItem reads id 0 when this is also the playing
    // playlist.
    current->currentIndex = -1;
    itemsCleared_();
    UpdatePlayingItem();
    itemCountChanged_(0);
}

PlaylistItemPtr KoPlaylistMgr::GetItemById(uint32_t itemId) {
    auto current = Current();
    if (!current) return nullptr;
    return current->GetItem(current->IndexOfId(itemId));
}

int32_t KoPlaylistMgr::GetItemCount() {
    auto current = Current();
    return current ? current->Count() : 0;
}

PlaylistItemPtr KoPlaylistMgr::GetItemAt(int32_t index, uint32_t& itemId) {
    auto current = Current();
    itemId = current ? current->GetItemId(index) : 0;
    return current ? current->GetItem(index) : nullptr;
}

void KoPlaylistMgr::NotifyItemChanged(uint32_t itemId) {
    // Only items of the current playlist are found; an id from another playlist is ignored.
    auto item = GetItemById(itemId);
    if (!item) return;
    itemChanged_(item, itemId);
    // The playing item also gets playingItemChanged_, with the same pointer.
    if (itemId == playingItemId_) playingItemChanged_(item, itemId);
}

bool KoPlaylistMgr::SetPlayingItem(uint32_t playlistId, uint32_t itemId) {
    NavigationGuard guard(*this);
    // An id equal to the cached playing id returns true without looking at playlistId.
    if (itemId == playingItemId_) return true;
    const int32_t listIndex = IndexOfPlaylist(playlistId);
    if (listIndex < 0) return false;
    auto& list = *playlists_[static_cast<size_t>(listIndex)].second;
    const int32_t entry = list.IndexOfId(itemId);
    if (entry < 0) return false;
    // The playlist's currentIndex moves too, so a later UpdatePlayingItem reads the same id.
    list.currentIndex = entry;
    playingItemId_ = itemId;
    playingItem_ = list.GetItem(entry);
    const bool playlistChanged = playingIndex_ != listIndex;
    playingIndex_ = listIndex;
    // playingPlaylistChanged_ fires only when the playlist switches, and always before the item
    // signal.
    if (playlistChanged) playingPlaylistChanged_();
    playingItemChanged_(playingItem_, playingItemId_);
    return true;
}

PlaylistItemPtr KoPlaylistMgr::GetPlayingItem(uint32_t& itemId) {
    itemId = playingItemId_;
    return playingItem_;
}

uint32_t KoPlaylistMgr::GetPlayingPlaylistId() {
    if (!Playing()) return 0;
    return playlists_[static_cast<size_t>(playingIndex_)].first;
}

bool KoPlaylistMgr::HasNext() {
    auto playing = Playing();
    // Asks the playing playlist for its next index under the navigation service's mode; a negative
    // index means there is none.
    return playing && playing->NextIndex(Mode()) >= 0;
}

bool KoPlaylistMgr::HasPrevious() {
    auto playing = Playing();
    return playing && playing->PreviousIndex(Mode()) >= 0;
}

bool KoPlaylistMgr::MoveNext() {
    NavigationGuard guard(*this);
    auto playing = Playing();
    if (!playing) return false;
    const int32_t index = playing->NextIndex(Mode());
    // An index past the end is refused as well as a negative one.
    if (index < 0 || index >= playing->Count()) return false;
    // The index moves first and the cache follows from it; true is returned even when the item id
    // stays the same.
    playing->currentIndex = index;
    UpdatePlayingItem();
    return true;
}

bool KoPlaylistMgr::MovePrevious() {
    NavigationGuard guard(*this);
    auto playing = Playing();
    if (!playing) return false;
    const int32_t index = playing->PreviousIndex(Mode());
    if (index < 0 || index >= playing->Count()) return false;
    playing->currentIndex = index;
    // Returns whether the playing item changed.
    return UpdatePlayingItem();
}

PlaylistItemPtr KoPlaylistMgr::PeekAdjacent(bool next, uint32_t& itemId) {
    // Reports the neighbour without moving; itemId stays 0 when there is no playing playlist.
    itemId = 0;
    auto playing = Playing();
    if (!playing) return nullptr;
    const int32_t index = next ? playing->NextIndex(Mode()) : playing->PreviousIndex(Mode());
    itemId = playing->GetItemId(index);
    return playing->GetItem(index);
}

// Each expansion defines Connect<Name>, passing the slot and the position straight to the member
// signal.
#define KO_CONNECT(Name, member, SignalType)                                                   \
    IKoPlaylistMgr::Connection KoPlaylistMgr::Connect##Name(const SignalType::slot_type& slot, \
                                                            Position at) {                     \
        return member.connect(slot, at);                                                       \
    }
KO_CONNECT(PlaylistAdded, playlistAdded_, PlaylistAddedSignal)
KO_CONNECT(PlaylistRenamed, playlistRenamed_, PlaylistRenamedSignal)
KO_CONNECT(PlaylistRemoved, playlistRemoved_, PlaylistIdSignal)
KO_CONNECT(CurrentPlaylistChanged, currentPlaylistChanged_, VoidSignal)
KO_CONNECT(CurrentPlaylistChanging, currentPlaylistChanging_, VoidSignal)
KO_CONNECT(ItemAdded, itemAdded_, ItemAddedSignal)
KO_CONNECT(ItemRemoved, itemRemoved_, ItemIdSignal)
KO_CONNECT(ItemsCleared, itemsCleared_, VoidSignal)
KO_CONNECT(ItemCountChanged, itemCountChanged_, CountSignal)
KO_CONNECT(ItemChanged, itemChanged_, ItemSignal)
KO_CONNECT(PlayingItemChanged, playingItemChanged_, ItemSignal)
KO_CONNECT(PlayingPlaylistChanged, playingPlaylistChanged_, VoidSignal)
KO_CONNECT(NavigationChanged, navigationChanged_, VoidSignal)
#undef KO_CONNECT
