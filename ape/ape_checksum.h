// The checksums of Monkey's Audio files: the CRC-32 of ISO 3309 (reflected polynomial
// 0xEDB88320) over each frame's PCM, and the MD5 of RFC 1321 over the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Runs the CRC register over `bytes`. Start with 0xFFFFFFFF; the CRC is the complement
// of the final register.
uint32_t ApeCrc32Update(uint32_t crc, const uint8_t* bytes, size_t count);

class Md5State {
public:
    Md5State() { Init(); }
    void Init();
    void Update(const uint8_t* bytes, size_t count);
    // The digest; the state starts again afterwards.
    std::array<uint8_t, 16> Final();

private:
    void Transform(const uint8_t* block);

    uint32_t words_[4];
    uint64_t bytes_ = 0;
    uint8_t pending_[64];
};
