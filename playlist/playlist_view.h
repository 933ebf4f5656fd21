// The playlist view service as the rest of the program sees it: which items of the
// current playlist the user has focused and selected in the track list. The view
// itself lives with the dialogs; without it, the null object has no focus and no
// selection.
#pragma once

#include <cstdint>
#include <vector>

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include "core/interface_ref.h"

KO_DECLARE_SERVICE(IKoPlaylistView, "KoPlaylistView", KoPlaylistViewEmpty)

using KoPlaylistViewSignal = boost::signals2::signal<void()>;

class IKoPlaylistView {
public:
    virtual void SetGroupMode(bool grouped) = 0;
    virtual bool IsGroupMode() = 0;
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
    void SetGroupMode(bool) override {}
    bool IsGroupMode() override { return false; }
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
