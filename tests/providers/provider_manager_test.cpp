/*
 * Drives KoProviderManager through fake providers filed under provider keys, checking the
 * catalogues it builds per extension for decoding, encoding and tag writing. The fixture registers
 * program info, settings and the manager in a private KoProgramMgr, replaces the built-in provider
 * keys with empty ones and points the config folder into a scratch directory. Manager() fetches
 * the manager lazily, and several tests call SetProvidersFolder after changing a parameter so that
 * the catalogues are rebuilt. The tests cover dialog filter strings, the fallback for the last
 * used format, the order in which providers are asked to open files or write tags, encoder
 * creation from stored records, external encoders, summaries, settings panels and conversion
 * chains.
 */
#include "providers/provider_manager.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/program_info.h"
#include "core/settings.h"
#include "core/utilities.h"
#include "providers/cmdline_encoder.h"
#include "providers/conversion_join.h"
#include "providers/provider_groups.h"
#include "tests/support/test_support.h"

// The dialogs define the real panel logic; the manager only holds it.
class SettingsLogic {
public:
    virtual ~SettingsLogic() = default;
    std::wstring key;
    size_t formats = 0;
};

namespace {

using testsupport::ScopedEnv;
using testsupport::ScratchDir;

// A decoder that opens anything and hands out nothing.
class NullDecoder : public KoDecoderBase {
public:
    // Opens any path as 44100 Hz stereo 16-bit, so an opened decoder always has a format.
    KoResult Open(const std::wstring&) override {
        SetDecoderFormat(MakeWaveFormat(44100, 2, 16, true));
        return KO_OK;
    }
    KoResult SeekSample(int64_t) override { return KO_OK; }
    int32_t GetCompressionKind() override { return kCompressionLossless; }
    std::wstring GetShortName() override { return L"NULL"; }
};

class NullEncoder : public KoEncoderBaseInt {
public:
    // Keeps the path it was opened with, so tests can see which output file the manager chose.
    KoResult Open(const std::wstring& path) override {
        opened = path;
        return KO_OK;
    }
    std::wstring opened;
};

// An external encoder description.
class ExtEncoder : public KoEncoderBaseExt {
public:
    // The test writes a script named stubenc, without .exe, and the manager still finds it; "-o
    // %s" makes the output path the script's second argument.
    KoResult GetCommandLine(std::wstring& program, std::wstring& arguments, bool& extensible) override {
        program = L"stubenc.exe";
        arguments = L"-o %s";
        extensible = false;
        return KO_OK;
    }
};

// A provider with the given entries; it records who asked it for what.
class FakeProvider : public KoProviderBase {
public:
    // An extension, a display name, kind bits and an optional group name, as AddFormat takes them.
    struct Entry {
        std::wstring ext, name;
        uint32_t kinds;
        std::wstring group{};
    };
    FakeProvider(CodecId id, std::vector<Entry> entries, std::wstring version = {})
        : id_(id), version_(std::move(version)) {
        for (const auto& e : entries) AddFormat(e.ext, e.name, e.kinds, e.group);
    }

    CodecId GetCodecId() override { return id_; }
    // An empty version means no version text.
    KoResult GetVersionText(std::wstring& text) override {
        if (version_.empty()) return KO_E_NOT_SUPPORTED;
        text = version_;
        return KO_OK;
    }
    // Records of another codec or with an invalid wave format are refused. Otherwise the describe
    // text is returned, and the format summary appends it.
    KoResult DescribeSettings(const KoProviderFormatPtr& record, std::wstring& text) override {
        if (record->codecId != id_ || !IsValidWaveFormat(record->format)) return KO_E_INVALID_ARG;
        text = describe;
        return KO_OK;
    }
    // A zero format tag gets the 44100 Hz stereo 16-bit default, and the record is claimed for
    // this codec with settings of one zero byte. refuseDefaults makes the provider decline, so
    // tests can reach the path where no encoder is made.
    KoResult MakeDefaultSettings(const KoProviderFormatPtr& record) override {
        if (refuseDefaults) return KO_E_INVALID_ARG;
        if (record->format.formatTag == 0) record->format = MakeWaveFormat(44100, 2, 16, true);
        record->codecId = id_;
        record->settings = {0};
        return KO_OK;
    }
    // Keeps a copy of the record it was given, so tests can tell which provider the manager chose
    // and with what settings.
    std::unique_ptr<KoEncoderBase> CreateEncoder(const KoProviderFormatPtr& record) override {
        lastRecord = *record;
        if (external) return std::make_unique<ExtEncoder>();
        return std::make_unique<NullEncoder>();
    }
    // Every call is logged before the opens flag chooses between one opened decoder and an empty
    // list, so tests can count asks even when the provider declines.
    KoDecoderList OpenFile(const std::wstring& path, const CoverArtOptions*) override {
        asked.push_back(path);
        if (!opens) return {};
        auto d = std::make_shared<NullDecoder>();
        d->Open(path);
        return {d};
    }
    // Logs the path and key joined by "|", then answers with tagResult.
    KoResult WriteTags(const std::wstring& path, const IKoTagPtr&, const std::wstring& key) override {
        asked.push_back(path + L"|" + key);
        return tagResult;
    }

