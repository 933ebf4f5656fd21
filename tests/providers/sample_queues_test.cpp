/*
 * Tests the queues that carry audio between stages. AudioFifo holds planar sample blocks and
 * serves reads of any frame count, while PcmByteQueue holds byte chunks. Fill writes a distinct
 * value into every sample, so a read can be compared byte for byte with one large read of the
 * whole stream. ExpectedFlags derives the valid and discontinuity flags a read must carry from the
 * source blocks it overlaps. Other tests cover an empty queue, empty held blocks, refused output
 * shapes, flag merging, byte counting and silence.
 */
#include "providers/sample_queues.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <vector>

namespace {

constexpr int kChannels = 2;
constexpr int kBytes = 4;  // 32-bit samples: channel c of global frame i holds i * 10 + c

// The frame count and flags of one block that Fill appends to the fifo.
struct SourceBlock {
    int32_t frames;
    bool valid;
    bool discontinuity;
};

// Blocks of uneven sizes with flags on some of them.
const std::vector<SourceBlock> kSource = {
    {300, true, true}, {1, true, false},  {500, true, false}, {7, false, false}, {700, true, false},
    {64, true, true},  {13, true, false}, {999, true, false}, {2, true, true},   {250, true, false},
};

void Fill(AudioFifo& fifo, int32_t* total) {
    int32_t frame = 0;
    for (const auto& s : kSource) {
        KoSoundDataPtr b = CreateSampleBuffer(s.frames, kChannels, kBytes);
        for (int32_t i = 0; i < s.frames; ++i)
            for (int c = 0; c < kChannels; ++c) {
                const int32_t v = (frame + i) * 10 + c;
                // Samples are planar: plane c holds one channel, and frame i starts at byte i *
                // kBytes in native byte order.
                std::memcpy(b->planes[c].get() + i * kBytes, &v, kBytes);
            }
        // The test sets the filled frame count to the whole block, and FramesAvailable later
        // counts these frames.
        b->frameCount = s.frames;
        b->valid = s.valid;
        b->discontinuity = s.discontinuity;
        // After the loop the total is 300+1+500+7+700+64+13+999+2+250 = 2836 frames.
        frame += s.frames;
        fifo.Append(b);
    }
    *total = frame;
}

// The flags a read of [first, first + count) must carry: those of every source block it overlaps.
void ExpectedFlags(int32_t first, int32_t count, bool* valid, bool* discontinuity) {
    *valid = true;
    *discontinuity = false;
    int32_t start = 0;
    for (const auto& s : kSource) {
        const int32_t end = start + s.frames;
        // Half-open ranges overlap when each starts before the other ends. For example, a read at
        // 299 of 3 frames, [299, 302), touches blocks [0, 300), [300, 301) and [301, 801), so it
        // picks up the first block's discontinuity.
        if (start < first + count && first < end) {
            *valid = *valid && s.valid;
            *discontinuity = *discontinuity || s.discontinuity;
        }
        start = end;
    }
}

TEST(AudioFifo, ReadsInAnyBlockSizeEqualOneLargeRead) {
    AudioFifo whole;
    int32_t total = 0;
    Fill(whole, &total);
    EXPECT_EQ(whole.FramesAvailable(), total);
    // The request asks for 100 frames more than are queued, and the read returns only what is
    // there.
    KoSoundDataPtr all = whole.ReadAudioFifoFrames(total + 100, kChannels, kBytes);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->frameCount, total);
    EXPECT_EQ(whole.FramesAvailable(), 0);

    // These sizes fall just below, on and just above the first block's 300-frame border, and the
    // largest ones span several source blocks at once.
    for (int32_t size : {1, 2, 3, 7, 64, 100, 299, 300, 301, 1024, 2047}) {
        SCOPED_TRACE(size);
        AudioFifo fifo;
        Fill(fifo, &total);
        int32_t at = 0;
        while (at < total) {
            KoSoundDataPtr part = fifo.ReadAudioFifoFrames(size, kChannels, kBytes);
            ASSERT_TRUE(part);
            // Only the last read can be short, holding whatever frames remain.
            ASSERT_EQ(part->frameCount, std::min(size, total - at));
            for (int c = 0; c < kChannels; ++c)
                ASSERT_EQ(std::memcmp(part->planes[c].get(), all->planes[c].get() + at * kBytes,
                                      static_cast<size_t>(part->frameCount) * kBytes),
                          0);
            bool valid, discontinuity;
            ExpectedFlags(at, part->frameCount, &valid, &discontinuity);
            EXPECT_EQ(part->valid, valid) << "at " << at;
            EXPECT_EQ(part->discontinuity, discontinuity) << "at " << at;
            at += part->frameCount;
            EXPECT_EQ(fifo.FramesAvailable(), total - at);
        }
        // Once every frame is consumed, a read still returns a block, empty and valid.
        KoSoundDataPtr end = fifo.ReadAudioFifoFrames(size, kChannels, kBytes);
        ASSERT_TRUE(end);
        EXPECT_EQ(end->frameCount, 0);
        EXPECT_TRUE(end->valid);
    }
}

KoSoundDataPtr Block(int32_t frames) {
    KoSoundDataPtr b = CreateSampleBuffer(frames, 1, 2);
    b->frameCount = frames;
    return b;
}

