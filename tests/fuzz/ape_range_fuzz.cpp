// Arbitrary bytes through the range decoder of every version it serves (the first byte
// picks it), as residuals of two channels, frame after frame, with the readers' refills.
#include <cstdint>

#include "ape/ape_bit_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const int32_t kVersions[] = {3900, 3910, 3940, 3950, 3960, 3980, 3990};
    const int32_t version = kVersions[data[0] % 7];
    ApeMemoryStream stream(data + 1, size - 1);
    ApeRangeReader reader(&stream, version, static_cast<int64_t>(size - 1));
    reader.RefillAt(0, (data[1] % 4) * 8);
    for (int frame = 0; frame < 4; ++frame) {
        ApeAdaptiveState x, y;
        reader.ReadBits(32);
        reader.StartRange();
        for (int i = 0; i < 2000 && !reader.Damaged(); ++i) {
            reader.DecodeAdaptive(y);
            reader.DecodeAdaptive(x);
            if (x.k > 27 || y.k > 27) __builtin_trap();
        }
        reader.FinishRange();
    }
    return 0;
}
