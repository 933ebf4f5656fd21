// The TTA library and decoder on files ffmpeg's TTA encoder makes at test time:
// bit-exact decoding of 16 and 24 bits and up to 6 channels (also behind an ID3v2 tag),
// exact seeks and ranges, damaged frames silenced alone and reported, a damaged frame
// without a valid seek table failing the read, and headers refused before anything is
// allocated for them.
#include "codecs/tta/tta_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "codecs/tta/tta_library.h"
#include "core/utilities.h"
#include "tests/codecs/codec_fixtures.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using codectest::DecodeAllBytes;
using testsupport::ReadAll;
using testsupport::WriteAll;

std::wstring Wide(const fs::path& p) {
    return Utf8ToWide(p.string());
}

// A tone file made into TTA by ffmpeg, with its source samples (interleaved, 2 or 3
// bytes each).
struct Encoded {
    std::string tta;
    std::string raw;
};

Encoded Encode(const testsupport::ScratchDir& dir, int rate, int channels, int bits, int64_t frames) {
    EXPECT_TRUE(codectest::MakeChannelTones(dir / "x.wav", dir / "x.raw", rate, channels, bits, frames));
    EXPECT_EQ(testsupport::Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", (dir / "x.wav").string(),
                                "-c:a", "tta", (dir / "x.tta").string()})
                  .exitCode,
              0);
    return {ReadAll(dir / "x.tta"), ReadAll(dir / "x.raw")};
}

std::shared_ptr<TtaDecoder> Open(const fs::path& p) {
    auto d = std::make_shared<TtaDecoder>();
    return d->Open(Wide(p)) == KO_OK ? d : nullptr;
}

// An ID3v2.3 tag of `size` bytes after its header (one text frame and padding),
// with a footer when asked.
std::string Id3Tag(uint32_t size, bool footer) {
    std::string frame = "TIT2" + testsupport::Be32(6) + std::string(2, '\0') + std::string("\0Title", 6);
    frame.resize(size, '\0');
    std::string syncsafe;
    for (int shift = 21; shift >= 0; shift -= 7) syncsafe += char((size >> shift) & 0x7F);
    const std::string head = std::string("ID3\x04\x00", 5) + char(footer ? 0x10 : 0) + syncsafe;
    return head + frame + (footer ? std::string("3DI\x04\x00", 5) + char(0x10) + syncsafe : "");
}

uint32_t Crc32(const std::string& bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

constexpr uint32_t kFrame44k = 46080;  // 44100 x 256 / 245

struct Shape {
    int bits, channels;
    int64_t frames;
};

class TtaShapes : public testing::TestWithParam<Shape> {};

TEST_P(TtaShapes, DecodesBitExactAlsoBehindAnId3v2Tag) {
    const Shape s = GetParam();
    testsupport::ScratchDir dir;
    const Encoded e = Encode(dir, 44100, s.channels, s.bits, s.frames);
    const std::pair<const char*, std::string> files[] = {
        {"plain", e.tta}, {"id3", Id3Tag(300, false) + e.tta}, {"id3 footer", Id3Tag(40, true) + e.tta}};
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        WriteAll(dir / "in.tta", bytes);
        const auto d = Open(dir / "in.tta");
        ASSERT_TRUE(d);
        const WAVEFORMATEXTENSIBLE f = d->GetOutputFormat();
        EXPECT_EQ(f.validBitsPerSample, s.bits);
        EXPECT_EQ(f.bitsPerSample, s.bits);  // 24 bits come packed
        EXPECT_EQ(f.channels, s.channels);
        EXPECT_EQ(d->GetTotalFrames(), s.frames);
        EXPECT_TRUE(d->CanSeek());
        EXPECT_EQ(d->GetCompressionKind(), kCompressionLossless);
        EXPECT_TRUE(DecodeAllBytes(*d, 3001) == e.raw);
        EXPECT_EQ(d->GetDamage().skipped, 0);
        EXPECT_NE(d->GetInfoText().find(L"Original BPS: " + std::to_wstring(s.bits)), std::wstring::npos);
        EXPECT_NE(d->GetInfoText().find(L"used libtta-cpp 2.3"), std::wstring::npos);
    }
}

