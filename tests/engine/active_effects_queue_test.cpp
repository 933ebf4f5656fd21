/*
 * Tests the active effects queue service as a program manager provides it. The areas covered are
 * entry ids and order, its signals, the chain it builds between a source and its consumers, the
 * visualization tap on that chain, and the stored forms: protobuf bytes, older archives and the
 * active.bin file. The fixture registers program info, settings and the queue, with XDG config and
 * data pointed into a scratch directory. Tests that need effect objects also register
 * FakeEffectsMgr, whose stages are GainStage objects driven by a "Gain" setting. Without it, the
 * queue keeps entries that hold settings but no effect.
 */
#include "engine/active_effects_queue.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/program_info.h"
#include "core/settings.h"
#include "core/utilities.h"
#include "engine/ko_resampler.h"
#include "protobuf/effects_queue.pb.h"
#include "tests/support/legacy_archive_writer.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::ScratchDir;

// A source stage of `frames` frames of a constant 32-bit integer value (24 valid bits).
std::shared_ptr<KoEffectBase> ConstantSource(const WAVEFORMATEXTENSIBLE& format, int64_t frames,
                                             int32_t value) {
    // The frame counter sits behind a shared pointer so every copy of the lambda counts down the
    // same total. With frames=100, Read(64) gives 64 frames, the next Read(64) gives 36, and later
    // reads give zero-frame blocks.
    auto stage = std::make_shared<KoEffectBase>("source");
    stage->SetOutputFormat(format);
    auto left = std::make_shared<int64_t>(frames);
    stage->SetSource(KoSampleSource([format, left, value](int32_t n) {
        const auto count = static_cast<int32_t>(std::min<int64_t>(n, *left));
        KoSoundDataPtr b = CreateSampleBufferForFormat(count, format);
        b->frameCount = count;
        // Each sample is copied as 4 raw bytes at offset 4*i, so every plane holds 32-bit
        // integers. memcpy avoids an unaligned int32 store.
        for (int c = 0; c < format.channels; ++c)
            for (int i = 0; i < count; ++i) std::memcpy(b->planes[c].get() + 4 * i, &value, 4);
        *left -= count;
        return b;
    }));
    return stage;
}

// Keeps 24 valid bits but widens the container to 32 bits, then recomputes the sizes to match. For
// 2 channels at 44100 Hz, blockAlign is 8 and avgBytesPerSec is 352800.
WAVEFORMATEXTENSIBLE Int24In32(uint32_t rate, uint16_t channels) {
    WAVEFORMATEXTENSIBLE f = MakeWaveFormat(rate, channels, 24, true);
    f.bitsPerSample = 32;
    f.blockAlign = static_cast<uint16_t>(4 * channels);
    f.avgBytesPerSec = f.blockAlign * rate;
    return f;
}

// An effect of the fake manager: a gain on float samples, or a stage that halves the rate.
class FakeEffect : public IKoEffect {
public:
    // id is what FakeEffectsMgr::GetEffectId reports, and what CreateChainStage branches on.
    explicit FakeEffect(std::string id) : id(std::move(id)) {}
    std::string id;
};

class GainStage : public KoEffectBase {
public:
    GainStage() : KoEffectBase("gain") {}
    // Pulls the block from the base read, then scales every float sample in place. The chain gives
    // this stage a float format before any read. Invalid blocks go on untouched.
    KoSoundDataPtr Read(int32_t frames) override {
        KoSoundDataPtr b = KoEffectBase::Read(frames);
        if (!b->valid) return b;
        for (int c = 0; c < outputFormat_.channels; ++c) {
            auto* p = reinterpret_cast<float*>(b->planes[c].get());
            for (int i = 0; i < b->frameCount; ++i) p[i] *= gain;
        }
        return b;
    }
    // Set by FakeEffectsMgr::ApplySettings from the "Gain" setting, 1 when it is absent.
    float gain = 1;
};