    std::vector<std::wstring> asked;
    bool opens = false;
    bool external = false;
    bool refuseDefaults = false;
    KoResult tagResult = KO_E_NOT_SUPPORTED;
    std::wstring describe;
    KoProviderFormat lastRecord;

private:
    CodecId id_;
    std::wstring version_;
};

using FakePtr = std::shared_ptr<FakeProvider>;

constexpr uint32_t kBoth = kFormatEncode | kFormatDecode;

class ProviderManagerTest : public testing::Test {
protected:
    void SetUp() override {
        // Only the providers a test files; BuiltInProviders brings back the real ones.
        ResetProviderKeys();
        // Each built-in key is re-registered with an empty callback, so it contributes no
        // providers.
        for (const wchar_t* key : {L"koraw", L"raw", L"wavext"}) KoRegisterProviderKey(key, {});
        KoRegisterObject<IKoProgramInfo>(mgr_, info_, {});
        KoRegisterService<IKoProgramSettings, KoProgramSettings>(mgr_, {});
        KoRegisterService<IKoProviderManager, KoProviderManager>(mgr_, {"KoProgramSettings"});
    }
    // The key registrations, panel factories and conversion join are global, so each is reset
    // before the next test.
    void TearDown() override {
        ResetProviderKeys();
        KoSetSettingsPanelFactories({}, {});
        KoSetConversionJoin({});
    }

    // Files the providers under a provider key.
    void Register(const std::wstring& key, std::vector<FakePtr> providers) {
        // The callback runs whenever the manager builds its catalogues and appends the same
        // providers each time; the test fails if the key is refused.
        ASSERT_TRUE(KoRegisterProviderKey(key, [providers](KoProviderList& list, IKoQueryInterface&) {
            for (const auto& p : providers) list.push_back(p);
        }));
    }
    // The parameters the manager reads, such as HiddenFormats and AllowedFormats.
    IKoInterfaceInitParam& Params() { return *mgr_.GetInitParam("KoProviderManager"); }
    // Fetched once and cached, so every call in a test reaches the same manager; the static cast
    // relies on the registry returning a KoProviderManager.
    KoProviderManager& Manager() {
        if (!manager_)
            manager_ =
                std::static_pointer_cast<KoProviderManager>(KoInterfaceRef<IKoProviderManager>(mgr_).Get());
        return *manager_;
    }
    std::wstring SettingsKey() { return Manager().GetSettingsKey(); }
    // Returns the keys in the catalogue's own order, which the tests expect to be alphabetical.
    static std::vector<std::wstring> Keys(const ProviderCatalogue& c) {
        std::vector<std::wstring> keys;
        for (const auto& [k, l] : c) keys.push_back(k);
        return keys;
    }

    // The WAV, raw and koraw providers, hidden as start-up hides koraw.
    void BuiltInProviders() {
        // This undoes the empty registrations made in SetUp.
        ResetProviderKeys();
        Params().SetString("HiddenFormats", L"koraw");
    }