// Mono and 16-bit stereo, 24 bits, 6 channels, and lengths of exactly one and two
// frames (the last frame full) and one sample more.
INSTANTIATE_TEST_SUITE_P(Shapes, TtaShapes,
                         testing::Values(Shape{16, 2, 100000}, Shape{24, 2, 70000}, Shape{16, 6, 50000},
                                         Shape{16, 1, kFrame44k}, Shape{24, 1, 2 * kFrame44k},
                                         Shape{16, 2, kFrame44k + 1}));

class TtaFile : public testing::Test {
protected:
    void SetUp() override { e_ = Encode(dir_, 44100, 2, 16, kFrames); }

    // The byte position of frame `i` by the file's seek table.
    size_t FrameStart(const std::string& tta, uint64_t i) const {
        size_t at = 22 + (kFrameCount + 1) * 4;
        for (uint64_t f = 0; f < i; ++f) at += testsupport::GetLe32(tta, 22 + f * 4);
        return at;
    }

    std::shared_ptr<TtaDecoder> OpenBytes(const std::string& bytes) {
        WriteAll(dir_ / "t.tta", bytes);
        return Open(dir_ / "t.tta");
    }

    static constexpr int64_t kFrames = 200000;
    static constexpr uint64_t kFrameCount = 5;  // 4 x 46080 + 15680
    testsupport::ScratchDir dir_;
    Encoded e_;
};

TEST_F(TtaFile, SeeksAndRangesReturnTheExactSlice) {
    const auto d = OpenBytes(e_.tta);
    ASSERT_TRUE(d);
    std::vector<int64_t> targets{0, 1, kFrame44k - 1, kFrame44k, 3 * kFrame44k + 5, kFrames - 10};
    std::mt19937 random(3);
    for (int i = 0; i < 8; ++i)
        targets.push_back(std::uniform_int_distribution<int64_t>(0, kFrames - 1)(random));
    for (int64_t target : targets) {
        SCOPED_TRACE(target);
        ASSERT_EQ(d->SeekSample(target), KO_OK);
        const KoSoundDataPtr b = d->Read(3000);
        ASSERT_TRUE(b->valid);
        const int64_t n = std::min<int64_t>(3000, kFrames - target);
        ASSERT_EQ(b->frameCount, n);
        std::string got;
        codectest::AppendBlockBytes(got, *b, 2, 2);
        EXPECT_TRUE(got == e_.raw.substr(size_t(target) * 4, size_t(n) * 4));
    }
    // A range that starts inside a frame ends where it says, with the right samples.
    const auto ranged = OpenBytes(e_.tta);
    ASSERT_EQ(ranged->SetRange(1.5, 3.5), KO_OK);
    const int64_t first = int64_t(1.5 * 44100 + 0.5), last = int64_t(3.5 * 44100 + 0.5);
    EXPECT_TRUE(DecodeAllBytes(*ranged) == e_.raw.substr(size_t(first) * 4, size_t(last - first) * 4));
    // By fraction: the position and the samples agree.
    const auto byFraction = OpenBytes(e_.tta);
    ASSERT_EQ(byFraction->SeekFraction(0.5f), KO_OK);
    const int64_t half = byFraction->GetPosition();
    const std::string rest = DecodeAllBytes(*byFraction);
    EXPECT_EQ(int64_t(rest.size() / 4), kFrames - half);
    EXPECT_TRUE(rest == e_.raw.substr(size_t(half) * 4));
}

TEST_F(TtaFile, ADamagedFrameComesOutAsSilenceAloneAndIsReported) {
    std::string bad = e_.tta;
    bad[FrameStart(bad, 2) + 500] ^= 0x21;
    const auto d = OpenBytes(bad);
    ASSERT_TRUE(d);
    const std::string out = DecodeAllBytes(*d);
    ASSERT_EQ(out.size(), e_.raw.size());
    const size_t from = 2 * kFrame44k * 4, to = 3 * kFrame44k * 4;
    EXPECT_TRUE(out.substr(0, from) == e_.raw.substr(0, from));
    EXPECT_EQ(out.substr(from, to - from), std::string(to - from, '\0'));
    EXPECT_TRUE(out.substr(to) == e_.raw.substr(to));
    const KoDecodeDamage damage = d->GetDamage();
    EXPECT_EQ(damage.skipped, 1);
    EXPECT_EQ(damage.firstSkipped,
              L"a damaged frame (check sum) at 0:02.089: 46080 samples lost, replaced by silence");
    EXPECT_TRUE(damage.fatal.empty());
}

