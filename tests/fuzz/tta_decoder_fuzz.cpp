// Decodes arbitrary bytes as a TTA stream through the TTA library, with seeks. The first
// byte chooses whether the header's and the seek table's check sums are made right
// first, so that the values behind them are explored too. The library may refuse or
// fail with its exception, never crash, hang or hand out more than it was asked for.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/tta/tta_library.h"

namespace {

struct Memory {
    std::string bytes;
    size_t at = 0;
};

uint32_t Crc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

void PutLe32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + size_t(i)] = char(v >> (8 * i));
}

uint32_t GetLe32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(s[at + size_t(i)]);
    return v;
}

// Makes the check sums of a header at the start (no ID3v2 tag) right.
void FixCheckSums(std::string& s, bool table) {
    if (s.size() < 22 || s.compare(0, 4, "TTA1") != 0) return;
    PutLe32(s, 18, Crc32(reinterpret_cast<const uint8_t*>(s.data()), 18));
    const uint32_t rate = GetLe32(s, 10), samples = GetLe32(s, 14);
    if (!table || rate == 0) return;
    const uint64_t standard = uint64_t{rate} * 256 / 245;
    if (standard == 0) return;
    const uint64_t frames = samples / standard + (samples % standard ? 1 : 0);
    if (22 + frames * 4 + 4 > s.size()) return;
    PutLe32(s, 22 + frames * 4, Crc32(reinterpret_cast<const uint8_t*>(s.data()) + 22, frames * 4));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Memory m{std::string(reinterpret_cast<const char*>(data) + 1, size - 1)};
    if (data[0] & 1) FixCheckSums(m.bytes, (data[0] & 2) != 0);

    tta::TtaIoCallbacks io;
    io.owner = &m;
    io.read = [](void* owner, uint8_t* buffer, int32_t count) -> int32_t {
        auto& mem = *static_cast<Memory*>(owner);
        if (count < 0 || mem.at >= mem.bytes.size()) return 0;
        const size_t n = std::min(size_t(count), mem.bytes.size() - mem.at);
        std::memcpy(buffer, mem.bytes.data() + mem.at, n);
        mem.at += n;
        return int32_t(n);
    };
    io.seek = [](void* owner, int64_t position) -> int32_t {
        if (position < 0) return -1;
        static_cast<Memory*>(owner)->at = size_t(position);
        return 0;
    };
    io.size = [](void* owner) -> int64_t { return int64_t(static_cast<Memory*>(owner)->bytes.size()); };

    tta::tta_decoder decoder(io);
    tta::TtaInfo info;
    try {
        decoder.ReadHeader(info);
    } catch (const tta::tta_exception&) {
        return 0;
    }
    const uint32_t sampleBytes = info.channels * ((info.bitsPerSample + 7u) / 8u);
    std::vector<uint8_t> out(sampleBytes * 4096u);
    auto decodeAll = [&] {
        uint64_t total = 0;
        try {
            for (int i = 0; i < 4096; ++i) {
                const uint32_t asked = 1 + (i * 977u) % 4096u;
                const uint32_t n = decoder.DecodeBlock(out.data(), asked * sampleBytes);
                if (n > asked) __builtin_trap();
                if (n == 0) break;
                total += n;
                if (total > info.samples) __builtin_trap();
            }
        } catch (const tta::tta_exception&) {
        }
        decoder.TakeDamagedFrames();
    };
    decodeAll();
    if (!decoder.SeekAllowed()) return 0;
    for (uint64_t target : {uint64_t{info.samples} / 2, uint64_t{info.samples}, uint64_t{1}}) {
        try {
            decoder.SeekSample(target);
            if (decoder.Position() != target) __builtin_trap();
        } catch (const tta::tta_exception&) {
            continue;
        }
        decodeAll();
    }
    return 0;
}