// 300 + 500 + 700 = 1500 frames are queued. Reading 1024 uses the first two blocks (800 frames)
// and 224 frames of the third, leaving 476 of that block at the front.
TEST(AudioFifo, PartlyReadBlockStaysAtTheFront) {
    AudioFifo fifo;
    for (int32_t n : {300, 500, 700}) fifo.Append(Block(n));
    KoSoundDataPtr r = fifo.ReadAudioFifoFrames(1024, 1, 2);
    EXPECT_EQ(r->frameCount, 1024);
    EXPECT_EQ(fifo.FramesAvailable(), 476);
}

TEST(AudioFifo, EmptyQueueGivesAnEmptyValidBlock) {
    AudioFifo fifo;
    KoSoundDataPtr r = fifo.ReadAudioFifo(1024, MakeWaveFormat(44100, 2, 16, true));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->frameCapacity, 1024);
    EXPECT_EQ(r->frameCount, 0);
    EXPECT_TRUE(r->valid);
    EXPECT_FALSE(r->discontinuity);
}

// The empty block holds no frames, yet its discontinuity flag must reach the next read.
TEST(AudioFifo, EmptyHeldBlockIsDroppedWithItsFlagsMerged) {
    AudioFifo fifo;
    KoSoundDataPtr empty = Block(0);
    empty->discontinuity = true;
    fifo.Append(empty);
    fifo.Append(Block(10));
    KoSoundDataPtr r = fifo.ReadAudioFifoFrames(4, 1, 2);
    EXPECT_EQ(r->frameCount, 4);
    EXPECT_TRUE(r->discontinuity);
    EXPECT_EQ(fifo.FramesAvailable(), 6);
}

// A read asking for 9 channels or 5-byte samples from a 1-channel 2-byte queue fails, as does a
// read with a zeroed format. Each failed read leaves all 10 frames queued.
TEST(AudioFifo, RefusedResultConsumesNothing) {
    AudioFifo fifo;
    fifo.Append(Block(10));
    EXPECT_FALSE(fifo.ReadAudioFifoFrames(4, 9, 2));
    EXPECT_FALSE(fifo.ReadAudioFifoFrames(4, 1, 5));
    EXPECT_FALSE(fifo.ReadAudioFifo(4, WAVEFORMATEXTENSIBLE{}));
    EXPECT_EQ(fifo.FramesAvailable(), 10);
    fifo.Clear();
    EXPECT_EQ(fifo.FramesAvailable(), 0);
    EXPECT_TRUE(fifo.Empty());
}

// A default KoSoundData starts valid and continuous. Merging ANDs valid and ORs discontinuity, so
// one invalid or discontinuous input is enough to mark the result.
TEST(SoundDataFlags, MergeIsValidAndDiscontinuityOr) {
    KoSoundData result, consumed;
    consumed.discontinuity = true;
    MergeSoundDataFlags(result, consumed);
    EXPECT_TRUE(result.valid);
    EXPECT_TRUE(result.discontinuity);
    consumed.valid = false;
    consumed.discontinuity = false;
    MergeSoundDataFlags(result, consumed);
    EXPECT_FALSE(result.valid);
    EXPECT_TRUE(result.discontinuity);
}

// 4096 + 1000 - 100 = 4996 unread bytes. Consuming 3996 more reaches exactly 4096, the end of the
// first chunk, so the front becomes the second chunk.
TEST(PcmByteQueue, SizeCountsUnreadBytesOfAllChunks) {
    PcmByteQueue q;
    std::vector<uint8_t> a(4096, 1), b(1000, 2);
    q.PushCopy(a.data(), a.size());
    q.PushCopy(b.data(), b.size());
    q.Consume(100);
    EXPECT_EQ(q.Size(), 4996u);
    q.Consume(3996);
    const uint8_t* front = nullptr;
    ASSERT_EQ(q.Front(&front), 1000u);
    EXPECT_EQ(front[0], 2);
    q.Clear();
    EXPECT_EQ(q.Size(), 0u);
    EXPECT_EQ(q.Front(&front), 0u);
}

// Zero-length data, whether copied or handed over as an array, adds no chunk to the queue.
TEST(PcmByteQueue, EmptyChunksAreNotQueued) {
    PcmByteQueue q;
    q.PushCopy(nullptr, 0);
    q.Append(PcmArray(new uint8_t[4]), 0);
    const uint8_t* front = nullptr;
    EXPECT_EQ(q.Front(&front), 0u);
    EXPECT_EQ(q.Size(), 0u);
}

}  // namespace

// Unsigned 8-bit samples are silent at 0x80, not 0, so every one of the 70000 silent bytes must
// hold 0x80.
TEST(AudioFifoSilence, SilenceOfAnyLengthInTheFormatsOwnZero) {
    AudioFifo fifo;
    const WAVEFORMATEXTENSIBLE u8 = MakeWaveFormat(8000, 1, 8, true);
    ASSERT_TRUE(fifo.AppendSilence(70000, u8));
    EXPECT_EQ(fifo.FramesAvailable(), 70000);
    KoSoundDataPtr block = fifo.ReadAudioFifo(70000, u8);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->frameCount, 70000);
    EXPECT_EQ(std::count(block->planes[0].get(), block->planes[0].get() + 70000, uint8_t(0x80)), 70000);
    // No block can be made for a format without channels: nothing is queued.
    EXPECT_FALSE(fifo.AppendSilence(10, WAVEFORMATEXTENSIBLE{}));
    // Appending zero frames succeeds and queues nothing, so the count stays at 0 after the earlier
    // read emptied the fifo.
    EXPECT_TRUE(fifo.AppendSilence(0, u8));
    EXPECT_EQ(fifo.FramesAvailable(), 0);
}
