// The bytes of "playlists_state.bin": the layout the 32-bit program wrote, byte for byte, and
// every kind of foreign or damaged file read back as "nothing stored".
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "ui/playlist_view_state_file.h"

namespace {

using testsupport::Le32;

// Reads four bytes at an offset as a little-endian unsigned value. The top byte is widened to
// uint32_t before the shift by 24, because a uint8_t promotes to int and 0xFF shifted that far
// would not fit in it.
uint32_t U32At(const std::string& bytes, size_t at) {
    return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8 |
           static_cast<uint8_t>(bytes[at + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

// The empty layout adds up as follows. The 26 signature bytes, 2 version bytes, 4 size bytes and 4
// byte-order bytes end at 36. The scroll array's 9-byte head ends at 45 and its 99 four-byte
// offsets end at 441. The state array's head ends at 450 and the first state's class information
// at 455. Then 99 empty slots of 8 bytes end at 1247.
TEST(PlaylistViewStateFile, AnEmptyStateIsTheArchiveOfNinetyNineDefaults) {
    const std::string bytes = SerializePlaylistViewState({});
    ASSERT_EQ(bytes.size(), 1247u);
    // A 32-bit length, 22, comes before the signature text.
    EXPECT_EQ(bytes.substr(0, 26), Le32(22) + "serialization::archive");
    EXPECT_EQ(bytes.substr(26, 2), std::string("\x0d\x00", 2));
    // Going by the damage cases below, the second of these bytes is the size of long, and a file
    // with 8 there is refused.
    EXPECT_EQ(bytes.substr(28, 4), std::string("\x04\x04\x04\x08", 4));
    EXPECT_EQ(U32At(bytes, 32), 1u);
    // Tracking flag 0, class version 0, then the element count 99.
    EXPECT_EQ(bytes.substr(36, 9), std::string("\0", 1) + Le32(0) + Le32(99));
    EXPECT_EQ(bytes.substr(441, 9), std::string("\0", 1) + Le32(0) + Le32(99));
    EXPECT_EQ(bytes.substr(450, 5), std::string("\0", 1) + Le32(0)) << "the first state's class information";
    // Slot k starts at 455 + 8 * k only while every earlier slot is empty.
    for (size_t k : {0u, 1u, 50u, 98u}) {
        EXPECT_EQ(U32At(bytes, 455 + 8 * k), 0u) << "slot " << k << ": no selected rows";
        EXPECT_EQ(U32At(bytes, 459 + 8 * k), 0xFFFFFFFFu) << "slot " << k << ": no focused row";
    }
}

// Each selected row adds four bytes: one row gives 1247 + 4 = 1251, and three rows give 1259.
TEST(PlaylistViewStateFile, SelectedRowsAndFocusAreCountedIntsInTheirSlot) {
    KoPlaylistViewStateData one;
    one.views[0].selected = {4};
    EXPECT_EQ(SerializePlaylistViewState(one).size(), 1251u);

    KoPlaylistViewStateData data;
    data.views[0].selected = {0, 2, 5};
    data.views[0].focused = 2;
    data.scroll[0] = 120;
    data.scroll[98] = 7;
    const std::string bytes = SerializePlaylistViewState(data);
    ASSERT_EQ(bytes.size(), 1259u);
    // A slot is its row count, then the rows, then the focused row: here 3, then 0, 2, 5, then
    // focus 2.
    EXPECT_EQ(bytes.substr(455, 20), Le32(3) + Le32(0) + Le32(2) + Le32(5) + Le32(2));
    EXPECT_EQ(U32At(bytes, 45), 120u);
    // scroll[98] sits at 45 + 392 = 437, the last offset before the state array's head at 441.
    EXPECT_EQ(U32At(bytes, 45 + 4 * 98), 7u);
    // The next slot follows at once.
    EXPECT_EQ(bytes.substr(475, 8), Le32(0) + Le32(0xFFFFFFFF));
}

// Rows above 65535 and a focus of -1 must come back unchanged.
TEST(PlaylistViewStateFile, ReadsBackWhatItWrote) {
    KoPlaylistViewStateData data;
    data.views[0] = {{0, 2, 5}, 2};
    data.views[2] = {{}, 9};
    data.views[98] = {{1000, 70000}, -1};
    data.scroll = {};
    data.scroll[2] = 345;
    KoPlaylistViewStateData read;
    ASSERT_TRUE(ParsePlaylistViewState(SerializePlaylistViewState(data), read));
    EXPECT_EQ(read, data);
}

TEST(PlaylistViewStateFile, ShortArraysLeaveTheLaterSlotsAsTheyWere) {
    // Two scroll offsets, one state.
    std::string bytes = SerializePlaylistViewState({}).substr(0, 36);
    // The scroll array's head with count 2, then its two offsets.
    bytes += std::string("\0", 1) + Le32(0) + Le32(2) + Le32(11) + Le32(22);
    // The state array's head with count 1, then the first state's class information.
    bytes += std::string("\0", 1) + Le32(0) + Le32(1) + std::string("\0", 1) + Le32(0);
    // The only slot: two rows, 3 and 4, then focus 4.
    bytes += Le32(2) + Le32(3) + Le32(4) + Le32(4);
    // These preset values lie in slots the bytes never reach, so the parse must leave them as they
    // are.
    KoPlaylistViewStateData data;
    data.scroll[5] = 55;
    data.views[1] = {{8}, 8};
    ASSERT_TRUE(ParsePlaylistViewState(bytes, data));
    EXPECT_EQ(data.scroll[0], 11);
    EXPECT_EQ(data.scroll[1], 22);
    EXPECT_EQ(data.scroll[5], 55);
    EXPECT_EQ(data.views[0], (KoPlaylistViewSlot{{3, 4}, 4}));
    EXPECT_EQ(data.views[1], (KoPlaylistViewSlot{{8}, 8}));
}

TEST(PlaylistViewStateFile, RowsAreReadAscendingAndOnce) {
    std::string bytes = SerializePlaylistViewState({});
    // Slot 0's eight empty bytes become a count of 4, rows 7, 3, 7, 1 and focus -1. The bytes
    // after the slot stay as they were.
    bytes.replace(455, 8, Le32(4) + Le32(7) + Le32(3) + Le32(7) + Le32(1) + Le32(0xFFFFFFFF));
    KoPlaylistViewStateData data;
    ASSERT_TRUE(ParsePlaylistViewState(bytes, data));
    EXPECT_EQ(data.views[0].selected, (std::vector<int32_t>{1, 3, 7}));
    EXPECT_EQ(data.views[0].focused, -1);
}

// Offsets 442, 446 and 451 each sit one byte past a tracking flag, at 441 and 450. Offset 455 is
// slot 0's row count, 459 its first row, and 471 its focus after three rows.
TEST(PlaylistViewStateFile, ForeignOrDamagedFilesResetEverySlot) {
    KoPlaylistViewStateData sample;
    sample.views[0] = {{0, 2, 5}, 2};
    sample.scroll[0] = 40;
    const std::string good = SerializePlaylistViewState(sample);
    // Builds a change that overwrites bytes at an offset with the given value and keeps the
    // length.
    auto put = [](size_t at, const std::string& value) {
        return [at, value](std::string& b) { b.replace(at, value.size(), value); };
    };
    struct Damage {
        const char* name;
        std::function<void(std::string&)> change;
    };
    const std::vector<Damage> cases = {
        {"empty", [](std::string& b) { b.clear(); }},
        {"signature length not 22", put(0, Le32(21))},
        {"another signature", put(4, "serialization:archivX")},
        {"a newer archive version", put(26, std::string("\x0e\x00", 2))},
        {"archive version 0", put(26, std::string("\x00\x00", 2))},
        {"8-byte long (a 64-bit build)", put(28, std::string("\x04\x08\x04\x08", 4))},
        {"big-endian byte-order check", put(32, std::string("\0\0\0\1", 4))},
        {"scroll array tracked", put(36, std::string("\1", 1))},
        {"a newer class version of the scroll array", put(37, Le32(1))},
        {"100 scroll offsets", put(41, Le32(100))},
        {"a newer class version of the state array", put(442, Le32(1))},
        {"100 states", put(446, Le32(100))},
        {"a newer class version of a state", put(451, Le32(1))},
        {"a row count of 0x7FFFFFFF", put(455, Le32(0x7FFFFFFF))},
        {"a row count of 0xFFFFFFFF", put(455, Le32(0xFFFFFFFF))},
        {"rows that leave no room for the focused row", put(455, Le32(200))},
        {"a negative row", put(459, Le32(0xFFFFFFFE))},
        {"a focused row below -1", put(471, Le32(0xFFFFFFF0))},
        {"cut inside the header", [](std::string& b) { b.resize(30); }},
        {"cut inside the scroll array", [](std::string& b) { b.resize(300); }},
        {"cut before the last state's focus", [](std::string& b) { b.resize(b.size() - 2); }},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.name);
        std::string bytes = good;
        d.change(bytes);
        // The target starts from values other than the defaults, so the test shows that a failed
        // parse clears them and does not leave them.
        KoPlaylistViewStateData data = sample;
        data.views[7] = {{1}, 1};
        EXPECT_FALSE(ParsePlaylistViewState(bytes, data));
        EXPECT_EQ(data, KoPlaylistViewStateData{}) << "every slot back to its default";
    }
    // Bytes after the last state are not the archive's concern.
    KoPlaylistViewStateData data;
    EXPECT_TRUE(ParsePlaylistViewState(good + "tail", data));
    EXPECT_EQ(data, sample);
}

}  // namespace