TEST_F(TtaFile, WithoutAValidSeekTableADamagedFrameFailsTheRead) {
    std::string table = e_.tta;
    table[22 + kFrameCount * 4] ^= 0x01;  // the seek table's check sum
    // Intact, the file decodes whole but cannot seek.
    auto d = OpenBytes(table);
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->CanSeek());
    EXPECT_EQ(d->SeekSample(100), KO_E_NOT_SUPPORTED);
    EXPECT_TRUE(DecodeAllBytes(*d) == e_.raw);

    std::string bad = table;
    bad[FrameStart(bad, 1) + 100] ^= 0x40;
    d = OpenBytes(bad);
    ASSERT_TRUE(d);
    std::string out;
    KoSoundDataPtr b;
    while ((b = d->Read(4096))->valid && b->frameCount > 0) codectest::AppendBlockBytes(out, *b, 2, 2);
    EXPECT_FALSE(b->valid);
    EXPECT_TRUE(out == e_.raw.substr(0, kFrame44k * 4));
    EXPECT_EQ(d->GetDamage().fatal, L"a damaged TTA frame, and no seek table to go on from at 0:01.044");
}

// A file cut inside a frame hands out the frames before it, as ffmpeg does, and ends there.
TEST_F(TtaFile, ACutFileEndsWhereItEnds) {
    const auto d = OpenBytes(e_.tta.substr(0, FrameStart(e_.tta, 3) + 10));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->GetTotalFrames(), kFrames);
    std::string out;
    KoSoundDataPtr b;
    while ((b = d->Read(4096))->valid && b->frameCount > 0) codectest::AppendBlockBytes(out, *b, 2, 2);
    EXPECT_TRUE(b->valid);
    EXPECT_TRUE(out == e_.raw.substr(0, 3 * kFrame44k * 4));
    EXPECT_EQ(d->GetDamage().cutEnd, L"the file ends at 0:03.134, 0:01.401 short of its length of 0:04.535");
    EXPECT_EQ(d->GetDamage().fatal, L"");
}

TEST_F(TtaFile, APasswordProtectedFileOpensButCannotBeDecoded) {
    std::string locked = e_.tta;
    locked[4] = 2;
    // The header's check sum covers the format field.
    locked.replace(18, 4, testsupport::Le32(Crc32(locked.substr(0, 18))));
    const auto d = OpenBytes(locked);
    ASSERT_TRUE(d);
    EXPECT_NE(
        d->GetInfoText().find(L"Password protect: yes\nNote: password protected files cannot be decoded"),
        std::wstring::npos);
    const KoSoundDataPtr b = d->Read(100);
    EXPECT_FALSE(b->valid);
    EXPECT_EQ(d->GetDamage().fatal, L"the file is password-protected and cannot be decoded");
}

// Header values the decoder cannot carry are refused at open, before a seek table of
// their size is made; the header's check sum is made right for each, so that the value
// itself is what is refused.
TEST(TtaHeader, ImpossibleValuesAreRefusedAtOpen) {
    auto header = [&](uint16_t format, uint16_t channels, uint16_t bits, uint32_t rate, uint32_t samples) {
        std::string h = "TTA1" + testsupport::Le16(format) + testsupport::Le16(channels) +
                        testsupport::Le16(bits) + testsupport::Le32(rate) + testsupport::Le32(samples);
        return h + testsupport::Le32(Crc32(h));
    };
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::string table(64, '\0');
    const Case cases[] = {
        {"rate 0", header(1, 2, 16, 0, 1000) + table},
        {"rate 4000 (below what the program carries)", header(1, 2, 16, 4000, 1000) + table},
        {"rate near 2^32", header(1, 2, 16, 0xFFFFFFF0u, 1000) + table},
        {"no channels", header(1, 0, 16, 44100, 1000) + table},
        {"7 channels", header(1, 7, 16, 44100, 1000) + table},
        {"8 bits", header(1, 2, 8, 44100, 1000) + table},
        {"25 bits", header(1, 2, 25, 44100, 1000) + table},
        {"format 3", header(3, 2, 16, 44100, 1000) + table},
        // 2^32 - 1 samples at 6000 Hz: 690000 frames, a seek table of 2.7 MB the file does not hold.
        {"a seek table larger than the file", header(1, 2, 16, 6000, 0xFFFFFFFFu) + table},
        {"header check sum", header(1, 2, 16, 44100, 1000).substr(0, 18) + "abcd" + table},
        {"no signature", "TTA2" + header(1, 2, 16, 44100, 1000).substr(4) + table},
        {"an ID3v2 tag past the end", Id3Tag(5000, false).substr(0, 10) + header(1, 2, 16, 44100, 1000)},
        {"empty", ""},
    };
    testsupport::ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(dir / "h.tta", c.bytes);
        EXPECT_FALSE(Open(dir / "h.tta"));
    }
}

