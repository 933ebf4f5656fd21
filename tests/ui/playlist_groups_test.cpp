// The groups of the grouped track list: what each insertion and removal does to the groups and
// to the list rows it reports, checked against a list kept from those reports alone.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/utilities.h"
#include "ui/playlist_groups.h"

namespace {

// An operation: insert an item with a header at an index ("+1B": index 1, header B), or remove
// the item at an index ("-2").
struct Op {
    char kind;
    int index;
    wchar_t header;
};

// The list as the reported row changes leave it: "A" for a header row, "a3" for the item
// added third (lower case of its header, then the order it came in).
class RowList {
public:
    void Apply(const KoPlaylistGroups& groups, const KoPlaylistGroups::Inserted& in,
               const std::string& item) {
        std::vector<std::string> rows;
        for (int entry : in.rows)
            rows.push_back(entry < 0 ? item : WideToUtf8(groups.Groups()[static_cast<size_t>(entry)].header));
        ASSERT_LE(in.at, static_cast<int>(rows_.size()));
        rows_.insert(rows_.begin() + in.at, rows.begin(), rows.end());
    }
    void Apply(const KoPlaylistGroups::Removed& out) {
        ASSERT_LE(out.at + out.count, static_cast<int>(rows_.size()));
        rows_.erase(rows_.begin() + out.at, rows_.begin() + out.at + out.count);
    }
    std::string Text() const {
        std::string text;
        for (const std::string& row : rows_) text += (text.empty() ? "" : " ") + row;
        return text;
    }
    const std::vector<std::string>& Rows() const { return rows_; }

private:
    std::vector<std::string> rows_;
};

struct Case {
    const char* name;
    std::vector<Op> ops;
    const char* rows;  // the list afterwards
};

TEST(PlaylistGroups, InsertionsAndRemovalsKeepEveryItemInItsOwnGroup) {
    const std::vector<Case> cases = {
        {"equal neighbours share, a later equal run is a group of its own",
         {{'+', 0, L'A'}, {'+', 1, L'A'}, {'+', 2, L'B'}, {'+', 3, L'A'}},
         "A a1 a2 B b3 A a4"},
        {"the only row of a group between equal headers: the two merge",
         {{'+', 0, L'A'}, {'+', 1, L'B'}, {'+', 2, L'A'}, {'+', 3, L'A'}, {'-', 1, 0}},
         "A a1 a3 a4"},
        {"a group keeps its other rows, the later groups move up",
         {{'+', 0, L'A'}, {'+', 1, L'A'}, {'+', 2, L'B'}, {'+', 3, L'C'}, {'-', 0, 0}},
         "A a2 B b3 C c4"},
        {"inside a group of another header: the group splits around the new one",
         {{'+', 0, L'A'}, {'+', 1, L'A'}, {'+', 2, L'A'}, {'+', 3, L'B'}, {'+', 1, L'C'}},
         "A a1 C c5 A a2 a3 B b4"},
        {"between two groups, joining the later one",
         {{'+', 0, L'A'}, {'+', 1, L'B'}, {'+', 2, L'B'}, {'+', 1, L'B'}},
         "A a1 B b4 b2 b3"},
        {"between two groups, joining the earlier one",
         {{'+', 0, L'A'}, {'+', 1, L'B'}, {'+', 1, L'A'}},
         "A a1 a3 B b2"},
        {"between two groups with a header of its own",
         {{'+', 0, L'A'}, {'+', 1, L'B'}, {'+', 1, L'C'}},
         "A a1 C c3 B b2"},
        {"in front of everything",
         {{'+', 0, L'A'}, {'+', 1, L'A'}, {'+', 0, L'C'}, {'+', 0, L'C'}},
         "C c4 c3 A a1 a2"},
        {"a split group that loses its middle merges again",
         {{'+', 0, L'A'}, {'+', 1, L'A'}, {'+', 1, L'B'}, {'-', 1, 0}},
         "A a1 a2"},
        {"the first group's last row: no merge with the next",
         {{'+', 0, L'A'}, {'+', 1, L'B'}, {'+', 2, L'A'}, {'-', 0, 0}},
         "B b2 A a3"},
        {"the last row of the last group", {{'+', 0, L'A'}, {'+', 1, L'B'}, {'-', 1, 0}}, "A a1"},
        {"everything removed, then a new start", {{'+', 0, L'A'}, {'-', 0, 0}, {'+', 0, L'B'}}, "B b3"},
        {"an index past the end appends; no item at an index removes nothing",
         {{'+', 9, L'A'}, {'-', 5, 0}, {'-', -1, 0}},
         "A a1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KoPlaylistGroups groups;
        RowList list;
        int added = 0;
        for (const Op& op : c.ops) {
            if (op.kind == '+') {
                const std::wstring header(1, op.header);
                const std::string item =
                    std::string(1, static_cast<char>(std::tolower(op.header))) + std::to_string(++added);
                list.Apply(groups, groups.Insert(op.index, header), item);
            } else {
                ++added;
                list.Apply(groups.Remove(op.index));
            }
        }
        EXPECT_EQ(list.Text(), c.rows);

        // The groups say the same as the rows: each header at first + k, then its items,
        // every index mapped to its row and back.
        const auto& all = groups.Groups();
        int index = 0;
        for (size_t k = 0; k < all.size(); ++k) {
            const int header = groups.HeaderRowOf(static_cast<int>(k));
            ASSERT_LT(header, static_cast<int>(list.Rows().size()));
            EXPECT_EQ(list.Rows()[static_cast<size_t>(header)], WideToUtf8(all[k].header));
            EXPECT_EQ(all[k].first, index);
            EXPECT_GE(all[k].last, all[k].first);
            EXPECT_EQ(groups.IndexOfListRow(header), -1);
            if (k > 0) {
                EXPECT_NE(all[k].header, all[k - 1].header) << "equal neighbours are one group";
            }
            for (; index <= all[k].last; ++index) {
                EXPECT_EQ(groups.GroupOf(index), static_cast<int>(k));
                EXPECT_EQ(groups.ListRowOf(index), index + static_cast<int>(k) + 1);
                EXPECT_EQ(groups.IndexOfListRow(index + static_cast<int>(k) + 1), index);
            }
        }
        EXPECT_EQ(groups.ItemCount(), index);
        EXPECT_EQ(static_cast<size_t>(index) + all.size(), list.Rows().size());
        EXPECT_EQ(groups.ListRowOf(index), -1);
        EXPECT_EQ(groups.IndexOfListRow(static_cast<int>(list.Rows().size())), -1);
    }
}

TEST(PlaylistGroups, GroupIdsAreGivenInOrderAndStartOverWhenCleared) {
    KoPlaylistGroups groups;
    groups.Insert(0, L"A");
    groups.Insert(1, L"A");
    groups.Insert(2, L"B");
    groups.Insert(1, L"C");  // splits A: C gets the next id, then A's tail
    std::vector<int> ids;
    for (const auto& g : groups.Groups()) ids.push_back(g.id);
    EXPECT_EQ(ids, (std::vector<int>{0, 2, 3, 1}));
    groups.Clear();
    EXPECT_EQ(groups.ItemCount(), 0);
    groups.Insert(0, L"Z");
    EXPECT_EQ(groups.Groups().front().id, 0);
}

}  // namespace
