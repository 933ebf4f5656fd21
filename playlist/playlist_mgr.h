// The playlist manager service: owns up to 99 playlists (ids 1..99), tells the current
// playlist (shown and edited) from the playing one (walked by playback), caches the
// playing item, navigates under the navigation service's mode and announces every
// change synchronously through its signals. UI thread only. Its state is loaded from
// the playlist store when it is created and written back when it is released.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/signals2.hpp>

#include "core/interface_ref.h"
#include "playlist/playlist_model.h"

KO_DECLARE_SERVICE(IKoPlaylistMgr, "KoPlaylistMgr", KoPlaylistMgrEmpty)

struct PlaylistAddedData {
    // Filled by AddPlaylist for every playlist after the first; the new playlist is always
    // appended at the end.
    uint32_t playlistId = 0;
    std::wstring name;
    uint32_t afterPlaylistId = 0;  // the playlist now before it, 0 when none
};

// Passed by pointer to a local that lives only during the itemAdded_ call, so slots must copy
// whatever they keep.
struct ItemAddedData {
    // The id the playlist gave to the new entry.
    uint32_t itemId = 0;
    PlaylistItemPtr item;
    uint32_t afterItemId = 0;  // the entry now before it, 0 when it is first
};

class IKoPlaylistMgr {
public:
    using Position = boost::signals2::connect_position;
    using Connection = boost::signals2::connection;
    using PlaylistAddedSignal = boost::signals2::signal<void(const PlaylistAddedData*)>;
    using PlaylistRenamedSignal = boost::signals2::signal<void(uint32_t, const std::wstring&)>;
    using PlaylistIdSignal = boost::signals2::signal<void(uint32_t)>;
    using VoidSignal = boost::signals2::signal<void()>;
    using ItemAddedSignal = boost::signals2::signal<void(const ItemAddedData*)>;
    using ItemIdSignal = boost::signals2::signal<void(uint32_t)>;
    using CountSignal = boost::signals2::signal<void(int)>;
    using ItemSignal = boost::signals2::signal<void(const PlaylistItemPtr&, uint32_t)>;