class FakeEffectsMgr : public IKoEffectsMgr {
public:
    // "none" gets no stage, which the queue then skips. Every other id gets a fresh GainStage,
    // recorded in stages so tests can count how many were made.
    std::shared_ptr<KoEffectBase> CreateChainStage(const KoEffectPtr& effect) override {
        auto id = std::static_pointer_cast<FakeEffect>(effect)->id;
        if (id == "none") return {};
        auto stage = std::make_shared<GainStage>();
        stages.push_back(stage);
        return stage;
    }
    // Reports every effect as keeping the format, and the query as answered.
    bool ChangesFormat(const KoEffectPtr&, bool& changes) override {
        changes = false;
        return true;
    }
    std::string GetEffectId(const KoEffectPtr& effect) override {
        return effect ? std::static_pointer_cast<FakeEffect>(effect)->id : std::string();
    }
    // "unknown" yields no effect, so loaded entries with that name are dropped.
    KoEffectPtr CreateEffect(const std::string& id) override {
        if (id == "unknown") return {};
        return std::make_shared<FakeEffect>(id);
    }
    void ApplySettings(const KoEffectPtr&, const std::shared_ptr<KoEffectBase>& stage,
                       const KoEffectSettingsPtr& settings) override {
        std::static_pointer_cast<GainStage>(stage)->gain = settings->GetFloat(L"Gain", 1);
        ++applied;
    }
    // Every stage ever made, in creation order. Tests read the first one's format and count them.
    std::vector<std::shared_ptr<GainStage>> stages;
    // Counts ApplySettings calls; the shown tests never read it.
    int applied = 0;
};

// Registers IKoEffectsMgr only through UseFakeEffects. Queue() then creates the queue lazily, so
// any init parameters must be set before the first call.
class QueueTest : public testing::Test {
protected:
    void SetUp() override {
        // Class-wide call made before each queue is created, as the run lambdas below also do
        // before each new manager.
        ActiveEffectsQueue::ForgetStoreLoaded();
        KoRegisterObject<IKoProgramInfo>(mgr_, info_, {});
        KoRegisterService<IKoProgramSettings, KoProgramSettings>(mgr_, {});
        KoRegisterService<IKoActiveEffectsQueue, ActiveEffectsQueue>(mgr_, {"KoProgramSettings"});
    }
    void UseFakeEffects() { KoRegisterObject<IKoEffectsMgr>(mgr_, effects_, {}); }
    std::shared_ptr<IKoActiveEffectsQueue> Queue() {
        return KoInterfaceRef<IKoActiveEffectsQueue>(mgr_).Get();
    }

    std::shared_ptr<IKoProgramInfo> info_ =
        create_shared_on_static<IKoProgramInfo>(KoProgramInfo::Instance());
    std::shared_ptr<FakeEffectsMgr> effects_ = std::make_shared<FakeEffectsMgr>();
    ScratchDir dir_;
    // Config and data files of the program land in the scratch directory while these are in scope.
    ScopedEnv config_{"XDG_CONFIG_HOME", dir_.str() + "/config"};
    ScopedEnv data_{"XDG_DATA_HOME", dir_.str() + "/data"};
    // Declared last so it is destroyed first, while the XDG variables and the scratch directory
    // still exist. Anything the queue stores at exit therefore lands in the scratch tree.
    KoProgramMgr mgr_;
};

// A sink that keeps the last block it was shown and then scribbles over it.
class RecordingSink : public KoEffectBase {
public:
    // Records the first sample of plane 1 as int16 and counts the frames, then overwrites plane 1
    // with 0x55 bytes. If the sink shared the chain's buffer, the caller would see that garbage.
    RecordingSink() : KoEffectBase("recording") {}
    KoSoundDataPtr Read(int32_t frames) override {
        KoSoundDataPtr b = KoEffectBase::Read(frames);
        if (!b->valid || b->frameCount == 0) return b;
        first = reinterpret_cast<const int16_t*>(b->planes[1].get())[0];
        seen += b->frameCount;
        std::memset(b->planes[1].get(), 0x55, 2 * static_cast<size_t>(b->frameCount));
        return b;
    }
    int16_t first = 0;
    int seen = 0;
};

