// Opens arbitrary bytes as a Monkey's Audio file and asks every question of its header:
// per-frame queries for every frame (and beyond), the stored or made WAV header, the
// terminating data and the format.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "ape/ape_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ApeError error = ApeError::Undefined;
    ApeStreamInfo info(&error, std::make_unique<ApeMemoryStream>(data, size));
    if (error != ApeError::Success) return 0;
    for (int32_t id = 1000; id <= 1030; ++id) info.QueryInfo(static_cast<ApeInfoId>(id));
    const int64_t frames = info.QueryInfo(ApeInfoId::TotalFrames);
    if (frames < 0) __builtin_trap();
    for (int64_t f = -1; f <= frames && f < 4096; ++f) {
        info.QueryInfo(ApeInfoId::FrameBytes, f);
        info.QueryInfo(ApeInfoId::FrameBlocks, f);
        info.QueryInfo(ApeInfoId::FrameBitrate, f);
        info.QueryInfo(ApeInfoId::SeekByte, f);
        info.QueryInfo(ApeInfoId::SeekBit, f);
    }
    // The tables were checked against the file's size before they were read.
    if (int64_t(info.Record().wavHeaderData.size()) > int64_t(size) ||
        int64_t(info.Record().seekByteTable.size()) * 4 > int64_t(size))
        __builtin_trap();
    std::vector<uint8_t> buffer(static_cast<size_t>(std::max<int64_t>(info.QueryInfo(ApeInfoId::WavHeaderBytes), 44)));
    info.QueryInfo(ApeInfoId::WavHeaderData, int64_t(buffer.size()), buffer.data());
    const int64_t tail = info.QueryInfo(ApeInfoId::WavTerminatingBytes);
    if (tail < 0 || tail > int64_t(size)) __builtin_trap();
    std::vector<uint8_t> terminating(static_cast<size_t>(tail));
    info.QueryInfo(ApeInfoId::WavTerminatingData, tail, terminating.data());
    ApeWaveFormat format;
    info.QueryInfo(ApeInfoId::WaveFormat, 0, &format);
    return 0;
}
