// The playlist view service as the rest of the program sees it: the track list of the
// current playlist, flat (one column per descriptor) or grouped (rows gathered under header
// texts expanded from a title template), with the selection and focus the user left in each
// playlist. The view itself lives with the dialogs (ui/playlist_view.h); without it, the null
// object has no focus and no selection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include "core/interface_ref.h"
#include "platform/window/messages.h"
#include "playlist/playlist_model.h"

KO_DECLARE_SERVICE(IKoPlaylistView, "KoPlaylistView", KoPlaylistViewEmpty)

using KoPlaylistViewSignal = boost::signals2::signal<void()>;

// Which fields of PlaylistViewParams a call means.
enum KoPlaylistViewParamMask : uint32_t {
    kViewParamGroupHeader = 1,
    kViewParamItemPattern = 2,
    kViewParamExtraColumns = 4,
    kViewParamTitleIndex = 8,
};

struct PlaylistViewParams {
    uint32_t mask = 0;
    std::wstring groupHeaderPattern;         // expanded per item to its group's header
    std::wstring itemPattern;                // the title column of grouped mode
    std::vector<int32_t> extraGroupColumns;  // MetaType values, in order
    int32_t titleColumnIndex = 0;            // where the title column stands among them
};

// A column that shows something other than one metadata value.
class PlaylistColumnSource {
public:
    virtual std::wstring HeaderText() = 0;
    virtual int ColumnFormat() = 0;  // 0 left, 1 right
    virtual std::wstring CellText(const PlaylistItemPtr& item) = 0;
    virtual ~PlaylistColumnSource() = default;
};

// One column of flat mode.
struct PlaylistViewColumn {
    int32_t width = -1;  // applied when the columns are built; -1 keeps the current width
    bool isMeta = true;
    MetaType meta = MetaType::Title;
    std::shared_ptr<PlaylistColumnSource> source;  // for a column that is not a meta column
};
using PlaylistViewColumns = std::vector<PlaylistViewColumn>;

// Same length, and pairwise the same width and, for a meta column (as the first list says),
// the same meta type, otherwise the same source object.
bool SamePlaylistViewColumns(const PlaylistViewColumns& a, const PlaylistViewColumns& b);

class IKoPlaylistView {
public:
    virtual void SetViewParams(const PlaylistViewParams& params) = 0;
    // Copies the fields named by the record's mask.
    virtual void GetViewParams(PlaylistViewParams& params) = 0;
    // Stored for the next time the columns are built; equal descriptors are ignored.
    virtual void SetColumns(const PlaylistViewColumns& columns) = 0;
    virtual void GetColumns(PlaylistViewColumns& columns) = 0;
    virtual void SetGroupMode(bool grouped) = 0;
    virtual bool IsGroupMode() = 0;
    // Takes over the list control (a tree view with a window handle) and fills it; false
    // when the handle is no such control.
    virtual bool Attach(win::HWND list) = 0;
    virtual void Detach() = 0;
    // The id of the item at the focused row, 0 when no row has the focus.
    virtual uint32_t GetFocusedItem() = 0;
    virtual boost::signals2::connection ConnectFocusChanged(const KoPlaylistViewSignal::slot_type& slot) = 0;
    // The ids of the selected rows' items, in row order.
    virtual void GetSelectedItems(std::vector<uint32_t>& itemIds) = 0;
    virtual int32_t GetSelectedCount() = 0;
    virtual boost::signals2::connection ConnectSelectionChanged(
        const KoPlaylistViewSignal::slot_type& slot) = 0;
    virtual ~IKoPlaylistView() = default;
};

class KoPlaylistViewEmpty : public IKoPlaylistView {
public:
    void SetViewParams(const PlaylistViewParams&) override {}
    void GetViewParams(PlaylistViewParams&) override {}
    void SetColumns(const PlaylistViewColumns&) override {}
    void GetColumns(PlaylistViewColumns& columns) override { columns.clear(); }
    void SetGroupMode(bool) override {}
    bool IsGroupMode() override { return false; }
    bool Attach(win::HWND) override { return false; }
    void Detach() override {}
    uint32_t GetFocusedItem() override { return 0; }
    boost::signals2::connection ConnectFocusChanged(const KoPlaylistViewSignal::slot_type&) override {
        return {};
    }
    void GetSelectedItems(std::vector<uint32_t>& itemIds) override { itemIds.clear(); }
    int32_t GetSelectedCount() override { return 0; }
    boost::signals2::connection ConnectSelectionChanged(const KoPlaylistViewSignal::slot_type&) override {
        return {};
    }
};

inline bool SamePlaylistViewColumns(const PlaylistViewColumns& a, const PlaylistViewColumns& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].width != b[i].width) return false;
        if (a[i].isMeta ? a[i].meta != b[i].meta : a[i].source != b[i].source) return false;
    }
    return true;
}
