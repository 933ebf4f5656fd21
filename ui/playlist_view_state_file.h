// The bytes of "playlists_state.bin": the track list's vertical scroll offset and its selected
// and focused rows for each of the 99 playlists, in the binary archive layout that the 32-bit
// program has always written (little-endian; int and long 4 bytes, float 4, double 8):
//
//   0   u32 22, "serialization::archive", u16 archive version 13, bytes 04 04 04 08, i32 1
//   36  scroll array: tracking byte 0, u32 class version 0, u32 count (99), count x i32
//   441 state array:  tracking byte 0, u32 class version 0, u32 count (99), then the states;
//       the first state carries the class information of a state (tracking 0, version 0);
//       each state: u32 n, n x i32 selected rows (ascending), i32 focused row (-1: none)
//
// An empty state is 1247 bytes and slot k's state starts at 455 + 8k. Counts below 99 leave
// the later slots as they were; everything is checked against the bytes that are there.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int kPlaylistViewSlots = 99;

struct KoPlaylistViewSlot {
    std::vector<int32_t> selected;  // ascending row numbers
    int32_t focused = -1;
    bool operator==(const KoPlaylistViewSlot&) const = default;
};

struct KoPlaylistViewStateData {
    std::array<int32_t, kPlaylistViewSlots> scroll{};
    std::array<KoPlaylistViewSlot, kPlaylistViewSlots> views{};
    bool operator==(const KoPlaylistViewStateData&) const = default;
};

std::string SerializePlaylistViewState(const KoPlaylistViewStateData& data);

// Reads the bytes over `data` (slots beyond a short count keep their values). False for a
// foreign, newer or damaged file, which leaves every slot at its default.
bool ParsePlaylistViewState(std::string_view bytes, KoPlaylistViewStateData& data);
