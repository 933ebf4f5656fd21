// A rectangle in the Windows layout: four signed 32-bit edges, right and bottom exclusive.
#pragma once

#include <cstdint>

struct KoRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
    bool operator==(const KoRect&) const = default;
};