    // Counts playlists, not the items of the current one.
    virtual int32_t GetPlaylistCount() = 0;
    virtual bool GetPlaylistName(uint32_t playlistId, std::wstring& name) = 0;
    // Index order is the order playlists were added, with removed ones closed up.
    virtual bool GetPlaylistAt(int32_t index, uint32_t& playlistId, std::wstring& name) = 0;
    // An empty name gets a generated one. Returns the new id, or 0 once 99 playlists exist; the
    // first playlist becomes current and playing without the added signal.
    virtual uint32_t AddPlaylist(const std::wstring& name) = 0;
    virtual Connection ConnectPlaylistAdded(const PlaylistAddedSignal::slot_type& slot,
                                            Position at = boost::signals2::at_back) = 0;
    // Unknown ids and unchanged names are ignored without a signal.
    virtual void RenamePlaylist(uint32_t playlistId, const std::wstring& name) = 0;
    virtual Connection ConnectPlaylistRenamed(const PlaylistRenamedSignal::slot_type& slot,
                                              Position at = boost::signals2::at_back) = 0;
    // False for an unknown id or when only one playlist is left. A removed current playlist passes
    // that role to a neighbour, and a removed playing one passes it to the current one.
    virtual bool RemovePlaylist(uint32_t playlistId) = 0;
    virtual Connection ConnectPlaylistRemoved(const PlaylistIdSignal::slot_type& slot,
                                              Position at = boost::signals2::at_back) = 0;
    // True when the playlist is already current; an unknown id gives false.
    virtual bool SetCurrentPlaylist(uint32_t playlistId) = 0;
    // 0 while no playlist exists.
    virtual uint32_t GetCurrentPlaylistId() = 0;
    virtual Connection ConnectCurrentPlaylistChanged(const VoidSignal::slot_type& slot,
                                                     Position at = boost::signals2::at_back) = 0;
    // Fires before the switch, so slots still see the old current playlist.
    virtual Connection ConnectCurrentPlaylistChanging(const VoidSignal::slot_type& slot,
                                                      Position at = boost::signals2::at_back) = 0;
    // Adds to the playlist with the id, or to the current one for 0; the new item id or 0.
    virtual uint32_t AddItem(const PlaylistItemPtr& item, uint32_t playlistId) = 0;
    // Fires for adds to any playlist; afterItemId tells where the entry went.
    virtual Connection ConnectItemAdded(const ItemAddedSignal::slot_type& slot,
                                        Position at = boost::signals2::at_back) = 0;
    // Removes only from the current playlist.
    virtual void RemoveItem(uint32_t itemId) = 0;
    virtual Connection ConnectItemRemoved(const ItemIdSignal::slot_type& slot,
                                          Position at = boost::signals2::at_back) = 0;
    // Empties the current playlist and clears its current entry.
    virtual void RemoveAllItems() = 0;
    virtual Connection ConnectItemsCleared(const VoidSignal::slot_type& slot,
                                           Position at = boost::signals2::at_back) = 0;
    // Carries the current playlist's count; adds to other playlists do not fire it.
    virtual Connection ConnectItemCountChanged(const CountSignal::slot_type& slot,
                                               Position at = boost::signals2::at_back) = 0;
    // Looks only in the current playlist.
    virtual PlaylistItemPtr GetItemById(uint32_t itemId) = 0;
    virtual int32_t GetItemCount() = 0;
    // The out value itemId is 0 when there is no current playlist.
    virtual PlaylistItemPtr GetItemAt(int32_t index, uint32_t& itemId) = 0;
    // Re-announces an item of the current playlist after its data changed, and also fires
    // PlayingItemChanged when it is the playing item.
    virtual void NotifyItemChanged(uint32_t itemId) = 0;
    virtual Connection ConnectItemChanged(const ItemSignal::slot_type& slot,
                                          Position at = boost::signals2::at_back) = 0;
    // Makes an entry of the given playlist the playing one; false when the playlist or the entry
    // is unknown.
    virtual bool SetPlayingItem(uint32_t playlistId, uint32_t itemId) = 0;
    // Returns the cached playing item, which every operation that moves or removes it keeps up to
    // date.
    virtual PlaylistItemPtr GetPlayingItem(uint32_t& itemId) = 0;
    virtual Connection ConnectPlayingItemChanged(const ItemSignal::slot_type& slot,
                                                 Position at = boost::signals2::at_back) = 0;
    // Fires before the playing-item signal whenever the playing playlist switches.
    virtual Connection ConnectPlayingPlaylistChanged(const VoidSignal::slot_type& slot,
                                                     Position at = boost::signals2::at_back) = 0;
    // 0 while no playlist exists.
    virtual uint32_t GetPlayingPlaylistId() = 0;
    // Fires once after an operation that changed HasNext or HasPrevious, and on every
    // navigation-mode change.
    virtual Connection ConnectNavigationChanged(const VoidSignal::slot_type& slot,
                                                Position at = boost::signals2::at_back) = 0;
    // Answers for the playing playlist under the navigation service's current mode.
    virtual bool HasNext() = 0;
    // Moves the playing playlist's current entry; false when there is no next entry.
    virtual bool MoveNext() = 0;
    virtual bool HasPrevious() = 0;
    virtual bool MovePrevious() = 0;
    // Reads the neighbour in either direction without moving.
    virtual PlaylistItemPtr PeekAdjacent(bool next, uint32_t& itemId) = 0;
    virtual ~IKoPlaylistMgr() = default;
};