TEST_F(QueueTest, EmptyQueueHandsOnTheSourceFormatBehindTheTap) {
    const auto in = Int24In32(44100, 2);
    auto source = ConstantSource(in, 100, 0x1234C0);
    WAVEFORMATEXTENSIBLE format{};
    // An empty queue still wraps the source in the visualization tap and reports the source format
    // through format.
    auto chain = Queue()->BuildChain(source, format);
    ASSERT_TRUE(chain);
    auto tap = std::dynamic_pointer_cast<VisualizationWrapper>(chain);
    ASSERT_TRUE(tap);
    EXPECT_EQ(format, in);
    EXPECT_EQ(chain->GetOutputFormat(), format);
    KoSoundDataPtr b = chain->Read(64);
    ASSERT_TRUE(b->valid);
    ASSERT_EQ(b->frameCount, 64);
    EXPECT_EQ(reinterpret_cast<const int32_t*>(b->planes[1].get())[10], 0x1234C0);

    // A sink sees a 16-bit copy, rounded to the nearest step; the chain's samples stay as they were.
    auto sink = std::make_shared<RecordingSink>();
    Queue()->SetVisualizationSink(sink);
    EXPECT_EQ(sink->GetOutputFormat(), MakeWaveFormat(44100, 2, 16, true));
    EXPECT_EQ(tap->GetSinkFormat(), MakeWaveFormat(44100, 2, 16, true));
    b = chain->Read(30);
    ASSERT_TRUE(b->valid);
    ASSERT_EQ(b->frameCount, 30);
    EXPECT_EQ(sink->seen, 30);
    // 0x1234C0 has 24 valid bits. Cutting to 16 leaves 0x1234 with a remainder of 0xC0 (192 of
    // 256), which is at least half a step, so it rounds up to 0x1235.
    EXPECT_EQ(sink->first, 0x1235);
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(reinterpret_cast<const int32_t*>(b->planes[1].get())[i], 0x1234C0) << i;
    Queue()->SetVisualizationSink(nullptr);

    // A clone ends at its last effect: with none, the source itself.
    WAVEFORMATEXTENSIBLE cloneFormat{};
    // The clone carries no tap, so with no effects it returns the very source pointer.
    EXPECT_EQ(Queue()->Clone()->BuildChain(source, cloneFormat), source);
    EXPECT_EQ(cloneFormat, in);
    // A null source gives a null chain.
    EXPECT_FALSE(Queue()->BuildChain(nullptr, format));
}

TEST(ActiveEffectsQueueEmpty, PassesTheSourceThrough) {
    const auto in = MakeWaveFormat(48000, 1, 16, true);
    auto source = ConstantSource(in, 10, 1);
    WAVEFORMATEXTENSIBLE format{};
    KoActiveEffectsQueueEmpty none;
    // Unlike the queue service, the empty queue adds no tap and hands back the source pointer
    // itself.
    EXPECT_EQ(none.BuildChain(source, format), source);
    EXPECT_EQ(format, in);
}

TEST_F(QueueTest, NullEffectsManagerStillQueuesEntries) {
    std::vector<std::pair<int, int>> added;
    auto queue = Queue();
    queue->ConnectEffectAdded([&](int id, int before) { added.emplace_back(id, before); });
    // Ids start at 1. The added signal reports the new id and the position it went to, 0 here.
    EXPECT_EQ(queue->AddEffectByName("dzr.Echo", nullptr), 1);
    EXPECT_EQ(added, (std::vector<std::pair<int, int>>{{1, 0}}));
    // No manager made an effect object, yet GetEffect still finds the entry's settings.
    EXPECT_FALSE(queue->FindEffectById(1));
    ASSERT_TRUE(queue->GetEffect(1));  // an entry always has settings

    WAVEFORMATEXTENSIBLE format{};
    auto chain = queue->BuildChain(ConstantSource(Int24In32(48000, 1), 10, 0), format);
    ASSERT_TRUE(chain);
    EXPECT_EQ(format, MakeWaveFormat(48000, 1, 32, false));  // effects work on float
    std::string bytes = "x";
    // bytes starts non-empty to show that SaveToBytes replaces the buffer's contents rather than
    // appending.
    EXPECT_TRUE(queue->SaveToBytes(bytes));
    EXPECT_TRUE(bytes.empty());  // nothing to store for an entry without an effect
}

