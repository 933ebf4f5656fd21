#include "providers/riff_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pcm_file_helpers.h"

namespace {

using pcmtest::Chunk;
using pcmtest::Riff;
using testsupport::Le32;

struct Walk {
    std::vector<std::string> ids;
    std::vector<uint64_t> offsets;
    bool overrun = false;
};

Walk WalkAll(const std::string& file) {
    RiffReader r(reinterpret_cast<const uint8_t*>(file.data()), file.size());
    Walk w;
    if (!r.DescendRiff("WAVE")) return w;
    RiffChunk c;
    while (r.Next(c)) {
        w.ids.emplace_back(c.id, 4);
        w.offsets.push_back(c.dataOffset);
    }
    w.overrun = r.Overrun();
    return w;
}

TEST(RiffReader, StepsOverPadBytesOfOddChunks) {
    const Walk w = WalkAll(Riff(Chunk("abcd", "x") + Chunk("efgh", "yz") + Chunk("last", "odd")));
    EXPECT_EQ(w.ids, (std::vector<std::string>{"abcd", "efgh", "last"}));
    EXPECT_EQ(w.offsets, (std::vector<uint64_t>{20, 30, 40}));
    EXPECT_FALSE(w.overrun);
}

TEST(RiffReader, AnOddLastChunkWithoutItsPadByteEndsTheWalkCleanly) {
    const Walk w = WalkAll(Riff(Chunk("abcd", "x") + Chunk("last", "odd", false)));
    EXPECT_EQ(w.ids.size(), 2u);
    EXPECT_FALSE(w.overrun);
}

TEST(RiffReader, AChunkPastTheRiffEndOrTheFileEndsTheWalk) {
    // The RIFF chunk claims 6 bytes less than the file holds: the second chunk overruns it.
    Walk w = WalkAll(Riff(Chunk("abcd", "1234") + Chunk("efgh", "123456"), -6));
    EXPECT_EQ(w.ids, (std::vector<std::string>{"abcd"}));
    EXPECT_TRUE(w.overrun);
    // A chunk size beyond the file, with a RIFF size that claims even more.
    w = WalkAll(Riff("data" + Le32(0xFFFFFFF0u) + "abcd", 0x7FFFFFFF));
    EXPECT_TRUE(w.ids.empty());
    EXPECT_TRUE(w.overrun);
    // Trailing bytes after the RIFF chunk are not walked.
    w = WalkAll(Riff(Chunk("abcd", "12"), 0) + Chunk("junk", "zz"));
    EXPECT_EQ(w.ids.size(), 1u);
    EXPECT_FALSE(w.overrun);
}

TEST(RiffReader, DescendsOnlyIntoTheRightForm) {
    const std::string wave = Riff(Chunk("abcd", "12"));
    RiffReader r(reinterpret_cast<const uint8_t*>(wave.data()), wave.size());
    EXPECT_FALSE(r.DescendRiff("AVI "));
    EXPECT_TRUE(r.DescendRiff("WAVE"));
    const std::string shortFile = wave.substr(0, 11);
    RiffReader s(reinterpret_cast<const uint8_t*>(shortFile.data()), shortFile.size());
    EXPECT_FALSE(s.DescendRiff("WAVE"));
}

TEST(RiffReader, ReadsChunkDataWithoutCrossingTheChunk) {
    const std::string file = Riff(Chunk("abcd", "12345") + Chunk("efgh", "zz"));
    RiffReader r(reinterpret_cast<const uint8_t*>(file.data()), file.size());
    ASSERT_TRUE(r.DescendRiff("WAVE"));
    RiffChunk c;
    ASSERT_TRUE(r.Next(c));
    char buf[16] = {};
    EXPECT_EQ(r.ReadData(c, 1, buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "2345");
    EXPECT_EQ(r.ReadData(c, 5, buf, sizeof buf), 0);
}

std::string Be(uint32_t v, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

// An AIFF (or AIFC, with its coding) file of stereo 16-bit samples: the COMM chunk counting
// `frames`, then an SSND chunk stating `ssndBytes` with `held` bytes of samples after it.
std::string Aiff(uint32_t frames, uint32_t ssndBytes, size_t held, const char* coding = nullptr) {
    std::string comm = Be(2, 2) + Be(frames, 4) + Be(16, 2) + "\x40\x0E\xAC\x44" + std::string(6, '\0');
    if (coding) comm += std::string(coding, 4) + std::string(2, '\0');
    const std::string body = std::string(coding ? "AIFC" : "AIFF") + "COMM" + Be(uint32_t(comm.size()), 4) +
                             comm + "SSND" + Be(ssndBytes, 4) + std::string(8, '\0') +
                             std::string(held, '\1');
    return "FORM" + Be(uint32_t(body.size()), 4) + body;
}

// What an AIFF file's chunks state and hold, as the reader of a file written to a pipe needs it:
// sox's and GStreamer's sizes left open, a file cut short, and a compressed AIFC file.
TEST(AiffSound, CountsSizesAndWhatTheFileHolds) {
    struct Case {
        const char* what;
        std::string file;
        bool ok;
        uint32_t frames, frameBytes;
        uint64_t held;
        bool open;
    };
    const Case cases[] = {
        {"whole", Aiff(10, 48, 40), true, 10, 4, 40, false},
        {"sox to a pipe", Aiff(0x1FC00000, 0x7F000008, 40), true, 0x1FC00000, 4, 40, true},
        {"GStreamer to a pipe", Aiff(0x1FFFC000, 0x7FFF0008, 40, "NONE"), true, 0x1FFFC000, 4, 40, true},
        {"cut short", Aiff(100, 408, 40), true, 100, 4, 40, false},
        {"little-endian AIFC", Aiff(10, 48, 40, "sowt"), true, 10, 4, 40, false},
        {"compressed AIFC", Aiff(10, 48, 40, "ima4"), true, 10, 0, 40, false},
        {"no sound chunk", Aiff(10, 48, 40).substr(0, 46), false, 0, 0, 0, false},
        {"not AIFF", "RIFF" + Aiff(10, 48, 40).substr(4), false, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AiffSound sound;
        const std::string& f = c.file;
        const RiffReader::ReadFn read = [&f](uint64_t at, void* to, size_t n) -> int64_t {
            if (at >= f.size()) return 0;
            const size_t count = std::min<size_t>(n, f.size() - at);
            std::memcpy(to, f.data() + at, count);
            return static_cast<int64_t>(count);
        };
        ASSERT_EQ(ReadAiffSound(read, f.size(), sound), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(sound.frames, c.frames);
        EXPECT_EQ(sound.frameBytes, c.frameBytes);
        EXPECT_EQ(sound.held, c.held);
        EXPECT_EQ(sound.open, c.open);
    }
}

TEST(RiffListItems, ItemsInOrderWithPadBytesAndATruncatedLastItem) {
    const std::string list = Chunk("INAM", "abc") + Chunk("ISFT", "de") + "ICMT" + Le32(50) + "short";
    std::vector<std::string> seen;
    ForEachRiffListItem(
        reinterpret_cast<const uint8_t*>(list.data()), list.size(),
        [&](const char* id, const uint8_t* data, uint32_t size) {
            seen.push_back(std::string(id, 4) + "=" + std::string(reinterpret_cast<const char*>(data), size));
        });
    EXPECT_EQ(seen, (std::vector<std::string>{"INAM=abc", "ISFT=de"}));
    // An odd last item whose pad byte is missing is still read.
    const std::string odd = Chunk("INAM", "abc", false);
    seen.clear();
    ForEachRiffListItem(reinterpret_cast<const uint8_t*>(odd.data()), odd.size(),
                        [&](const char* id, const uint8_t*, uint32_t) { seen.emplace_back(id, 4); });
    EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
