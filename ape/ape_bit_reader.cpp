#include "ape/ape_bit_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "ape/ape_format.h"
#include "ape/ape_range_model.h"

namespace {

constexpr uint32_t kSpareWords = 64;  // 256 zero bytes behind the buffer
constexpr uint32_t kRangeBottom = 0x800000u;
constexpr uint32_t kLastK = 27;  // the bounds end here

int32_t SignedForm(uint32_t v) {
    return (v & 1) ? static_cast<int32_t>((v >> 1) + 1) : -static_cast<int32_t>(v >> 1);
}

}  // namespace

uint32_t ApeKSumBound(uint32_t k) {
    return (k >= 1 && k <= kLastK) ? (1u << (k + 4)) : 0;
}

ApeBitReader::ApeBitReader(IApeStream* stream, int32_t version, int64_t dataEnd, uint32_t bufferBytes)
    : stream_(stream),
      version_(version),
      dataEnd_(dataEnd),
      words_(bufferBytes / 4 + kSpareWords, 0),
      wordCount_(bufferBytes / 4),
      totalBits_(bufferBytes / 4 * 32) {}

// Reads up to `limit` bytes (less at the data end) into the words from `first` on, which
// are zero past what came; the words hold the stream's little-endian words.
ApeError ApeBitReader::ReadWords(uint32_t first, uint32_t count) {
    int64_t want = int64_t{count} * 4;
    if (dataEnd_ > 0) want = std::clamp<int64_t>(dataEnd_ - stream_->Position(), 0, want);
    auto* bytes = reinterpret_cast<uint8_t*>(words_.data() + first);
    size_t got = 0;
    const ApeError e = want > 0 ? stream_->Read(bytes, static_cast<size_t>(want), &got) : ApeError::Success;
    if (e != ApeError::Success) got = 0;
    std::memset(bytes + got, 0, size_t{count} * 4 - got);
    if constexpr (std::endian::native != std::endian::little)
        for (uint32_t i = first; i < first + count; ++i)
            words_[i] = ApeGetLe32(reinterpret_cast<uint8_t*>(&words_[i]));
    bytesValid_ += static_cast<uint32_t>(got);
    return e == ApeError::Success ? ApeError::Success : ApeError::ReadFailed;
}

ApeError ApeBitReader::Refill() {
    // Keep the last consumed word, so that a step back across the refill stays possible.
    const uint32_t consumed = std::min(bitIndex_ >> 5, wordCount_);
    const uint32_t drop = consumed > 0 ? consumed - 1 : 0;
    if (drop == 0) return ApeError::Success;
    std::memmove(words_.data(), words_.data() + drop, sizeof(uint32_t) * (wordCount_ - drop));
    bitIndex_ -= drop * 32;
    bytesValid_ = (bytesValid_ > drop * 4 ? bytesValid_ - drop * 4 : 0);
    return ReadWords(wordCount_ - drop, drop);
}

ApeError ApeBitReader::RefillAt(int64_t position, uint32_t bit) {
    bytesValid_ = 0;
    bitIndex_ = bit;
    if (position != -1 && stream_->Seek(position, ApeSeekOrigin::Begin) != ApeError::Success) {
        std::fill(words_.begin(), words_.begin() + wordCount_, 0u);
        return ApeError::ReadFailed;
    }
    return ReadWords(0, wordCount_);
}

uint32_t ApeBitReader::ReadBits(int n) {
    if (bitIndex_ + static_cast<uint32_t>(n) >= totalBits_) Refill();
    const uint32_t index = bitIndex_ >> 5;
    if (index + 1 >= words_.size()) {
        damaged_ = true;
        return 0;
    }
    const uint64_t pair = (uint64_t{words_[index]} << 32) | words_[index + 1];
    bitIndex_ += static_cast<uint32_t>(n);
    return static_cast<uint32_t>((pair << (bitIndex_ - static_cast<uint32_t>(n) - index * 32)) >> (64 - n));
}

void ApeBitReader::SkipBits(uint32_t n) {
    if (bitIndex_ + n >= totalBits_) Refill();
    bitIndex_ += n;
}

bool ApeBitReader::StepBack(uint32_t n) {
    if (bitIndex_ < n) {
        damaged_ = true;
        return false;
    }
    bitIndex_ -= n;
    return true;
}