TEST_F(QueueTest, IdsOrderAndSignals) {
    auto queue = Queue();
    std::vector<std::string> events;
    queue->ConnectEffectRemoved([&](int id) { events.push_back("removed " + std::to_string(id)); });
    queue->ConnectEffectEnabled(
        [&](int id, bool up) { events.push_back("moved " + std::to_string(id) + (up ? " up" : " down")); });
    queue->ConnectQueueCleared([&] { events.push_back("cleared"); });

    // No "cleared" event comes from clearing an already empty queue, as the event list at the end
    // confirms.
    queue->RemoveAll();  // empty: nothing happens
    EXPECT_EQ(queue->InsertEffect(nullptr, nullptr), 1);
    EXPECT_EQ(queue->InsertEffect(nullptr, nullptr), 2);
    EXPECT_TRUE(queue->RemoveEffect(2));
    EXPECT_FALSE(queue->RemoveEffect(2));
    EXPECT_EQ(queue->InsertEffect(nullptr, nullptr), 3);  // ids are never reused
    EXPECT_EQ(queue->InsertEffect(nullptr, nullptr), 4);
    // Ids 1, 3 and 4 remain after id 2 was removed.
    EXPECT_EQ(queue->GetCount(), 3);
    // Out-of-range positions give 0, which is never a valid id since ids start at 1.
    EXPECT_EQ(queue->GetIdAt(-1), 0);
    EXPECT_EQ(queue->GetIdAt(3), 0);

    EXPECT_FALSE(queue->SetEffectEnabled(1, true));   // first cannot go up
    EXPECT_FALSE(queue->SetEffectEnabled(4, false));  // last cannot go down
    EXPECT_FALSE(queue->SetEffectEnabled(9, true));
    // Moving id 4 up swaps it with id 3, giving 1, 4, 3. Only this successful move emits a signal;
    // the three refused calls above add no event.
    EXPECT_TRUE(queue->SetEffectEnabled(4, true));
    EXPECT_EQ((std::vector<int>{queue->GetIdAt(0), queue->GetIdAt(1), queue->GetIdAt(2)}),
              (std::vector<int>{1, 4, 3}));
    queue->RemoveAll();
    EXPECT_EQ(queue->GetCount(), 0);
    EXPECT_EQ(events, (std::vector<std::string>{"removed 2", "moved 4 up", "cleared"}));
}

TEST_F(QueueTest, EffectsRunOnFloatAndKeepTheirChainAcrossChanges) {
    UseFakeEffects();
    auto queue = Queue();
    auto settings = std::make_shared<KoEffectSettings>();
    settings->SetFloat(L"Gain", 0.5f);
    // The queue keeps this settings object, so a later change to it can reach the stage through
    // UpdateEffect.
    const int id = queue->AddEffectByName("gain", settings);
    queue->AddEffectByName("none", nullptr);  // has no stage: skipped in the chain
    int found = -1;
    EXPECT_TRUE(queue->FindIdByEffect(queue->FindEffectById(id), &found));
    EXPECT_EQ(found, id);
    EXPECT_FALSE(queue->FindIdByEffect(std::make_shared<FakeEffect>("x"), &found));
    // A failed lookup also writes 0 into the out parameter.
    EXPECT_EQ(found, 0);

    WAVEFORMATEXTENSIBLE format{};
    auto chain = queue->BuildChain(ConstantSource(Int24In32(44100, 2), 1000, 0x200000), format);
    ASSERT_TRUE(chain);
    ASSERT_EQ(effects_->stages.size(), 1u);
    EXPECT_EQ(effects_->stages[0]->GetOutputFormat(), MakeWaveFormat(44100, 2, 32, false));
    // 0x200000 is 2^21; over the 24-bit full scale of 2^23 that is 0.25, and the gain of 0.5
    // halves it.
    KoSoundDataPtr b = chain->Read(16);
    ASSERT_TRUE(b->valid && b->frameCount == 16);
    EXPECT_EQ(format, MakeWaveFormat(44100, 2, 32, false));
    EXPECT_EQ(reinterpret_cast<const float*>(b->planes[0].get())[5], 0.125f);  // 0.25 full scale, halved

    // A live settings change reaches the stage; removing the effect leaves the running chain alone.
    settings->SetFloat(L"Gain", 1.0f);
    // Re-applies the shared settings to the live stage, so the gain becomes 1 and the next read
    // gives 0.25.
    queue->UpdateEffect(id, false);
    // The built chain still holds its GainStage, so reads keep working after the entry is gone.
    EXPECT_TRUE(queue->RemoveEffect(id));
    b = chain->Read(16);
    EXPECT_EQ(reinterpret_cast<const float*>(b->planes[0].get())[5], 0.25f);
    WAVEFORMATEXTENSIBLE again{};
    ASSERT_TRUE(queue->BuildChain(ConstantSource(Int24In32(44100, 2), 10, 0), again));
    EXPECT_EQ(effects_->stages.size(), 1u);  // "none" still makes no stage
}

