#include "providers/riff_reader.h"

#include <gtest/gtest.h>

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