// Neutral answers; actions do nothing.
class KoPlaylistMgrEmpty : public IKoPlaylistMgr {
public:
    int32_t GetPlaylistCount() override { return 0; }
    bool GetPlaylistName(uint32_t, std::wstring&) override { return false; }
    bool GetPlaylistAt(int32_t, uint32_t&, std::wstring&) override { return false; }
    uint32_t AddPlaylist(const std::wstring&) override { return 0; }
    Connection ConnectPlaylistAdded(const PlaylistAddedSignal::slot_type&, Position) override { return {}; }
    void RenamePlaylist(uint32_t, const std::wstring&) override {}
    Connection ConnectPlaylistRenamed(const PlaylistRenamedSignal::slot_type&, Position) override {
        return {};
    }
    bool RemovePlaylist(uint32_t) override { return false; }
    Connection ConnectPlaylistRemoved(const PlaylistIdSignal::slot_type&, Position) override { return {}; }
    bool SetCurrentPlaylist(uint32_t) override { return false; }
    uint32_t GetCurrentPlaylistId() override { return 0; }
    Connection ConnectCurrentPlaylistChanged(const VoidSignal::slot_type&, Position) override { return {}; }
    Connection ConnectCurrentPlaylistChanging(const VoidSignal::slot_type&, Position) override { return {}; }
    uint32_t AddItem(const PlaylistItemPtr&, uint32_t) override { return 0; }
    Connection ConnectItemAdded(const ItemAddedSignal::slot_type&, Position) override { return {}; }
    void RemoveItem(uint32_t) override {}
    Connection ConnectItemRemoved(const ItemIdSignal::slot_type&, Position) override { return {}; }
    void RemoveAllItems() override {}
    Connection ConnectItemsCleared(const VoidSignal::slot_type&, Position) override { return {}; }
    Connection ConnectItemCountChanged(const CountSignal::slot_type&, Position) override { return {}; }
    PlaylistItemPtr GetItemById(uint32_t) override { return nullptr; }
    int32_t GetItemCount() override { return 0; }
    // Out values are zeroed so callers never read an unset id.
    PlaylistItemPtr GetItemAt(int32_t, uint32_t& itemId) override {
        itemId = 0;
        return nullptr;
    }
    void NotifyItemChanged(uint32_t) override {}
    Connection ConnectItemChanged(const ItemSignal::slot_type&, Position) override { return {}; }
    bool SetPlayingItem(uint32_t, uint32_t) override { return false; }
    PlaylistItemPtr GetPlayingItem(uint32_t& itemId) override {
        itemId = 0;
        return nullptr;
    }
    Connection ConnectPlayingItemChanged(const ItemSignal::slot_type&, Position) override { return {}; }
    Connection ConnectPlayingPlaylistChanged(const VoidSignal::slot_type&, Position) override { return {}; }
    uint32_t GetPlayingPlaylistId() override { return 0; }
    Connection ConnectNavigationChanged(const VoidSignal::slot_type&, Position) override { return {}; }
    bool HasNext() override { return false; }
    bool MoveNext() override { return false; }
    bool HasPrevious() override { return false; }
    bool MovePrevious() override { return false; }
    PlaylistItemPtr PeekAdjacent(bool, uint32_t& itemId) override {
        itemId = 0;
        return nullptr;
    }
};

// Holds the playlists and both indexes; every mutating method fires its signals synchronously
// before it returns.
class KoPlaylistMgr : public IKoPlaylistMgr {
public:
    explicit KoPlaylistMgr(IKoQueryInterface& mgr);
    ~KoPlaylistMgr() override;
    KoPlaylistMgr(const KoPlaylistMgr&) = delete;
    KoPlaylistMgr& operator=(const KoPlaylistMgr&) = delete;

