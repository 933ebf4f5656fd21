// Arbitrary bytes as PCM (the first byte picks the level, width and channels) encoded into
// memory and decoded again: the decoder must give back exactly the whole blocks.
#include <cstdint>
#include <cstring>
#include <vector>

#include "ape/ape_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte is split three ways. For example, 17 gives level 1000 * (1 + 2) = 3000, width
    // 8 * (1 + 3 % 3) = 8 bits, and channels 1 + 1 % 2 = 2.
    const int level = 1000 * (1 + data[0] % 5);
    const int bits = 8 * (1 + (data[0] / 5) % 3);
    const int channels = 1 + (data[0] / 15) % 2;
    const uint8_t* pcm = data + 1;
    const size_t bytes = size - 1;
    ApeWaveFormat format;
    FillPcmWaveFormat(&format, 44100, bits, channels);
    ApeMemoryStream stream;
    auto packer = CreateApePacker();
    // Encoding any bytes must succeed, so a failure of any of the three steps traps.
    if (packer->BeginStream(&stream, format, static_cast<int64_t>(bytes), level, nullptr, -1) != ApeError::Success ||
        packer->PutBytes(pcm, static_cast<int64_t>(bytes)) != ApeError::Success ||
        packer->EndFile(nullptr, 0, 0) != ApeError::Success)
        __builtin_trap();
    ApeError error = ApeError::Undefined;
    auto info = std::make_unique<ApeStreamInfo>(&error, std::make_unique<ApeMemoryStream>(stream.Bytes()));
    if (error != ApeError::Success) __builtin_trap();
    auto unpacker = CreateApeUnpacker(std::move(info), -1, -1, &error);
    if (!unpacker) __builtin_trap();
    // The byte count is rounded down to whole blocks. With a block of 4 bytes, 10 bytes give 8.
    const size_t whole = bytes / format.blockAlign * format.blockAlign;
    std::vector<uint8_t> out(whole + format.blockAlign);
    int64_t got = 0;
    // One block more than was stored is asked for, so the decoder must stop at the end, give back
    // exactly the whole blocks and match the input bytes.
    if (unpacker->ReadBlocks(out.data(), static_cast<int64_t>(whole / format.blockAlign) + 1, &got) != ApeError::Success ||
        static_cast<size_t>(got) * format.blockAlign != whole || std::memcmp(out.data(), pcm, whole) != 0)
        __builtin_trap();
    return 0;
}
