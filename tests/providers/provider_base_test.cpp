/*
 * Exercises the shared decoder, provider and encoder base classes through small fakes. FakeDecoder
 * reports a fixed number of silent frames and records its seeks, so the tests can follow how
 * KoDecoderBase turns ranges and fractions into frame positions, defers range seeks to the next
 * Read and flags discontinuities. Further tests cover MakeTrackDecoders building decoders for cue
 * tracks, the defaults of KoProviderBase, frame counting in the encoder bases, and the object
 * handed out when no provider manager service is registered.
 */
#include "providers/provider_base.h"

#include <gtest/gtest.h>

#include "core/program_mgr.h"
#include "core/utilities.h"
#include "providers/provider_manager_iface.h"

namespace {

// A decoder of `total` silent frames at 44100 Hz that records its seeks.
class FakeDecoder : public KoDecoderBase {
public:
    // The defaults give ten seconds: 441000 frames at 44100 Hz.
    explicit FakeDecoder(int64_t total = 441000, uint32_t rate = 44100) : total_(total), rate_(rate) {}

    // Any path containing "missing" fails before a format or length is set, which lets tests
    // simulate an absent file. Otherwise the decoder reports stereo 16-bit at its rate, its total
    // frames and a PCM source codec.
    KoResult Open(const std::wstring& path) override {
        opened = path;
        if (path.find(L"missing") != std::wstring::npos) return KO_E_NOT_FOUND;
        SetDecoderFormat(MakeWaveFormat(rate_, 2, 16, true));
        SetTotalFrames(total_);
        SetSourceCodec(kCodecWavPcm);
        return KO_OK;
    }
    // Every requested position is recorded, even when failSeeks makes the seek report an I/O
    // error.
    KoResult SeekSample(int64_t frame) override {
        seeks.push_back(frame);
        return failSeeks ? KO_E_IO : KO_OK;
    }
    // The base Read supplies the block, running any pending range seek first, as
    // RangeFromTwoSecondsSeeksOnTheNextRead shows; an invalid block is returned unchanged. The
    // count is then cut to what remains and the position advanced, so reaching the end yields a
    // zero-frame block.
    KoSoundDataPtr Read(int32_t frames) override {
        KoSoundDataPtr block = KoDecoderBase::Read(frames);
        if (!block->valid) return block;
        const int64_t remaining = GetRemainingFrames();
        // With 3000 frames and 1024 per read, the third read gets min(1024, 952) = 952.
        block->frameCount = static_cast<int32_t>(std::min<int64_t>(frames, remaining));
        AdvancePosition(block->frameCount);
        return block;
    }
    int32_t GetCompressionKind() override { return kCompressionLossless; }
    std::wstring GetShortName() override { return L"FAKE"; }

    using KoDecoderBase::SetSourceParameter;