TEST_F(QueueTest, SurrounderStaysLast) {
    UseFakeEffects();
    // Set before Queue() creates the service, so the queue reads it at creation.
    mgr_.GetInitParam("KoActiveEffectsQueue")->SetInt("SurrounderToEnd", 1);
    auto queue = Queue();
    std::vector<std::pair<int, int>> added;
    queue->ConnectEffectAdded([&](int id, int before) { added.emplace_back(id, before); });
    queue->AddEffectByName("a", nullptr);
    queue->AddEffectByName("dzr.Surrounder", nullptr);
    queue->AddEffectByName("b", nullptr);
    EXPECT_EQ((std::vector<int>{queue->GetIdAt(0), queue->GetIdAt(1), queue->GetIdAt(2)}),
              (std::vector<int>{1, 3, 2}));
    // "b" (id 3) is placed at position 1, ahead of the surrounder, and the signal reports that
    // position.
    EXPECT_EQ(added.back(), std::make_pair(3, 1));
}

TEST_F(QueueTest, StoreFormat) {
    UseFakeEffects();
    auto queue = Queue();
    auto settings = std::make_shared<KoEffectSettings>();
    settings->SetString(L"Gain", L"0.5");
    settings->SetString(L"Enabled", L"1");
    queue->AddEffectByName("dzr.Gain", settings);
    // An entry with an empty name is skipped when saving, so only one item is stored.
    queue->AddEffectByName("", nullptr);  // no text id: left out

    std::string bytes;
    ASSERT_TRUE(queue->SaveToBytes(bytes));
    effects::Queue parsed;
    ASSERT_TRUE(parsed.ParseFromString(bytes));
    ASSERT_EQ(parsed.items_size(), 1);
    EXPECT_EQ(parsed.items(0).name(), "dzr.Gain");
    ASSERT_EQ(parsed.items(0).items_size(), 2);
    EXPECT_EQ(parsed.items(0).items(0).key(), "Enabled");  // map order
    EXPECT_EQ(parsed.items(0).items(1).value(), "0.5");

    // Loading adds after the existing entries; unknown effects are dropped; an empty key is a name.
    effects::Queue extra;
    auto* item = extra.add_items();
    item->set_name("dzr.Echo");
    auto* data = item->add_items();
    data->set_key("");
    data->set_value("\xC3\xA9");
    extra.add_items()->set_name("unknown");
    int loaded = 0;
    queue->ConnectQueueLoaded([&] { ++loaded; });
    queue->LoadFromBytes(extra.SerializeAsString());
    // Two existing entries plus dzr.Echo; "unknown" is dropped because CreateEffect returns null
    // for it.
    EXPECT_EQ(queue->GetCount(), 3);
    EXPECT_EQ(queue->GetEffect(queue->GetIdAt(2))->GetString(L"", L"-"), L"\u00e9");
    queue->LoadFromBytes("\xff\xff garbage");
    queue->LoadFromBytes("");
    EXPECT_EQ(queue->GetCount(), 3);
    // The loaded signal fired once for each of the three LoadFromBytes calls, including the
    // garbage and the empty input.
    EXPECT_EQ(loaded, 3);
}

