/*
 * Computes the two checksums the codec keeps: a reflected CRC-32 that folds eight input bytes per
 * table step, and an incremental MD5. The CRC tables are built at compile time into kCrc, and the
 * caller starts and finishes the CRC register itself. Md5State collects partial 64-byte blocks in
 * pending_ and runs Transform on each full one. It needs Init before its first Update; the
 * constructor and Final both call it. Final pads the data, appends the bit length and leaves the
 * state reset.
 */
#include "ape/ape_checksum.h"

#include <algorithm>
#include <cstring>

namespace {

// Eight tables: the CRC of a byte followed by 0 to 7 zero bytes, so that eight input
// bytes are folded in one step.
struct CrcTables {
    // t[0] is the usual byte table; t[s][i] is the register after byte i followed by s zero bytes.
    uint32_t t[8][256];
    constexpr CrcTables() : t{} {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            // Bitwise reflected division: eight shifts for each byte, folding in the polynomial
            // whenever a 1 drops out.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    }
};
constexpr CrcTables kCrc;

// Needs s from 1 to 31; every shift in kShift lies between 4 and 23.
uint32_t Rotl(uint32_t v, int s) {
    return (v << s) | (v >> (32 - s));
}

}  // namespace

uint32_t ApeCrc32Update(uint32_t crc, const uint8_t* p, size_t n) {
    while (n >= 8) {
        // The register is XORed into the first four bytes, read little-endian. Bytes 0 to 3 still
        // have 7 to 4 bytes behind them in the group, so they go through t[7] to t[4], and bytes 4
        // to 7 go through t[3] to t[0].
        const uint32_t lo = crc ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                                   uint32_t{p[3]} << 24);
        crc = kCrc.t[7][lo & 0xFF] ^ kCrc.t[6][(lo >> 8) & 0xFF] ^ kCrc.t[5][(lo >> 16) & 0xFF] ^
              kCrc.t[4][lo >> 24] ^ kCrc.t[3][p[4]] ^ kCrc.t[2][p[5]] ^ kCrc.t[1][p[6]] ^
              kCrc.t[0][p[7]];
        p += 8;
        n -= 8;
    }
    while (n--) crc = kCrc.t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return crc;
}

void Md5State::Init() {
    words_[0] = 0x67452301;
    words_[1] = 0xEFCDAB89;
    words_[2] = 0x98BADCFE;
    words_[3] = 0x10325476;
    bytes_ = 0;
}

// Sixty-four steps over one 64-byte block, in four rounds of 16. Each round has its own mixing
// function, its own order of message words and its own set of rotations.
void Md5State::Transform(const uint8_t* block) {
    static constexpr uint32_t kSine[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
    uint32_t m[16];
    // Message words are read little-endian whatever the host order is.
    for (int i = 0; i < 16; ++i)
        m[i] = uint32_t{block[4 * i]} | uint32_t{block[4 * i + 1]} << 8 |
               uint32_t{block[4 * i + 2]} << 16 | uint32_t{block[4 * i + 3]} << 24;
    uint32_t a = words_[0], b = words_[1], c = words_[2], d = words_[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        const int round = i / 16;
        if (round == 0) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (round == 1) {
            f = (d & b) | (~d & c);
            // For example, step 17 takes word (85 + 1) % 16 = 6.
            g = (5 * i + 1) % 16;
        } else if (round == 2) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // The four registers rotate, and only the new b is freshly computed.
        const uint32_t t = d;
        d = c;
        c = b;
        b = b + Rotl(a + f + kSine[i] + m[g], kShift[round][i % 4]);
        a = t;
    }
    // The block's result is added onto the state rather than stored over it.
    words_[0] += a;
    words_[1] += b;
    words_[2] += c;
    words_[3] += d;
}

void Md5State::Update(const uint8_t* p, size_t n) {
    // An empty block may come with a null pointer (an empty seek table's data()).
    if (n == 0) return;
    // The fill of pending_ is taken before bytes_ grows. For example, with 100 bytes hashed so
    // far, have is 36, and an Update of 30 bytes takes 28 to finish the block and leaves 2 bytes
    // pending.
    size_t have = static_cast<size_t>(bytes_ % 64);
    bytes_ += n;
    if (have) {
        const size_t take = std::min<size_t>(64 - have, n);
        std::memcpy(pending_ + have, p, take);
        p += take;
        n -= take;
        have += take;
        // Still short of a block: the bytes wait in pending_ for the next call.
        if (have < 64) return;
        Transform(pending_);
    }
    while (n >= 64) {
        Transform(p);
        p += 64;
        n -= 64;
    }
    // pending_ is empty at this point, so the remainder starts a new block at offset 0.
    if (n) std::memcpy(pending_, p, n);
}

std::array<uint8_t, 16> Md5State::Final() {
    // The length is taken before padding, because Update counts the padding bytes into bytes_.
    const uint64_t bits = bytes_ * 8;
    static constexpr uint8_t kPad[64] = {0x80};
    const size_t have = static_cast<size_t>(bytes_ % 64);
    // Pads with 0x80 and then zeros up to 56 bytes past a block boundary. With have 0 that is 56
    // bytes; with have 60 it is 60 bytes (reaching 120); with have 56 it is the whole 64-byte
    // kPad.
    Update(kPad, have < 56 ? 56 - have : 120 - have);
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (8 * i));
    // The 8-byte length completes the last block exactly, so pending_ ends empty.
    Update(length, 8);
    std::array<uint8_t, 16> digest{};
    // Each state word is emitted low byte first.
    for (int w = 0; w < 4; ++w)
        for (int i = 0; i < 4; ++i) digest[4 * w + i] = static_cast<uint8_t>(words_[w] >> (8 * i));
    // Resets, so the object can hash a new message.
    Init();
    return digest;
}