uint32_t ApeBitReader::NextByte() {
    const uint32_t index = bitIndex_ >> 5;
    if (index >= words_.size()) {
        damaged_ = true;
        return 0;
    }
    const uint32_t value = (words_[index] >> (24 - (bitIndex_ & 31))) & 0xFF;
    bitIndex_ += 8;
    return value;
}

namespace {

// The symbol of every total of a model, looked up instead of searched.
struct SymbolTable {
    uint8_t symbol[65536];
    explicit SymbolTable(const std::array<uint32_t, 65>& totals) {
        uint32_t s = 0;
        for (uint32_t t = 0; t < 65536; ++t) {
            while (t >= totals[s + 1]) ++s;
            symbol[t] = static_cast<uint8_t>(s);
        }
    }
};

const uint8_t* SymbolsOf(bool modelB) {
    static const SymbolTable a(kApeModelA), b(kApeModelB);
    return modelB ? b.symbol : a.symbol;
}

}  // namespace

ApeRangeReader::ApeRangeReader(IApeStream* stream, int32_t version, int64_t dataEnd)
    : ApeBitReader(stream, version, dataEnd, 16384),
      threshold_(totalBits_ - 512),
      symbols_(SymbolsOf(version >= 3990)) {}

void ApeRangeReader::StartRange() {
    AlignToByte();
    if (bitIndex_ > threshold_) Refill();
    bitIndex_ += 8;  // the encoder's first byte, always 0
    register_ = NextByte();
    low_ = register_ >> 1;
    range_ = 128;
}

void ApeRangeReader::FinishRange() {
    while (range_ <= kRangeBottom) {
        bitIndex_ += 8;
        range_ <<= 8;
    }
    // Files up to version 3950 end their frames two bytes earlier.
    if (version_ <= 3950) StepBack(16);
}

// The coder's registers and what decoding reads, copied into locals for a run of values
// and stored back after it: kept in members, they were stored and loaded again around
// every value (the values written could alias them), and every step of the coder's
// chain of divisions waited for a store.
struct ApeRangeReader::Run {
    explicit Run(ApeRangeReader& r)
        : reader(r),
          low(r.low_),
          range(r.range_),
          reg(r.register_),
          bit(r.bitIndex_),
          damaged(r.damaged_),
          words(r.words_.data()),
          wordsSize(static_cast<uint32_t>(r.words_.size())),
          threshold(r.threshold_),
          version(r.version_),
          symbols(r.symbols_) {}

    void Save() {
        reader.low_ = low;
        reader.range_ = range;
        reader.register_ = reg;
        reader.bitIndex_ = bit;
        reader.damaged_ = damaged;
    }

    void RefillWhenLow() {
        if (bit <= threshold) return;
        reader.bitIndex_ = bit;
        reader.Refill();
        bit = reader.bitIndex_;
    }

    uint32_t NextByte() {
        const uint32_t index = bit >> 5;
        if (index >= wordsSize) {
            damaged = true;
            return 0;
        }
        const uint32_t value = (words[index] >> (24 - (bit & 31))) & 0xFF;
        bit += 8;
        return value;
    }

    void Normalize() {
        while (range <= kRangeBottom) {
            reg = (reg << 8) | NextByte();
            low = (low << 8) | ((reg >> 1) & 0xFF);
            range <<= 8;
        }
    }

    uint32_t Decode(int shift) {
        Normalize();
        range >>= shift;
        if (range == 0) {  // a shift of damaged data left no range to divide by
            damaged = true;
            range = 1;
        }
        return low / range;
    }

    uint32_t DecodeTake(int shift) {
        const uint32_t v = Decode(shift);
        low %= range;
        return v;
    }

    uint32_t DecodeSymbol(const uint32_t* totals) {
        const uint32_t t = Decode(16);
        uint32_t s = kApeEscapeSymbol;
        if (t < 65536) {
            s = symbols[t];
        } else {
            damaged = true;
        }
        low -= range * totals[s];
        range *= totals[s + 1] - totals[s];
        return s;
    }