TEST_F(QueueTest, StoredOnlyWithSaveEffects) {
    UseFakeEffects();
    // The store sits under XDG_DATA_HOME, in the program's folders, in audio_effects.
    const auto file = dir_ / "data" / "Brenmoor" / "Quillet" / "audio_effects" / "active.bin";
    {
        // This manager never sets SaveEffects, so nothing is written when it goes out of scope.
        KoProgramMgr mgr;
        KoRegisterObject<IKoProgramInfo>(mgr, info_, {});
        KoRegisterObject<IKoEffectsMgr>(mgr, effects_, {});
        KoRegisterService<IKoProgramSettings, KoProgramSettings>(mgr, {});
        KoRegisterService<IKoActiveEffectsQueue, ActiveEffectsQueue>(mgr, {"KoProgramSettings"});
        KoInterfaceRef<IKoActiveEffectsQueue>(mgr).Get()->AddEffectByName("dzr.Gain", nullptr);
    }
    EXPECT_FALSE(std::filesystem::exists(file));

    // Each run creates a queue that loads the store, lists its effect names, optionally adds one,
    // and stores the result when mgr is destroyed at the end of the lambda. The runs thus see
    // nothing, then dzr.Gain, then dzr.Gain and dzr.Echo.
    auto run = [&](const std::string& effect) {
        ActiveEffectsQueue::ForgetStoreLoaded();
        KoProgramMgr mgr;
        KoRegisterObject<IKoProgramInfo>(mgr, info_, {});
        KoRegisterObject<IKoEffectsMgr>(mgr, effects_, {});
        KoRegisterService<IKoProgramSettings, KoProgramSettings>(mgr, {});
        KoRegisterService<IKoActiveEffectsQueue, ActiveEffectsQueue>(mgr, {"KoProgramSettings"});
        mgr.GetInitParam("KoActiveEffectsQueue")->SetInt("SaveEffects", 1);
        auto queue = KoInterfaceRef<IKoActiveEffectsQueue>(mgr).Get();
        std::vector<std::string> names;
        for (int i = 0; i < queue->GetCount(); ++i)
            names.push_back(effects_->GetEffectId(queue->FindEffectById(queue->GetIdAt(i))));
        if (!effect.empty()) queue->AddEffectByName(effect, nullptr);
        return names;
    };
    EXPECT_TRUE(run("dzr.Gain").empty());
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(run("dzr.Echo"), std::vector<std::string>{"dzr.Gain"});
    EXPECT_EQ(run(""), (std::vector<std::string>{"dzr.Gain", "dzr.Echo"}));

    // A file over 16 MiB is not read (and then not a queue at all).
    testsupport::WriteAll(file, std::string(16 * 1024 * 1024 + 1, '\0'));
    EXPECT_TRUE(run("").empty());
}

// The older form: a vector of (effect id, map of setting to text) records, as a binary
// archive in active.bin and as a text archive in bytes handed to LoadFromBytes.
std::string LegacyQueue(testsupport::LegacyArchiveWriter::Form form) {
    testsupport::LegacyArchiveWriter w(form, 10);
    // The three collection items follow in order. The first map has two pairs, and the other two
    // maps are empty.
    w.Object("vector").Collection(3);
    w.Object("item").String("dzr.Gain").Object("map").Collection(2);
    w.Object("pair").Wide(u"Enabled").Wide(u"1");
    w.Object("pair").Wide(u"Gain").Wide(u"0.5");
    w.Object("item").String("unknown").Object("map").Collection(0);
    w.Object("item").String("dzr.Echo").Object("map").Collection(0);
    return w.Bytes();
}

TEST_F(QueueTest, LoadFromBytesReadsTheOlderTextForm) {
    UseFakeEffects();
    auto queue = Queue();
    int loaded = 0;
    queue->ConnectQueueLoaded([&] { ++loaded; });
    const std::string text = LegacyQueue(testsupport::LegacyArchiveWriter::Form::kText);
    queue->LoadFromBytes(text);
    // Three records minus "unknown", which the fake manager cannot create.
    ASSERT_EQ(queue->GetCount(), 2);  // the effect the manager cannot make is dropped
    EXPECT_EQ(effects_->GetEffectId(queue->FindEffectById(queue->GetIdAt(0))), "dzr.Gain");
    EXPECT_EQ(queue->GetEffect(queue->GetIdAt(0))->GetFloat(L"Gain", 0), 0.5f);
    EXPECT_EQ(queue->GetEffect(queue->GetIdAt(0))->GetInt(L"Enabled", 0), 1);
    EXPECT_EQ(effects_->GetEffectId(queue->FindEffectById(queue->GetIdAt(1))), "dzr.Echo");
    // A broken archive, or the binary form, adds nothing; the signal comes all the same.
    queue->LoadFromBytes(text.substr(0, text.size() - 2));
    queue->LoadFromBytes(LegacyQueue(testsupport::LegacyArchiveWriter::Form::kBinary));
    EXPECT_EQ(queue->GetCount(), 2);
    EXPECT_EQ(loaded, 3);
}

TEST_F(QueueTest, NullEffectsManagerDropsTheOlderFormsItems) {
    auto queue = Queue();
    queue->LoadFromBytes(LegacyQueue(testsupport::LegacyArchiveWriter::Form::kText));
    // With no effects manager registered, no record of the older form becomes an entry.
    EXPECT_EQ(queue->GetCount(), 0);
}

