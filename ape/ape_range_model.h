// The frequency models of the range coder: cumulative totals out of 65536, symbol s
// covering totals[s] to totals[s + 1] - 1. Symbol 63 escapes to a value coded directly.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

namespace ape_detail {
constexpr std::array<uint32_t, 65> MakeModel(std::initializer_list<uint32_t> head) {
    std::array<uint32_t, 65> t{};
    size_t i = 0;
    for (uint32_t v : head) t[i++] = v;
    for (; i < t.size(); ++i) t[i] = 65472 + static_cast<uint32_t>(i);
    return t;
}
}  // namespace ape_detail

inline constexpr uint32_t kApeEscapeSymbol = 63;

// Versions 3990 and later.
inline constexpr std::array<uint32_t, 65> kApeModelB = ape_detail::MakeModel(
    {0, 19578, 36160, 48417, 56323, 60899, 63265, 64435, 64971, 65232, 65351, 65416, 65447, 65466, 65476, 65482,
     65485, 65488, 65490});
// Versions 3900 to 3989.
inline constexpr std::array<uint32_t, 65> kApeModelA = ape_detail::MakeModel(
    {0, 14824, 28224, 39348, 47855, 53994, 58171, 60926, 62682, 63786, 64463, 64878, 65126, 65276, 65365, 65419,
     65450, 65469, 65480, 65487, 65491});