    int32_t GetPlaylistCount() override;
    bool GetPlaylistName(uint32_t playlistId, std::wstring& name) override;
    bool GetPlaylistAt(int32_t index, uint32_t& playlistId, std::wstring& name) override;
    uint32_t AddPlaylist(const std::wstring& name) override;
    Connection ConnectPlaylistAdded(const PlaylistAddedSignal::slot_type& slot, Position at) override;
    void RenamePlaylist(uint32_t playlistId, const std::wstring& name) override;
    Connection ConnectPlaylistRenamed(const PlaylistRenamedSignal::slot_type& slot, Position at) override;
    bool RemovePlaylist(uint32_t playlistId) override;
    Connection ConnectPlaylistRemoved(const PlaylistIdSignal::slot_type& slot, Position at) override;
    bool SetCurrentPlaylist(uint32_t playlistId) override;
    uint32_t GetCurrentPlaylistId() override;
    Connection ConnectCurrentPlaylistChanged(const VoidSignal::slot_type& slot, Position at) override;
    Connection ConnectCurrentPlaylistChanging(const VoidSignal::slot_type& slot, Position at) override;
    uint32_t AddItem(const PlaylistItemPtr& item, uint32_t playlistId) override;
    Connection ConnectItemAdded(const ItemAddedSignal::slot_type& slot, Position at) override;
    void RemoveItem(uint32_t itemId) override;
    Connection ConnectItemRemoved(const ItemIdSignal::slot_type& slot, Position at) override;
    void RemoveAllItems() override;
    Connection ConnectItemsCleared(const VoidSignal::slot_type& slot, Position at) override;
    Connection ConnectItemCountChanged(const CountSignal::slot_type& slot, Position at) override;
    PlaylistItemPtr GetItemById(uint32_t itemId) override;
    int32_t GetItemCount() override;
    PlaylistItemPtr GetItemAt(int32_t index, uint32_t& itemId) override;
    void NotifyItemChanged(uint32_t itemId) override;
    Connection ConnectItemChanged(const ItemSignal::slot_type& slot, Position at) override;
    bool SetPlayingItem(uint32_t playlistId, uint32_t itemId) override;
    PlaylistItemPtr GetPlayingItem(uint32_t& itemId) override;
    Connection ConnectPlayingItemChanged(const ItemSignal::slot_type& slot, Position at) override;
    Connection ConnectPlayingPlaylistChanged(const VoidSignal::slot_type& slot, Position at) override;
    uint32_t GetPlayingPlaylistId() override;
    Connection ConnectNavigationChanged(const VoidSignal::slot_type& slot, Position at) override;
    bool HasNext() override;
    bool MoveNext() override;
    bool HasPrevious() override;
    bool MovePrevious() override;
    PlaylistItemPtr PeekAdjacent(bool next, uint32_t& itemId) override;

private:
    // Nested so its destructor can fire the private navigationChanged_.
    class NavigationGuard;

    // Null when currentIndex_ lies outside playlists_.
    PlaylistPtr Current() const;
    PlaylistPtr Playing() const;
    // Position in playlists_, or -1.
    int32_t IndexOfPlaylist(uint32_t playlistId) const;
    Navigation Mode();
    // True when the cached playing item changed and was announced.
    bool UpdatePlayingItem();
    std::wstring MakeNewPlaylistName();
    std::wstring StorePath();
    // Reads StoreState from this service's init parameters.
    bool StoreEnabled();
    void Load();
    void Save();
    bool storeLeftAlone_ = false;  // an unusable store that could not be moved aside

    // Slots run inside the method that changed the state, in the order that method fires them.
    PlaylistAddedSignal playlistAdded_;
    PlaylistRenamedSignal playlistRenamed_;
    PlaylistIdSignal playlistRemoved_;
    VoidSignal currentPlaylistChanged_;
    VoidSignal currentPlaylistChanging_;
    ItemAddedSignal itemAdded_;
    ItemIdSignal itemRemoved_;
    VoidSignal itemsCleared_;
    CountSignal itemCountChanged_;
    ItemSignal itemChanged_;
    ItemSignal playingItemChanged_;
    VoidSignal playingPlaylistChanged_;
    VoidSignal navigationChanged_;

    // Playlist ids paired with their playlists, in the order they were added; currentIndex_ and
    // playingIndex_ index this vector.
    std::vector<std::pair<uint32_t, PlaylistPtr>> playlists_;
    // Slot id - 1 is true while that id belongs to a playlist; the size matches kMaxPlaylists.
    std::array<bool, 99> idInUse_{};
    IKoQueryInterface& mgr_;
    // 0 when nothing is playing.
    uint32_t playingItemId_ = 0;
    // Kept alongside playingItemId_, so GetPlayingItem needs no lookup.
    PlaylistItemPtr playingItem_;
    // -1 until the first playlist exists; RemovePlaylist shifts both indexes so they keep naming
    // the same playlists after an erase.
    int32_t currentIndex_ = -1;
    int32_t playingIndex_ = -1;
    // Also disconnected on destruction, so the mode service cannot call into a destroyed manager.
    boost::signals2::scoped_connection modeConnection_;
};
