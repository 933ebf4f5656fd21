// Opens arbitrary bytes as a Monkey's Audio file of any version and decodes it: to its
// end (at most 100000 blocks), then at three seek positions the input chooses. Files of
// level 5000 frames (1179648 blocks) are left out so that one input stays quick; every
// read must hand out whole blocks inside the range.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "ape/ape_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ApeError error = ApeError::Undefined;
    auto info = std::make_unique<ApeStreamInfo>(&error, std::make_unique<ApeMemoryStream>(data, size));
    if (error != ApeError::Success || info->Record().blocksPerFrame > 300000) return 0;
    auto unpacker = CreateApeUnpacker(std::move(info), -1, -1, &error);
    if (!unpacker) return 0;
    const int64_t align = unpacker->QueryInfo(ApeInfoId::BlockAlign);
    const int64_t range = unpacker->QueryInfo(ApeInfoId::RangeBlocks);
    std::vector<uint8_t> buffer(static_cast<size_t>(4096 * align));
    int64_t total = 0, got = 0;
    while (total < 100000 && unpacker->ReadBlocks(buffer.data(), 4096, &got) != ApeError::BadParameter && got > 0) {
        if (got > 4096) __builtin_trap();
        total += got;
    }
    if (total > range) __builtin_trap();
    for (size_t i = 0; i + 4 <= std::min<size_t>(size, 12); i += 4) {
        const int64_t block = int64_t(data[i] | data[i + 1] << 8 | data[i + 2] << 16) - 1000;
        unpacker->SeekToBlock(block);
        unpacker->ReadBlocks(buffer.data(), 1 + data[i + 3] * 8, &got);
        if (got < 0 || got > 1 + data[i + 3] * 8) __builtin_trap();
        for (int32_t id = 2000; id <= 2005; ++id) unpacker->QueryInfo(static_cast<ApeInfoId>(id));
    }
    return 0;
}