// The library itself, over bytes in memory.
struct Memory {
    std::string bytes;
    size_t at = 0;
};

tta::TtaIoCallbacks MemoryIo(Memory& m) {
    tta::TtaIoCallbacks io;
    io.owner = &m;
    io.read = [](void* owner, uint8_t* buffer, int32_t count) -> int32_t {
        auto& mem = *static_cast<Memory*>(owner);
        const size_t n = std::min(size_t(count), mem.bytes.size() - std::min(mem.at, mem.bytes.size()));
        std::memcpy(buffer, mem.bytes.data() + mem.at, n);
        mem.at += n;
        return int32_t(n);
    };
    io.seek = [](void* owner, int64_t position) -> int32_t {
        static_cast<Memory*>(owner)->at = size_t(position);
        return 0;
    };
    io.size = [](void* owner) -> int64_t { return int64_t(static_cast<Memory*>(owner)->bytes.size()); };
    return io;
}

TEST(TtaLibrary, SeeksBySecondToTheFrameHoldingIt) {
    testsupport::ScratchDir dir;
    const Encoded e = Encode(dir, 48000, 1, 16, 48000 * 5);
    Memory m{e.tta};
    tta::tta_decoder decoder(MemoryIo(m));
    tta::TtaInfo info;
    decoder.ReadHeader(info);
    EXPECT_EQ(info.sampleRate, 48000u);
    EXPECT_EQ(info.samples, 48000u * 5);
    EXPECT_EQ(decoder.StandardFrameLength(), 50155u);  // 48000 x 256 / 245
    uint32_t start = 99;
    decoder.SeekSeconds(0, start);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(decoder.Position(), 0u);
    decoder.SeekSeconds(3, start);  // frame 2, which starts at 2.09 s
    EXPECT_EQ(start, 2u);
    EXPECT_EQ(decoder.Position(), 2u * 50155);
    std::vector<uint8_t> out(200);
    ASSERT_EQ(decoder.DecodeBlock(out.data(), 200), 100u);
    EXPECT_TRUE(std::string(out.begin(), out.end()) == e.raw.substr(2 * 50155 * 2, 200));
    try {
        decoder.SeekSeconds(6, start);
        ADD_FAILURE() << "a second past the last frame";
    } catch (const tta::tta_exception& x) {
        EXPECT_EQ(x.code(), tta::kTtaSeekError);
    }
    // The stream stays usable after a refused seek.
    EXPECT_EQ(decoder.DecodeBlock(out.data(), 200), 100u);
    // Whole samples only: a byte count of one and a half samples gives one.
    EXPECT_EQ(decoder.DecodeBlock(out.data(), 3), 1u);
}

TEST(TtaLibrary, AFrameOfOnesIsDamageNotAnEndlessValue) {
    testsupport::ScratchDir dir;
    const Encoded e = Encode(dir, 44100, 2, 24, 100000);
    std::string bytes = e.tta;
    const size_t frame1 = 22 + 4 * 4 + testsupport::GetLe32(bytes, 22);
    const size_t size1 = testsupport::GetLe32(bytes, 26);
    std::fill_n(bytes.begin() + long(frame1), size1, '\xFF');
    Memory m{bytes};
    tta::tta_decoder decoder(MemoryIo(m));
    tta::TtaInfo info;
    decoder.ReadHeader(info);
    std::vector<uint8_t> out(size_t(100000) * 6);
    EXPECT_EQ(decoder.DecodeBlock(out.data(), uint32_t(out.size())), 100000u);
    EXPECT_EQ(decoder.TakeDamagedFrames(), std::vector<uint64_t>{kFrame44k});
    EXPECT_TRUE(std::string(out.begin() + 2 * kFrame44k * 6, out.end()) == e.raw.substr(2 * kFrame44k * 6));
}

}  // namespace