    // Inlined into the loops, so that the copies stay in registers. kModern: files of
    // version 3990 and later, whose values follow the running sum alone (k plays no part).
    template <bool kModern>
    [[gnu::always_inline]] int32_t DecodeOne(ApeAdaptiveState& state) {
        RefillWhenLow();
        uint32_t v;
        if (kModern) {
            const uint32_t pivot = state.ksum > 63 ? state.ksum / 32 : 1;
            const uint32_t s = DecodeSymbol(kApeModelB.data());
            uint32_t overflow = s;
            if (s == kApeEscapeSymbol) {
                const uint32_t high = DecodeTake(16);
                overflow = (high << 16) | DecodeTake(16);
            }
            uint32_t base;
            if (pivot < 65536) {
                Normalize();
                range /= pivot;
                base = low / range;
                low %= range;
            } else {
                const uint32_t split = 1u << (std::bit_width(pivot) - 16);
                Normalize();
                range /= pivot / split + 1;
                const uint32_t a = low / range;
                low %= range;
                Normalize();
                range /= split;
                const uint32_t c = low / range;
                low %= range;
                base = a * split + c;
            }
            v = overflow * pivot + base;
            state.ksum += ((v >> 1) + (v & 1)) - ((state.ksum + 16) >> 5);
            return SignedForm(v);
        }
        const uint32_t s = DecodeSymbol(kApeModelA.data());
        uint32_t shift, overflow;
        if (s == kApeEscapeSymbol) {
            shift = DecodeTake(5);
            overflow = 0;
            if (shift > 31) {
                damaged = true;
                shift = 31;
            }
        } else {
            shift = state.k > 0 ? state.k - 1 : 0;
            overflow = s;
        }
        if (shift <= 16 || version < 3910) {
            v = DecodeTake(static_cast<int>(shift));
        } else {
            const uint32_t low16 = DecodeTake(16);
            v = low16 | (DecodeTake(static_cast<int>(shift) - 16) << 16);
        }
        v += overflow << shift;
        state.ksum += ((v >> 1) + (v & 1)) - ((state.ksum + 16) >> 5);
        if (state.ksum < ApeKSumBound(state.k)) {
            --state.k;  // bound 0 of k 0 is never above the sum
        } else if (state.ksum >= ApeKSumBound(state.k + 1)) {
            // Past the last bound every sum would climb on: k stays at the table's end,
            // which this model, shifting by k, counts as damage.
            if (state.k < kLastK)
                ++state.k;
            else
                damaged = true;
        }
        return SignedForm(v);
    }

    int32_t DecodeOne(ApeAdaptiveState& state) {
        return version >= 3990 ? DecodeOne<true>(state) : DecodeOne<false>(state);
    }

    ApeRangeReader& reader;
    uint32_t low, range, reg, bit;
    bool damaged;
    const uint32_t* words;
    uint32_t wordsSize;
    uint32_t threshold;
    int32_t version;
    const uint8_t* symbols;
};

int32_t ApeRangeReader::DecodeAdaptive(ApeAdaptiveState& state) {
    Run run(*this);
    const int32_t v = run.DecodeOne(state);
    run.Save();
    return v;
}

void ApeRangeReader::DecodeAdaptiveMany(ApeAdaptiveState& state, int32_t* values, int64_t count) {
    Run run(*this);
    ApeAdaptiveState s = state;
    if (version_ >= 3990)
        for (int64_t i = 0; i < count; ++i) values[i] = run.DecodeOne<true>(s);
    else
        for (int64_t i = 0; i < count; ++i) values[i] = run.DecodeOne<false>(s);
    state = s;
    run.Save();
}

void ApeRangeReader::DecodeAdaptivePairs(ApeAdaptiveState& first, ApeAdaptiveState& second, int32_t* a,
                                         int32_t* b, int64_t count) {
    Run run(*this);
    ApeAdaptiveState s1 = first, s2 = second;
    if (version_ >= 3990) {
        for (int64_t i = 0; i < count; ++i) {
            a[i] = run.DecodeOne<true>(s1);
            b[i] = run.DecodeOne<true>(s2);
        }
    } else {
        for (int64_t i = 0; i < count; ++i) {
            a[i] = run.DecodeOne<false>(s1);
            b[i] = run.DecodeOne<false>(s2);
        }
    }
    first = s1;
    second = s2;
    run.Save();
}

void ApeRangeReader::DecodeBlock(int32_t* values, int64_t count) {
    ApeAdaptiveState state;
    StartRange();
    int64_t i = 0;
    {
        Run run(*this);
        for (; i < count && !run.damaged; ++i) values[i] = run.DecodeOne(state);
        run.Save();
    }
    // Past damage the values mean nothing: the frame fails its check.
    std::fill(values + i, values + count, 0);
    FinishRange();
}
