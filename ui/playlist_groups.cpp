#include "ui/playlist_groups.h"

#include <algorithm>

void KoPlaylistGroups::Clear() {
    groups_.clear();
    nextId_ = 0;
}

void KoPlaylistGroups::Shift(size_t from, int by) {
    for (size_t g = from; g < groups_.size(); ++g) {
        groups_[g].first += by;
        groups_[g].last += by;
    }
}

int KoPlaylistGroups::GroupOf(int index) const {
    // The last group that starts at or before the index.
    auto it = std::upper_bound(groups_.begin(), groups_.end(), index,
                               [](int i, const Group& g) { return i < g.first; });
    if (it == groups_.begin()) return -1;
    const int g = static_cast<int>(it - groups_.begin()) - 1;
    return index <= groups_[static_cast<size_t>(g)].last ? g : -1;
}

int KoPlaylistGroups::ListRowOf(int index) const {
    const int g = GroupOf(index);
    return g < 0 ? -1 : index + g + 1;
}

int KoPlaylistGroups::IndexOfListRow(int row) const {
    int low = 0, high = static_cast<int>(groups_.size());
    // The last group whose header row is not after the row.
    while (low < high) {
        const int mid = (low + high) / 2;
        if (HeaderRowOf(mid) <= row)
            low = mid + 1;
        else
            high = mid;
    }
    const int k = low - 1;
    if (k < 0 || row == HeaderRowOf(k)) return -1;
    const int index = row - k - 1;
    return index <= groups_[static_cast<size_t>(k)].last ? index : -1;
}

KoPlaylistGroups::Inserted KoPlaylistGroups::Insert(int n, const std::wstring& header) {
    n = std::clamp(n, 0, ItemCount());
    const int before = n > 0 ? GroupOf(n - 1) : -1;  // the group of the item now before it
    const int after = GroupOf(n);                    // the group of the item it pushes down
    if (before >= 0 && groups_[static_cast<size_t>(before)].header == header) {
        ++groups_[static_cast<size_t>(before)].last;
        Shift(static_cast<size_t>(before) + 1, 1);
        return {n + before + 1, {-1}};
    }
    if (after >= 0 && groups_[static_cast<size_t>(after)].header == header) {
        ++groups_[static_cast<size_t>(after)].last;
        Shift(static_cast<size_t>(after) + 1, 1);
        return {n + after + 1, {-1}};
    }
    if (before >= 0 && before == after) {
        // Inside a group of another header: it splits around the new group.
        Group& split = groups_[static_cast<size_t>(before)];
        Group tail{split.header, 0, n + 1, split.last + 1};
        split.last = n - 1;
        Shift(static_cast<size_t>(before) + 1, 1);
        Group added{header, nextId_++, n, n};
        tail.id = nextId_++;
        groups_.insert(groups_.begin() + before + 1, {std::move(added), std::move(tail)});
        return {n + before + 1, {before + 1, -1, before + 2}};
    }
    const int g = before + 1;
    Shift(static_cast<size_t>(g), 1);
    groups_.insert(groups_.begin() + g, Group{header, nextId_++, n, n});
    return {n + g, {g, -1}};
}

KoPlaylistGroups::Removed KoPlaylistGroups::Remove(int index) {
    const int k = GroupOf(index);
    if (k < 0) return {};
    Removed removed{index + k + 1, 1};
    Group& group = groups_[static_cast<size_t>(k)];
    --group.last;
    const bool emptied = group.last < group.first;
    Shift(static_cast<size_t>(k) + 1, -1);
    if (!emptied) return removed;
    // The header row goes with its last item.
    --removed.at;
    ++removed.count;
    groups_.erase(groups_.begin() + k);
    // The groups on either side now meet; with equal headers they become one, and the later
    // one's header row goes as well (it follows the removed rows directly).
    if (k > 0 && k < static_cast<int>(groups_.size()) &&
        groups_[static_cast<size_t>(k)].header == groups_[static_cast<size_t>(k) - 1].header) {
        groups_[static_cast<size_t>(k) - 1].last = groups_[static_cast<size_t>(k)].last;
        groups_.erase(groups_.begin() + k);
        ++removed.count;
    }
    return removed;
}
