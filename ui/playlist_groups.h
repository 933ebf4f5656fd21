// The groups of the grouped track list: consecutive playlist items whose header texts are
// equal form a group, in playlist order (two runs of the same header far apart are two
// groups). In the list each group shows as a header row followed by its items, so group k's
// header stands at list row first_k + k and playlist index i at row i + k + 1.
//
// An item inserted anywhere joins the group of the item before it or after it when the header
// matches, else gets a group of its own, splitting the group it lands inside. A removed item
// leaves its group; a group left empty goes, and the groups on either side merge when their
// headers are equal.
#pragma once

#include <string>
#include <vector>

class KoPlaylistGroups {
public:
    struct Group {
        std::wstring header;
        int id = 0;
        int first = -1;
        int last = -1;
        bool operator==(const Group&) const = default;
    };
    // List rows that came: `rows` new rows from list row `at`; each entry is -1 for the item's
    // row or the index of the group whose header row it is.
    struct Inserted {
        int at = 0;
        std::vector<int> rows;
    };
    // List rows that went: `count` rows from list row `at`.
    struct Removed {
        int at = 0;
        int count = 0;
    };

    void Clear();
    const std::vector<Group>& Groups() const { return groups_; }
    int ItemCount() const { return groups_.empty() ? 0 : groups_.back().last + 1; }

    // The item at playlist index `index` (0..ItemCount) with its header text.
    Inserted Insert(int index, const std::wstring& header);
    // The item at playlist index `index`; nothing when there is none.
    Removed Remove(int index);

    // The group that holds the index, -1 for none.
    int GroupOf(int index) const;
    // List rows and playlist indices: -1 for a header row or an index without an item.
    int ListRowOf(int index) const;
    int IndexOfListRow(int row) const;
    int HeaderRowOf(int group) const { return groups_[static_cast<size_t>(group)].first + group; }

private:
    void Shift(size_t from, int by);

    std::vector<Group> groups_;
    int nextId_ = 0;
};