    std::wstring opened;
    std::vector<int64_t> seeks;
    bool failSeeks = false;

private:
    int64_t total_;
    uint32_t rate_;
};

// The path has no "missing" in it, so the open succeeds.
std::shared_ptr<FakeDecoder> Opened(int64_t total = 441000, uint32_t rate = 44100) {
    auto d = std::make_shared<FakeDecoder>(total, rate);
    EXPECT_EQ(d->Open(L"/music/a.wav"), KO_OK);
    return d;
}

// Before Open, every size, time and position query reports -1, and there is no tag.
TEST(DecoderBase, DefaultsBeforeOpen) {
    FakeDecoder d;
    EXPECT_EQ(d.GetName(), "IKoDecoder");
    EXPECT_FLOAT_EQ(d.GetDuration(), -1);
    EXPECT_EQ(d.GetDataSize(), -1);
    EXPECT_EQ(d.GetTotalFrames(), -1);
    EXPECT_FLOAT_EQ(d.GetBitrate(), -1);
    EXPECT_EQ(d.GetRemainingFrames(), -1);
    EXPECT_FLOAT_EQ(d.GetPositionFraction(), -1);
    EXPECT_FALSE(d.GetTag());
    EXPECT_EQ(d.GetSettings()->codecId, kCodecNone);
    EXPECT_TRUE(d.CanSeek());
    // An unknown duration refuses seeking, an unknown total every range.
    EXPECT_EQ(d.SeekFraction(0.5f), KO_E_NOT_SUPPORTED);
    EXPECT_EQ(d.SetRange(1.0, 0), KO_E_INVALID_ARG);
}

// SetOutputFormat reports success, yet the output stays the format Open set. The default settings
// are the single byte 0; SetSourceParameter stores its 32-bit value little-endian, so 0x01020304
// becomes 04 03 02 01.
TEST(DecoderBase, OutputFormatIsFixedByOpen) {
    auto d = Opened();
    EXPECT_TRUE(d->SetOutputFormat(MakeWaveFormat(48000, 1, 8, true)));
    EXPECT_EQ(d->GetOutputFormat(), MakeWaveFormat(44100, 2, 16, true));
    KoProviderFormatPtr settings = d->GetSettings();
    EXPECT_EQ(settings->codecId, kCodecWavPcm);
    EXPECT_EQ(settings->settings, KoByteString{0});
    d->SetSourceParameter(kCodecMp3, 0x01020304);
    EXPECT_EQ(d->GetSettings()->settings, (KoByteString{4, 3, 2, 1}));
}

// A start of 2 s is frame 2 × 44100 = 88200, and an end of 0 runs to the end of the file, leaving
// 441000 − 88200 = 352800 frames, or 8 s. The seek waits for the next Read, and only that first
// block carries the discontinuity flag.
TEST(DecoderBase, RangeFromTwoSecondsSeeksOnTheNextRead) {
    auto d = Opened();
    ASSERT_EQ(d->SetRange(2.0, 0), KO_OK);
    EXPECT_EQ(d->GetRangeStart(), 88200);
    EXPECT_EQ(d->GetTotalFrames(), 352800);
    EXPECT_FLOAT_EQ(d->GetDuration(), 8.0f);
    EXPECT_TRUE(d->seeks.empty());
    KoSoundDataPtr b = d->Read(1024);
    ASSERT_EQ(d->seeks.size(), 1u);
    EXPECT_EQ(d->seeks[0], 88200);
    EXPECT_TRUE(b->valid);
    EXPECT_TRUE(b->discontinuity);
    EXPECT_FALSE(d->Read(1024)->discontinuity);
    EXPECT_EQ(d->seeks.size(), 1u);
}

// An end at 10 s equals the whole length and is refused, while 9.99 is accepted. A negative start,
// an end before the start and a start at the very end are all refused.
TEST(DecoderBase, RangeLimits) {
    auto d = Opened();
    EXPECT_EQ(d->SetRange(0, 10.0), KO_E_INVALID_ARG);
    EXPECT_EQ(d->SetRange(0, 9.99), KO_OK);
    EXPECT_EQ(d->SetRange(-1, 0), KO_E_INVALID_ARG);
    EXPECT_EQ(d->SetRange(5, 4), KO_E_INVALID_ARG);
    EXPECT_EQ(d->SetRange(10.0, 0), KO_E_INVALID_ARG);

    // Starting at 0 needs no seek, yet the first block is still marked as a discontinuity.
    auto whole = Opened();
    ASSERT_EQ(whole->SetRange(0.0, 0), KO_OK);
    KoSoundDataPtr b = whole->Read(16);
    EXPECT_TRUE(whole->seeks.empty());
    EXPECT_TRUE(b->discontinuity);
}

// When the deferred seek fails, Read returns an invalid block instead of data from the wrong
// place.
TEST(DecoderBase, FailedPendingSeekGivesAnInvalidBlock) {
    auto d = Opened();
    d->failSeeks = true;
    ASSERT_EQ(d->SetRange(1.0, 2.0), KO_OK);
    EXPECT_FALSE(d->Read(16)->valid);
}

// 480000 frames at 48000 Hz are ten seconds. A fraction of 0.5 seeks at once, unlike SetRange, to
// frame 240000 and leaves 240000 frames. Fractions outside 0 to 1 are refused.
TEST(DecoderBase, SeekFractionOfTenSecondsAt48k) {
    auto d = Opened(480000, 48000);
    EXPECT_EQ(d->SeekFraction(0.5f), KO_OK);
    ASSERT_EQ(d->seeks.size(), 1u);
    EXPECT_EQ(d->seeks[0], 240000);
    EXPECT_EQ(d->GetPosition(), 240000);
    EXPECT_FLOAT_EQ(d->GetPositionFraction(), 0.5f);
    EXPECT_EQ(d->GetRemainingFrames(), 240000);
    EXPECT_TRUE(d->Read(16)->discontinuity);
    EXPECT_EQ(d->SeekFraction(1.5f), KO_E_INVALID_ARG);
    EXPECT_EQ(d->SeekFraction(-0.1f), KO_E_INVALID_ARG);
}

// 3000 frames arrive as 1024, 1024 and 952, then a zero-frame block ends the loop; ten passes
// allow more reads than needed.
TEST(DecoderBase, ReadsToTheEndOfItsRange) {
    auto d = Opened(3000);
    int64_t total = 0;
    for (int i = 0; i < 10; ++i) {
        KoSoundDataPtr b = d->Read(1024);
        if (b->frameCount == 0) break;
        total += b->frameCount;
    }
    EXPECT_EQ(total, 3000);
}

// The factory makes a fresh decoder for each track, so three are made, but the middle one,
// starting at 20 s in a 10 s file, is left out.
TEST(TrackDecoders, TracksOutsideTheFileAreLeftOut) {
    auto album = std::make_shared<KoTag>();
    std::list<KoSharedTagPtr> tracks;
    const double ranges[3][2] = {{0, 3}, {20, 0}, {3, 0}};  // the middle one starts past the end
    for (int i = 0; i < 3; ++i) {
        auto t = std::make_shared<KoSharedTag>(std::make_shared<KoTag>(), album,
                                               MakeCueTrackPath(i + 1, L"/music/album.flac"));
        t->SetRange(ranges[i][0], ranges[i][1]);
        tracks.push_back(t);
    }
    std::vector<std::shared_ptr<FakeDecoder>> made;
    // The factory's decoders open the plain file path, while the returned decoders keep their cue
    // track paths and tags.
    KoDecoderList decoders = MakeTrackDecoders(tracks, MakeCueTrackPath(0, L"/music/album.flac"), [&] {
        made.push_back(std::make_shared<FakeDecoder>());
        return made.back();
    });
    ASSERT_EQ(decoders.size(), 2u);
    EXPECT_EQ(made.size(), 3u);
    EXPECT_EQ(made[0]->opened, L"/music/album.flac");
    EXPECT_EQ(decoders.front()->GetFilePath(), MakeCueTrackPath(1, L"/music/album.flac"));
    EXPECT_EQ(decoders.back()->GetTag(), tracks.back());
    // The first track spans 0 to 3 s, which is 3 × 44100 frames.
    EXPECT_EQ(decoders.front()->GetTotalFrames(), 3 * 44100);

    // A file that fails to open and a missing factory both give no decoders.
    EXPECT_TRUE(MakeTrackDecoders(tracks, L"/music/missing.flac", [] {
                    return std::make_shared<FakeDecoder>();
                }).empty());
    EXPECT_TRUE(MakeTrackDecoders(tracks, L"/music/album.flac", nullptr).empty());
}

class BareProvider : public KoProviderBase {
public:
    // One entry that both decodes and encodes, filed under the group "Wave".
    BareProvider() { AddFormat(L"WAV", L"Sound file", kFormatDecode | kFormatEncode, L"Wave"); }
    CodecId GetCodecId() override { return kCodecWavExtensible; }
};

// Every optional operation reports not supported or returns nothing, and EnumPresets never calls
// its callback. The extension is stored lowercase, and the kinds are decode plus encode, which is
// 3.
TEST(ProviderBase, DefaultsSupportNothing) {
    BareProvider p;
    std::wstring text;
    auto record = std::make_shared<KoProviderFormat>();
    EXPECT_EQ(p.GetVersionText(text), KO_E_NOT_SUPPORTED);
    EXPECT_EQ(p.DescribeSettings(record, text), KO_E_NOT_SUPPORTED);
    EXPECT_EQ(p.MakeDefaultSettings(record), KO_E_NOT_SUPPORTED);
    bool called = false;
    EXPECT_EQ(p.EnumPresets([&](const KoProviderFormatPtr&) { called = true; }, nullptr), KO_E_NOT_SUPPORTED);
    EXPECT_FALSE(called);
    EXPECT_FALSE(p.CreateEncoder(record));
    EXPECT_TRUE(p.OpenFile(L"/x.wav", nullptr).empty());
    EXPECT_EQ(p.WriteTags(L"/x.wav", std::make_shared<KoTag>(), L"wav"), KO_E_NOT_SUPPORTED);
    ASSERT_EQ(p.GetFormats().size(), 1u);
    EXPECT_EQ(p.GetFormats()[0].extension, L"wav");
    EXPECT_EQ(p.GetFormats()[0].groupName, L"Wave");
    EXPECT_EQ(p.GetFormats()[0].kinds, 3u);
}

// An in-process encoder that only counts what it pulls.
class CountingEncoder : public KoEncoderBaseInt {
public:
    KoResult Open(const std::wstring&) override { return KO_OK; }
    // ReadCounted pulls from the source and adds the frames it gets to the written count.
    KoSoundDataPtr Read(int32_t frames) override { return ReadCounted(frames); }
};

class ExternalEncoder : public KoEncoderBaseExt {
public:
    // Names an external program and its arguments, with %s marking the output path's place.
    KoResult GetCommandLine(std::wstring& program, std::wstring& args, bool& extensible) override {
        program = L"lame";
        args = L"- %s";
        extensible = false;
        return KO_OK;
    }
};

// The expected count stays -1 until SetTotalFrames is called. Reading until a zero-frame block
// pulls all 2000 frames of the source.
TEST(EncoderBase, CountsTheFramesItPulls) {
    auto source = Opened(2000);
    CountingEncoder e;
    EXPECT_EQ(e.GetName(), "IKoEncoder");
    EXPECT_FALSE(e.IsCommandLine());
    EXPECT_EQ(e.GetExpectedFrames(), -1);
    e.SetOutputFormat(source->GetOutputFormat());
    e.SetSource(source);
    e.SetTotalFrames(2000);
    EXPECT_EQ(e.GetExpectedFrames(), 2000);
    while (e.Read(1024)->frameCount > 0) {
    }
    EXPECT_EQ(e.GetFramesWritten(), 2000);

    ExternalEncoder x;
    EXPECT_TRUE(x.IsCommandLine());
    // The command-line encoder's Read returns a block, but one marked invalid.
    KoSoundDataPtr b = x.Read(1024);
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->valid);
}

// With no provider manager registered, the lookup still yields a non-null object whose operations
// fail or return empty values.
TEST(ProviderManager, NullObjectStandsInForAMissingService) {
    KoProgramMgr mgr;
    std::shared_ptr<IKoProviderManager> pm = KoInterfaceRef<IKoProviderManager>(mgr).Get();
    ASSERT_TRUE(pm);
    EXPECT_TRUE(pm->OpenFile(L"/x.wav", nullptr).empty());
    EXPECT_FALSE(pm->CreateEncoder(L"/x.wav", L""));
    EXPECT_TRUE(pm->CreateTag()->IsEmpty());
    EXPECT_NE(pm->WriteTags(L"/x.wav", pm->CreateTag(), L""), KO_OK);
    EXPECT_EQ(pm->GetLastFormatKey(), L"");
}

}  // namespace