    // The registry keeps registered objects only while someone else does.
    std::shared_ptr<IKoProgramInfo> info_ =
        create_shared_on_static<IKoProgramInfo>(KoProgramInfo::Instance());
    // Declared before config_ because members are built in declaration order and config_ uses this
    // directory's path.
    ScratchDir dir_;
    // XDG_CONFIG_HOME points into the scratch folder for as long as the fixture lives.
    ScopedEnv config_{"XDG_CONFIG_HOME", dir_.str() + "/config"};
    // Members are destroyed in reverse order, so manager_ and then mgr_ go before config_, dir_
    // and info_.
    KoProgramMgr mgr_;
    std::shared_ptr<KoProviderManager> manager_;
};

// With the built-in providers, "All supported formats" still lists koraw, although koraw's own
// entry is hidden. Each item is a name followed by its patterns, and the whole string ends with
// "||".
TEST_F(ProviderManagerTest, FiltersOfThePcmProviders) {
    BuiltInProviders();
    EXPECT_EQ(Manager().GetOpenFilter(true, true),
              L"All supported formats|*.koraw;*.wav;|Sound file (*.wav)|*.wav||");
    EXPECT_EQ(Manager().GetOpenFilter(true, false), L"Sound file (*.wav)|*.wav||");
    // The false form separates with NULs instead of "|", and a literal alone would end at the
    // first NUL, so the length is given: 18 + 1 + 5 + 2 = 26.
    EXPECT_EQ(Manager().GetOpenFilter(false, false), std::wstring(L"Sound file (*.wav)\0*.wav\0\0", 26));
    int32_t index = -1;
    EXPECT_EQ(Manager().GetSaveFilter(true, &index),
              L"PCM Raw Data (*.raw)|*.raw|Sound file (*.wav)|*.wav||");
    EXPECT_EQ(index, 1);  // no stored choice and no mp3: wav
    EXPECT_EQ(Manager().GetLastFormatKey(), L"wav");
    // With no stored record, the summary describes the WAV provider's default format.
    EXPECT_EQ(Manager().GetFormatSummary(), L"Wave Format Extensible, 44100 Hz, Stereo, 16 bit");
}

// With no providers, every filter is only its terminator, the index passed in stays at 7, and
// nothing opens.
TEST_F(ProviderManagerTest, EmptyCataloguesGiveSeparatorsOnly) {
    EXPECT_EQ(Manager().GetOpenFilter(true, true), L"||");
    EXPECT_EQ(Manager().GetOpenFilter(false, true), std::wstring(2, L'\0'));
    int32_t index = 7;
    EXPECT_EQ(Manager().GetSaveFilter(true, &index), L"||");
    EXPECT_EQ(index, 7);
    EXPECT_EQ(Manager().GetLastFormatKey(), L"");
    EXPECT_EQ(Manager().GetFormatSummary(), L"");
    EXPECT_TRUE(Manager().OpenFile(L"/x/a.wav", nullptr).empty());
}

// Entries sharing a display name merge into one filter item with their extensions sorted, and a
// group name collects a provider's entries under that group instead. GetOpenFilter's second
// argument adds the "All supported formats" item.
TEST_F(ProviderManagerTest, GroupsAndHiddenProviders) {
    auto ogg = std::make_shared<FakeProvider>(
        kCodecOggVorbis, std::vector<FakeProvider::Entry>{{L"ogg", L"Ogg Vorbis", kBoth},
                                                          {L"oga", L"Ogg Vorbis", kFormatDecode}});
    auto ff = std::make_shared<FakeProvider>(
        kCodecFfmpeg, std::vector<FakeProvider::Entry>{{L"ogg", L"FFmpeg", kFormatDecode, L"Other formats"},
                                                       {L"wma", L"FFmpeg", kFormatDecode, L"Other formats"}});
    Register(L"ffmpeg", {ff});
    Register(L"ogg", {ogg});
    EXPECT_EQ(Manager().GetOpenFilter(true, false),
              L"Ogg Vorbis (*.oga;*.ogg)|*.oga;*.ogg|Other formats (*.ogg;*.wma)|*.ogg;*.wma||");

    // Hiding the FFmpeg provider drops its group, not its keys from "All supported formats".
    Params().SetInt("HiddenProviders", static_cast<int32_t>(kCodecFfmpeg));
    EXPECT_EQ(Manager().GetOpenFilter(true, true),
              L"All supported formats|*.oga;*.ogg;*.wma;|Ogg Vorbis (*.oga;*.ogg)|*.oga;*.ogg||");
}

TEST_F(ProviderManagerTest, AllowedAndRestrictedFormats) {
    auto mp3 =
        std::make_shared<FakeProvider>(kCodecMp3, std::vector<FakeProvider::Entry>{{L"mp3", L"MP3", kBoth}});
    auto ogg = std::make_shared<FakeProvider>(
        kCodecOggVorbis, std::vector<FakeProvider::Entry>{{L"ogg", L"Ogg Vorbis", kBoth},
                                                          {L"oga", L"Ogg Vorbis", kFormatDecode}});
    auto ff = std::make_shared<FakeProvider>(
        kCodecFfmpeg, std::vector<FakeProvider::Entry>{{L"ogg", L"FFmpeg", kFormatDecode},
                                                       {L"wav", L"FFmpeg", kFormatDecode}});
    auto id3 = std::make_shared<FakeProvider>(
        kCodecId3,
        std::vector<FakeProvider::Entry>{{L"mp3", L"ID3", kFormatTags}, {L"flac", L"ID3", kFormatTags}});
    auto flac = std::make_shared<FakeProvider>(
        kCodecFlac, std::vector<FakeProvider::Entry>{{L"flac", L"FLAC", kBoth | kFormatTags}});
    auto wav = std::make_shared<FakeProvider>(
        kCodecWavExtensible, std::vector<FakeProvider::Entry>{{L"wav", L"Sound file", kBoth}});
    Register(L"ffmpeg", {ff});
    Register(L"flac", {flac});
    Register(L"id3", {id3});
    Register(L"mp3", {mp3});
    Register(L"ogg", {ogg});
    Register(L"wavext", {wav});

    struct Case {
        std::wstring allowed, restricted;
        std::vector<std::wstring> decode, encode, tags;
    } cases[] = {
        {L"",
         L"",
         {L"flac", L"mp3", L"oga", L"ogg", L"wav"},
         {L"flac", L"mp3", L"ogg", L"wav"},
         {L"flac", L"mp3"}},
        // Only providers serving wav or mp3; the ID3 writer is filed all the same.
        {L"wav mp3", L"", {L"mp3", L"ogg", L"wav"}, {L"mp3", L"wav"}, {L"flac", L"mp3"}},
        // The Ogg Vorbis provider goes entirely (also for "oga"), and so does FFmpeg.
        {L"", L"ogg", {L"flac", L"mp3", L"wav"}, {L"flac", L"mp3", L"wav"}, {L"flac", L"mp3"}},
        // Two blanks make an empty item, which matches nothing.
        {L"  ", L"", {}, {}, {L"flac", L"mp3"}},
    };
    // SetProvidersFolder rebuilds the catalogues, so the changed parameters take effect; in every
    // case the tag catalogue stays flac and mp3.
    for (const auto& c : cases) {
        Params().SetString("AllowedFormats", c.allowed);
        Params().SetString("RestrictedFormats", c.restricted);
        ASSERT_TRUE(Manager().SetProvidersFolder(L"providers\\"));
        EXPECT_EQ(Keys(Manager().DecodeCatalogue()), c.decode) << c.allowed << "/" << c.restricted;
        EXPECT_EQ(Keys(Manager().EncodeCatalogue()), c.encode) << c.allowed << "/" << c.restricted;
        EXPECT_EQ(Keys(Manager().TagCatalogue()), c.tags) << c.allowed << "/" << c.restricted;
    }
    // Tag writers of "flac": the FLAC provider first, then ID3.
    Params().SetString("AllowedFormats", L"");
    ASSERT_TRUE(Manager().SetProvidersFolder(L"providers\\"));
    const auto& flacWriters = Manager().TagCatalogue().at(L"flac");
    EXPECT_EQ(flacWriters.front(), flac);
    EXPECT_EQ(flacWriters.back(), id3);
}

// Without a stored choice, mp3 is preferred, and a stored key counts only while the catalogue has
// it. With mp3 restricted, wav comes next, and with both gone the first key, flac, is used.
TEST_F(ProviderManagerTest, LastFormatFallbackOrder) {
    auto make = [](CodecId id, const wchar_t* ext) {
        return std::make_shared<FakeProvider>(id, std::vector<FakeProvider::Entry>{{ext, ext, kBoth}});
    };
    Register(L"flac", {make(kCodecFlac, L"flac")});
    Register(L"mp3", {make(kCodecMp3, L"mp3")});
    Register(L"wavext", {make(kCodecWavPcm, L"wav")});
    // Writes the stored choice where the manager reads it, under its settings key.
    KoRegistry store(platform::Hive::CurrentUser, SettingsKey());

    EXPECT_EQ(Manager().GetLastFormatKey(), L"mp3");
    ASSERT_TRUE(store.SetString(L"LastFormat", L"flac"));
    EXPECT_EQ(Manager().GetLastFormatKey(), L"flac");
    ASSERT_TRUE(store.SetString(L"LastFormat", L"ape"));  // not in the catalogue
    EXPECT_EQ(Manager().GetLastFormatKey(), L"mp3");

    Params().SetString("RestrictedFormats", L"mp3");
    ASSERT_TRUE(Manager().SetProvidersFolder(L"providers\\"));
    EXPECT_EQ(Manager().GetLastFormatKey(), L"wav");
    Params().SetString("RestrictedFormats", L"mp3 wav");
    ASSERT_TRUE(Manager().SetProvidersFolder(L"providers\\"));
    EXPECT_EQ(Manager().GetLastFormatKey(), L"flac");  // the first key
}

// The index is the filter item of the last format: 1 for the default mp3, and 2 once ogg is saved.
TEST_F(ProviderManagerTest, SaveFilterIndexFollowsTheLastFormat) {
    for (auto [key, id, name] :
         {std::tuple{L"mp3", kCodecMp3, L"MPEG Layer-3"}, std::tuple{L"flac", kCodecFlac, L"FLAC"},
          std::tuple{L"ogg", kCodecOggVorbis, L"Ogg Vorbis"}})
        Register(key,
                 {std::make_shared<FakeProvider>(id, std::vector<FakeProvider::Entry>{{key, name, kBoth}})});
    int32_t index = -1;
    EXPECT_EQ(Manager().GetSaveFilter(true, &index),
              L"FLAC (*.flac)|*.flac|MPEG Layer-3 (*.mp3)|*.mp3|Ogg Vorbis (*.ogg)|*.ogg||");
    EXPECT_EQ(index, 1);
    ASSERT_TRUE(Manager().SaveLastFormat(L"ogg", nullptr));
    Manager().GetSaveFilter(true, &index);
    EXPECT_EQ(index, 2);
}

TEST_F(ProviderManagerTest, TagFieldAndChannelNames) {
    std::wstring name = L"unchanged";
    EXPECT_FALSE(Manager().GetTagFieldName(16, name));
    EXPECT_FALSE(Manager().GetTagFieldName(-1, name));
    EXPECT_EQ(name, L"unchanged");
    ASSERT_TRUE(Manager().GetTagFieldName(0, name));
    EXPECT_EQ(name, L"Title");
    ASSERT_TRUE(Manager().GetTagFieldName(15, name));
    EXPECT_EQ(name, L"Year");
    EXPECT_EQ(Manager().GetChannelLayoutName(1), L"Mono");
    EXPECT_EQ(Manager().GetChannelLayoutName(6), L"5.1");
    EXPECT_EQ(Manager().GetChannelLayoutName(9), L"???");
    EXPECT_EQ(Manager().GetChannelLayoutName(0), L"???");
}

// The key ends with the channel mask in hex. The default gives 0xff, and a mask of 0x13F shows as
// 0x3f, its low eight bits. A second KoProgramMgr lets the mask be set before that manager is
// first fetched.
TEST_F(ProviderManagerTest, SettingsKeyFromTheChannelMask) {
    EXPECT_EQ(SettingsKey(), L"Software\\Brenmoor\\Quillet\\providers\\0xff\\");
    KoProgramMgr other;
    KoRegisterObject<IKoProgramInfo>(other, info_, {});
    KoRegisterService<IKoProgramSettings, KoProgramSettings>(other, {});
    KoRegisterService<IKoProviderManager, KoProviderManager>(other, {});
    other.GetInitParam("KoProviderManager")->SetInt("ChannelsMask", 0x13F);
    auto m = std::static_pointer_cast<KoProviderManager>(KoInterfaceRef<IKoProviderManager>(other).Get());
    EXPECT_EQ(m->GetSettingsKey(), L"Software\\Brenmoor\\Quillet\\providers\\0x3f\\");
}

// Extensions match without regard to case, and the key's own providers are asked in order before
// FFmpeg.
TEST_F(ProviderManagerTest, OpenFileAsksTheKeysProvidersInOrder) {
    auto ffmpeg = std::make_shared<FakeProvider>(
        kCodecFfmpeg, std::vector<FakeProvider::Entry>{{L"wav", L"FFmpeg", kFormatDecode}});
    auto first = std::make_shared<FakeProvider>(
        kCodecWavExtensible, std::vector<FakeProvider::Entry>{{L"wav", L"Sound file", kBoth}});
    auto second = std::make_shared<FakeProvider>(
        kCodecWavPcm, std::vector<FakeProvider::Entry>{{L"wav", L"Sound file", kBoth}});
    first->opens = second->opens = ffmpeg->opens = true;
    // Registered first, FFmpeg is still asked last: after the format's own providers.
    Register(L"ffmpeg", {ffmpeg});
    Register(L"wavext", {first, second});

    EXPECT_EQ(Manager().OpenFile(L"/music/SONG.WAV", nullptr).size(), 1u);
    EXPECT_EQ(first->asked.size(), 1u);
    EXPECT_TRUE(second->asked.empty());  // the first non-empty list ends the walk
    EXPECT_TRUE(ffmpeg->asked.empty());

    first->opens = second->opens = false;
    // With both WAV providers declining, each is asked once more and FFmpeg opens the file.
    EXPECT_EQ(Manager().OpenFile(L"/music/song.wav", nullptr).size(), 1u);
    EXPECT_EQ(second->asked.size(), 1u);
    EXPECT_EQ(ffmpeg->asked.size(), 1u);

    EXPECT_TRUE(Manager().OpenFile(L"/music/wav", nullptr).empty());  // no dot: nobody asked
    EXPECT_EQ(first->asked.size(), 2u);
    // A cue track path is served by the cue sheet's extension.
    Manager().OpenFile(MakeCueTrackPath(2, L"/music/album.wav"), nullptr);
    EXPECT_EQ(first->asked.size(), 3u);
}

// Writers for an extension are tried in order until one succeeds, and if none does the result is
// KO_E_INVALID_ARG, whatever each writer returned. A non-empty key picks the writers instead of
// the file's extension and is passed on to them.
TEST_F(ProviderManagerTest, WriteTagsTriesTheWritersInOrder) {
    auto flac = std::make_shared<FakeProvider>(
        kCodecFlac, std::vector<FakeProvider::Entry>{{L"flac", L"FLAC", kBoth | kFormatTags}});
    auto id3 = std::make_shared<FakeProvider>(
        kCodecId3, std::vector<FakeProvider::Entry>{{L"flac", L"ID3", kFormatTags}});
    Register(L"flac", {flac});
    Register(L"id3", {id3});
    auto tag = Manager().CreateTag();
    ASSERT_TRUE(tag && tag->IsEmpty());

    flac->tagResult = KO_OK;
    EXPECT_EQ(Manager().WriteTags(L"/o/a.FLAC", tag, L""), KO_OK);
    // An empty key is passed through, hence the path followed by "|" alone.
    EXPECT_EQ(flac->asked, std::vector<std::wstring>{L"/o/a.FLAC|"});
    EXPECT_TRUE(id3->asked.empty());

    flac->tagResult = KO_E_IO;
    id3->tagResult = KO_E_NOT_SUPPORTED;
    EXPECT_EQ(Manager().WriteTags(L"/o/a.flac", tag, L""), KO_E_INVALID_ARG);
    EXPECT_EQ(id3->asked.size(), 1u);
    id3->tagResult = KO_OK;
    EXPECT_EQ(Manager().WriteTags(L"/o/a.tmp", tag, L"flac"), KO_OK);
    EXPECT_EQ(id3->asked.back(), L"/o/a.tmp|flac");
    EXPECT_EQ(Manager().WriteTags(L"/o/a.ape", tag, L""), KO_E_INVALID_ARG);
}

// Stored records sit under wav\Format in the settings key, and the record's codec id picks the
// provider.
TEST_F(ProviderManagerTest, CreateEncoderUsesTheStoredChoiceOrTheDefaults) {
    auto wavPcm = std::make_shared<FakeProvider>(
        kCodecWavPcm, std::vector<FakeProvider::Entry>{{L"wav", L"Sound file", kBoth}});
    auto wavFloat = std::make_shared<FakeProvider>(
        kCodecWavFloat, std::vector<FakeProvider::Entry>{{L"wav", L"Sound file", kBoth}});
    auto koraw = std::make_shared<FakeProvider>(kCodecKoRaw,
                                                std::vector<FakeProvider::Entry>{{L"koraw", L"K", kBoth}});
    Register(L"koraw", {koraw});
    Register(L"wavext", {wavPcm, wavFloat});
    // None of the folders in this path exist yet.
    const std::wstring out = Utf8ToWide((dir_ / "new" / "deeper" / "a.wav").string());

    // Nothing stored: the first provider's defaults; the folders are made.
    auto e = Manager().CreateEncoder(out, L"");
    ASSERT_TRUE(e);
    EXPECT_EQ(std::static_pointer_cast<NullEncoder>(e)->opened, out);
    EXPECT_EQ(e->GetOutputFormat(), MakeWaveFormat(44100, 2, 16, true));
    // The first provider filed for wav made the defaults.
    EXPECT_EQ(wavPcm->lastRecord.codecId, kCodecWavPcm);

    // A stored record is found by its codec id, even under another key.
    KoRegistry store(platform::Hive::CurrentUser, SettingsKey());
    const auto mono = MakeWaveFormat(48000, 1, 24, true);
    ASSERT_TRUE(store.SetBinary(L"wav\\Format",
                                SerializeProviderFormat(KoProviderFormat{kCodecWavFloat, mono, {0}})));
    e = Manager().CreateEncoder(out, L"wav");
    ASSERT_TRUE(e);
    // The stored 48 kHz mono 24-bit format reaches the encoder unchanged.
    EXPECT_EQ(e->GetOutputFormat(), mono);
    EXPECT_EQ(wavFloat->lastRecord.codecId, kCodecWavFloat);
    ASSERT_TRUE(
        store.SetBinary(L"wav\\Format", SerializeProviderFormat(KoProviderFormat{kCodecKoRaw, mono, {0}})));
    ASSERT_TRUE(Manager().CreateEncoder(out, L"wav"));
    EXPECT_EQ(koraw->lastRecord.format, mono);

    // A record the provider refuses, or one too short to parse, gives the key's defaults.
    const auto defaults = MakeWaveFormat(44100, 2, 16, true);
    // The first record has an all-zero format, and the second, at 44 bytes, is too short to parse.
    for (const KoByteString& bytes :
         {SerializeProviderFormat(KoProviderFormat{kCodecWavFloat, WAVEFORMATEXTENSIBLE{}, {0}}),
          KoByteString(44, 1)}) {
        ASSERT_TRUE(store.SetBinary(L"wav\\Format", bytes));
        e = Manager().CreateEncoder(out, L"wav");
        ASSERT_TRUE(e);
        EXPECT_EQ(e->GetOutputFormat(), defaults);
    }

    // No provider makes defaults: no encoder.
    wavPcm->refuseDefaults = wavFloat->refuseDefaults = true;
    // With every wav provider declining defaults there is no encoder, and an extension that no
    // provider serves gives none either.
    EXPECT_FALSE(Manager().CreateEncoder(out, L"wav"));
    EXPECT_FALSE(Manager().CreateEncoder(Utf8ToWide((dir_ / "a.xyz").string()), L""));
}

// The program a provider names is looked up in the providers folder first, then on PATH.
TEST_F(ProviderManagerTest, ExternalEncoderRunsFromTheProvidersFolder) {
    auto mp3 =
        std::make_shared<FakeProvider>(kCodecMp3, std::vector<FakeProvider::Entry>{{L"mp3", L"MP3", kBoth}});
    mp3->external = true;
    Register(L"mp3", {mp3});
    const auto folder = dir_ / "encoders";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(Manager().SetProvidersFolder(Utf8ToWide(folder.string())));
    const std::wstring out = Utf8ToWide((dir_ / "out" / "song.mp3").string());

    // Missing from the folder and from PATH: no encoder.
    {
        // Neither location has the program.
        ScopedEnv path("PATH", "/nonexistent");
        EXPECT_FALSE(Manager().CreateEncoder(out, L""));
    }

    // Found on PATH when the providers folder lacks it.
    const auto elsewhere = dir_ / "bin";
    std::filesystem::create_directories(elsewhere);
    // The script writes its standard input to its second argument, which is the output path.
    testsupport::WriteAll(elsewhere / "stubenc", "#!/bin/sh\nexec cat > \"$2\"\n");
    chmod((elsewhere / "stubenc").c_str(), 0755);
    {
        // PATH holds a relative entry ahead of the folder with the script, and the script is still
        // found.
        ScopedEnv path("PATH", "relative:" + elsewhere.string() + ":/usr/bin:/bin");
        auto onPath = Manager().CreateEncoder(out, L"");
        ASSERT_TRUE(onPath);
        // The source ends at once with a zero-frame block.
        onPath->SetSource(KoSampleSource(
            [](int32_t) { return CreateSampleBufferForFormat(0, MakeWaveFormat(44100, 2, 16, true)); }));
        EXPECT_TRUE(onPath->Read(1024)->valid);
    }

    testsupport::WriteAll(folder / "stubenc", "#!/bin/sh\ncat > \"$2\"\n");
    chmod((folder / "stubenc").c_str(), 0755);
    auto e = Manager().CreateEncoder(out, L"");
    ASSERT_TRUE(e);
    // The manager wraps the external program in a KoCmdlineEncoder.
    auto bridge = std::dynamic_pointer_cast<KoCmdlineEncoder>(e);
    ASSERT_TRUE(bridge);
    e->SetSource(KoSampleSource(
        [](int32_t) { return CreateSampleBufferForFormat(0, MakeWaveFormat(44100, 2, 16, true)); }));
    auto end = e->Read(1024);
    EXPECT_TRUE(end->valid);
    // With no samples, the output file still receives 44 bytes from the encoder's stream.
    EXPECT_EQ(testsupport::ReadAll(dir_ / "out" / "song.mp3").size(), 44u);
}

// The summary joins the version text, rate, channel layout and sample kind, and appends the
// provider's settings description when it is not empty.
TEST_F(ProviderManagerTest, FormatSummary) {
    auto wav = std::make_shared<FakeProvider>(
        kCodecWavExtensible, std::vector<FakeProvider::Entry>{{L"wav", L"Sound file", kBoth}},
        L"Wave Format Extensible");
    Register(L"wavext", {wav});
    EXPECT_EQ(Manager().GetFormatSummary(), L"Wave Format Extensible, 44100 Hz, Stereo, 16 bit");

    KoRegistry store(platform::Hive::CurrentUser, SettingsKey());
    // 96000 Hz, six channels and 32-bit float show as "96000 Hz, 5.1, float".
    ASSERT_TRUE(store.SetBinary(
        L"wav\\Format", SerializeProviderFormat(KoProviderFormat{
                            kCodecWavExtensible, MakeWaveFormat(96000, 6, 32, false), {1, 0, 0, 0}})));
    wav->describe = L"extra";
    EXPECT_EQ(Manager().GetFormatSummary(), L"Wave Format Extensible, 96000 Hz, 5.1, float, extra");
}

// The factory is given the manager's settings key, the catalogue and the channel mask 0xFF.
TEST_F(ProviderManagerTest, SettingsPanelHoldsTheCatalogues) {
    BuiltInProviders();
    std::wstring seenKey;
    KoSetSettingsPanelFactories(
        [&](const std::wstring& key, const ProviderCatalogue& catalogue, uint32_t mask, IKoProviderManager&) {
            auto logic = std::make_shared<SettingsLogic>();
            logic->key = key;
            logic->formats = catalogue.size();
            EXPECT_EQ(mask, 0xFFu);
            return logic;
        },
        {});
    SettingsLogicPtr all = Manager().CreateSettingsLogic(L"");
    ASSERT_TRUE(all);
    EXPECT_EQ(all->formats, 2u);  // raw and wav; koraw is hidden
    EXPECT_EQ(all->key, SettingsKey());
    // Format keys match without regard to case: "WAV" gives the single wav entry, and mp3 has no
    // provider.
    EXPECT_EQ(Manager().CreateSettingsLogic(L"WAV")->formats, 1u);
    EXPECT_FALSE(Manager().CreateSettingsLogic(L"mp3"));
    EXPECT_EQ(Manager().CreateSettingsDialog(all, nullptr), nullptr);  // no dialog installed

    // Changing the providers folder is refused while a settings logic object is alive and accepted
    // once it is released.
    EXPECT_FALSE(Manager().SetProvidersFolder(L"elsewhere\\"));
    all.reset();
    EXPECT_TRUE(Manager().SetProvidersFolder(L"elsewhere\\"));
}

// A join that records what it was asked and converts nothing.
TEST_F(ProviderManagerTest, ChainWithConversion) {
    auto source = std::make_shared<NullDecoder>();
    source->Open(L"x");
    auto sink = std::make_shared<NullEncoder>();
    // A missing source or sink is refused.
    EXPECT_FALSE(Manager().ChainWithConversion(nullptr, sink, nullptr));
    EXPECT_FALSE(Manager().ChainWithConversion(source, nullptr, nullptr));

    ASSERT_TRUE(sink->SetOutputFormat(MakeWaveFormat(44100, 2, 16, true)));
    int64_t frames = 441000;
    // Equal formats need no join and leave the count alone.
    EXPECT_TRUE(Manager().ChainWithConversion(source, sink, &frames));
    EXPECT_EQ(frames, 441000);

    ASSERT_TRUE(sink->SetOutputFormat(MakeWaveFormat(48000, 2, 16, true)));
    // A different rate needs a join, and with none installed chaining fails.
    EXPECT_FALSE(Manager().ChainWithConversion(source, sink, &frames));  // no join installed
    KoSetConversionJoin(
        [](const std::shared_ptr<KoEffectBase>& from, const WAVEFORMATEXTENSIBLE& to, int64_t* count) {
            auto stage = std::make_shared<NullEncoder>();
            stage->SetOutputFormat(to);
            stage->SetSource(from);
            // The count scales with the rate: 441000 × 48000 / 44100 = 480000. A count of -1 means
            // unknown and is kept.
            if (count && *count != -1)
                *count = *count * to.samplesPerSec / from->GetOutputFormat().samplesPerSec;
            return stage;
        });
    EXPECT_TRUE(Manager().ChainWithConversion(source, sink, &frames));
    EXPECT_EQ(frames, 480000);
    frames = -1;
    EXPECT_TRUE(Manager().ChainWithConversion(source, sink, &frames));
    EXPECT_EQ(frames, -1);
}

}  // namespace
