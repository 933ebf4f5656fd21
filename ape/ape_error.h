// Result codes of the Monkey's Audio library. Every operation that can fail returns one;
// 0 is success. The library raises no exceptions for ordinary failures.
#pragma once

#include <cstdint>

enum class ApeError : int32_t {
    Success = 0,
    Undefined = -1,  // any failure without a code of its own
    NoStream = 87,
    ReadFailed = 1000,
    WriteFailed = 1001,
    BadInputFile = 1002,
    CannotCreateOutput = 1003,
    UnsupportedBits = 1005,
    UnsupportedChannels = 1007,
    FrameCrcMismatch = 1009,
    NoDecoder = 1011,
    OutOfMemory = 2000,
    BadParameter = 5000,
    SeekTableFull = 6000,
};

inline constexpr int32_t ToInt(ApeError e) {
    return static_cast<int32_t>(e);
}
inline constexpr bool Failed(ApeError e) {
    return e != ApeError::Success;
}

// Compression levels of the encoder; any other value makes it fail.
enum class ApeCompressionLevel : int32_t {
    Fast = 1000,
    Normal = 2000,
    High = 3000,
    ExtraHigh = 4000,
    Insane = 5000,
};
