// Arbitrary bytes through the old versions' Rice readers (both schemes, the first byte
// picks the version) and the decoded values through every old prediction stage.
#include <cstdint>
#include <vector>

#include "ape/ape_legacy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    static const int32_t kVersions[] = {3300, 3320, 3600, 3700, 3800, 3830, 3850, 3860, 3870, 3881, 3890};
    // The first byte picks the version as data[0] mod 11, which can reach each of the eleven
    // entries.
    const int32_t version = kVersions[data[0] % 11];
    // The count takes the 8 bits of data[1] plus the low 3 bits of data[2] above them, so n is 1
    // to 2048; for example, 0xFF and 0x07 give 1 + 2047 = 2048.
    const int64_t n = 1 + (data[1] | (data[2] & 0x7) << 8);
    ApeMemoryStream stream(data + 3, size - 3);
    ApeLegacyBitReader reader(&stream, version, static_cast<int64_t>(size - 3), 9216);
    reader.RefillAt(0, 0);
    // Both buffers hold 16 values beyond n.
    std::vector<int32_t> I(static_cast<size_t>(n) + 16), O(static_cast<size_t>(n) + 16);
    reader.DecodeBlock(I.data(), n, static_cast<int64_t>(size));
    const std::vector<int32_t> residuals = I;
    using Stage = void (*)(int32_t*, int32_t*, int64_t);
    static const Stage kStages[] = {LegacyFastBelow3320, LegacyNormalBelow3320, LegacyNormal3320To3800,
                                    LegacyNormalFrom3800, LegacyHighBelow3320, LegacyHigh3320To3600,
                                    LegacyHigh3600To3700, LegacyHigh3700To3800, LegacyHighFrom3800};
    for (Stage stage : kStages) {
        I = residuals;
        stage(I.data(), O.data(), n);
    }
    I = residuals;
    LegacyFastFrom3320(I.data(), n);
    for (int32_t v : {3800, 3830}) {
        I = residuals;
        LegacyUnpredictExtraHigh(I.data(), O.data(), n, v);
    }
    // The two pairs come from the count bytes, with first entries in 0 to 63 and second entries in
    // 0 to 31.
    const int32_t A[2] = {static_cast<int32_t>(data[1] % 64), static_cast<int32_t>(data[2] % 32)};
    const int32_t B[2] = {static_cast<int32_t>(data[2] % 64), static_cast<int32_t>(data[1] % 32)};
    for (int32_t v : {3310, 3500, 3650, 3750}) {
        I = residuals;
        LegacyExtraHighBelow3800(I.data(), O.data(), n, v, 1, A, B);
    }
    return 0;
}