// active.bin of the older form is read at start and replaced by the current form at
// exit; a broken one is kept aside.
TEST_F(QueueTest, ActiveBinOfTheOlderForm) {
    const auto file = dir_ / "data" / "Brenmoor" / "Quillet" / "audio_effects" / "active.bin";
    auto run = [&](bool withEffects) {
        ActiveEffectsQueue::ForgetStoreLoaded();
        KoProgramMgr mgr;
        KoRegisterObject<IKoProgramInfo>(mgr, info_, {});
        if (withEffects) KoRegisterObject<IKoEffectsMgr>(mgr, effects_, {});
        KoRegisterService<IKoProgramSettings, KoProgramSettings>(mgr, {});
        KoRegisterService<IKoActiveEffectsQueue, ActiveEffectsQueue>(mgr, {"KoProgramSettings"});
        mgr.GetInitParam("KoActiveEffectsQueue")->SetInt("SaveEffects", 1);
        auto queue = KoInterfaceRef<IKoActiveEffectsQueue>(mgr).Get();
        std::vector<std::string> names;
        for (int i = 0; i < queue->GetCount(); ++i)
            names.push_back(effects_->GetEffectId(queue->FindEffectById(queue->GetIdAt(i))));
        return names;
    };
    const std::string older = LegacyQueue(testsupport::LegacyArchiveWriter::Form::kBinary);
    std::filesystem::create_directories(file.parent_path());
    testsupport::WriteAll(file, older);
    // The binary file of the older form is read at start. At exit it is rewritten in the protobuf
    // form with the two effects the manager could make.
    EXPECT_EQ(run(true), (std::vector<std::string>{"dzr.Gain", "dzr.Echo"}));
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".corrupt"));
    effects::Queue saved;
    ASSERT_TRUE(saved.ParseFromString(testsupport::ReadAll(file)));
    EXPECT_EQ(saved.items_size(), 2);

    testsupport::WriteAll(file, older);
    // The file is read without complaint even though no entry survives, so nothing is set aside as
    // corrupt.
    EXPECT_TRUE(run(false).empty());  // the program's own null manager makes no effect
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".corrupt"));

    const std::string broken = older.substr(0, older.size() - 1);
    testsupport::WriteAll(file, broken);
    EXPECT_TRUE(run(true).empty());
    // A file cut short by one byte loads nothing and is copied byte for byte to
    // active.bin.corrupt.
    EXPECT_EQ(testsupport::ReadAll(file.string() + ".corrupt"), broken);
}

// Settings are stored as text. 0.5 reads back as "0.5", 2.5 read as an int truncates to 2, and 1/3
// prints with six decimals. Binary and string-list values are refused, so Values holds only the
// four numeric keys.
TEST(EffectSettings, NumbersAsText) {
    KoEffectSettings s;
    EXPECT_EQ(s.GetInt(L"missing", 7), 7);
    EXPECT_FLOAT_EQ(s.GetFloat(L"missing", 1.5f), 1.5f);
    EXPECT_EQ(s.GetString(L"missing", L"d"), L"d");
    s.SetFloat(L"Gain", 0.5f);
    EXPECT_EQ(s.GetString(L"Gain", L""), L"0.5");
    s.SetFloat(L"Ratio", 2.5f);
    EXPECT_EQ(s.GetInt(L"Ratio", 0), 2);
    s.SetFloat(L"Third", 1.0f / 3.0f);
    EXPECT_EQ(s.GetString(L"Third", L""), L"0.333333");
    s.SetInt(L"Count", -12);
    EXPECT_EQ(s.GetInt(L"Count", 0), -12);
    EXPECT_FLOAT_EQ(s.GetFloat(L"Count", 0), -12.0f);
    EXPECT_FALSE(s.SetBinary(L"b", {1}));
    EXPECT_TRUE(s.GetBinary(L"b", {2}).empty());
    std::vector<std::wstring> list{L"keep"};
    EXPECT_FALSE(s.SetStringList(L"l", list));
    EXPECT_FALSE(s.GetStringList(L"l", list));
    EXPECT_EQ(s.Values().size(), 4u);
}

}  // namespace
