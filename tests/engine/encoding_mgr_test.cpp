// Batches of real WAV files through the whole conversion: names, existing files,
// cancellation and the signals, with a real program manager and real services.
#include <fcntl.h>
#include <sys/file.h>

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/language.h"
#include "core/program_info.h"
#include "core/settings.h"
#include "core/ui_mgr.h"
#include "core/utilities.h"
#include "engine/active_effects_queue.h"
#include "engine/encoding_destination.h"
#include "engine/encoding_mgr.h"
#include "engine/encoding_out_files.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/temp_output.h"
#include "platform/window/message_box.h"
#include "playlist/item_meta.h"
#include "providers/provider_groups.h"
#include "providers/provider_manager.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ReadAll;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;
using testsupport::WriteAll;

constexpr int kRate = 44100;

// A 16-bit stereo PCM WAV file of a 440 Hz tone.
void WriteWav(const fs::path& path, double seconds) {
    const auto frames = static_cast<uint32_t>(seconds * kRate);
    const uint32_t dataBytes = frames * 4;
    std::string bytes;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto u16 = [&](uint16_t v) {
        bytes += static_cast<char>(v & 0xFF);
        bytes += static_cast<char>(v >> 8);
    };
    bytes += "RIFF";
    u32(36 + dataBytes);
    bytes += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(2);
    u32(kRate);
    u32(kRate * 4);
    u16(4);
    u16(16);
    bytes += "data";
    u32(dataBytes);
    for (uint32_t i = 0; i < frames; ++i) {
        const auto s = static_cast<int16_t>(std::lround(12000 * std::sin(2 * M_PI * 440.0 * i / kRate)));
        u16(static_cast<uint16_t>(s));
        u16(static_cast<uint16_t>(-s));
    }
    fs::create_directories(path.parent_path());
    WriteAll(path, bytes);
}

bool IsWav(const fs::path& path) {
    const std::string bytes = fs::exists(path) ? ReadAll(path) : std::string();
    return bytes.size() > 44 && bytes.compare(0, 4, "RIFF") == 0 && bytes.compare(8, 4, "WAVE") == 0;
}

// Every file below the folder, by its path relative to it.
std::vector<std::string> FilesUnder(const fs::path& folder) {
    std::vector<std::string> files;
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), folder).string());
    std::sort(files.begin(), files.end());
    return files;
}

// Shows the question about an existing file as a real message box, as the shell's
// user-interface manager does without a skin.
class BoxUiMgr : public KoUiMgrEmpty {
public:
    int ShowMessageBox(const std::wstring& text, win::UINT type, win::HWND owner,
                       const std::wstring*) override {
        texts.push_back(text);
        return win::MessageBox(owner, text, L"Quillet", type);
    }
    std::vector<std::wstring> texts;
};

// What a batch emitted, in order, with the thread of each signal.
struct Recorder {
    struct Event {
        std::string name;
        bool onUiThread;
        float a = 0, b = 0;
        bool crashStack = false;  // the thread could report a stack overflow
    };

    void Add(const std::string& name, float a = 0, float b = 0) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back({name, std::this_thread::get_id() == ui, a, b, testsupport::HasSignalStack()});
    }
    std::vector<std::string> Names(bool withWorkerSignals) {
        std::vector<std::string> names;
        for (const auto& e : events)
            if (withWorkerSignals || (e.name != "Progress" && e.name != "Times")) names.push_back(e.name);
        return names;
    }
    int Count(const std::string& name) {
        return static_cast<int>(
            std::count_if(events.begin(), events.end(), [&](const Event& e) { return e.name == name; }));
    }
    bool LogHas(const std::wstring& line) { return std::find(log.begin(), log.end(), line) != log.end(); }

    std::mutex mutex;
    std::thread::id ui = std::this_thread::get_id();
    std::vector<Event> events;
    std::vector<std::wstring> log;  // log lines, then each track's outcome, as the log window shows them
    std::vector<KoTrackFinishedParam> finished;
    std::vector<uint32_t> startedIds;
    std::vector<boost::signals2::scoped_connection> connections;
};

// What the test source meets one second in; kEmpty: a source without a sample.
enum class Damage { kNone, kSkipped, kFatal, kEmpty, kCut };

// What a source states of its length: nothing, its exact length, or one close to it (a lossy
// stream's duration in its container).
enum class Stated { kNone, kExact, kClose };

// A source that cannot tell its length: two seconds of silence at 44.1 kHz, with
// damage one second in when the provider's `damage` says so (or its file cut short there).
class UnknownLengthDecoder : public KoDecoderBase {
public:
    explicit UnknownLengthDecoder(Damage damage = Damage::kNone, Stated stated = Stated::kNone)
        : left_(damage == Damage::kEmpty ? 0 : 2 * kRate), damage_(damage), stated_(stated) {}
    KoResult Open(const std::wstring&) override {
        SetDecoderFormat(MakeWaveFormat(kRate, 2, 16, true));
        if (stated_ == Stated::kExact) SetTotalFrames(left_);
        return KO_OK;
    }
    int64_t GetStatedFrames() override {
        return stated_ == Stated::kClose ? 2 * kRate + 1000 : GetTotalFrames();
    }
    KoSoundDataPtr Read(int32_t frames) override {
        KoSoundDataPtr block = KoDecoderBase::Read(frames);
        if (!block->valid) return block;
        if (left_ <= kRate && damage_ == Damage::kCut) return EndCut(block, kRate, 2 * kRate);
        if (left_ <= kRate && (damage_ == Damage::kSkipped || damage_ == Damage::kFatal)) {
            if (damage_ == Damage::kFatal)
                return FailBlock(block, L"frame header lost at " + TimeText(kRate));
            NoteSkipped(L"a bad frame at " + TimeText(kRate));
            damage_ = Damage::kNone;
        }
        block->frameCount = static_cast<int32_t>(std::min<int64_t>(frames, left_));
        left_ -= block->frameCount;
        return block;
    }
    KoResult SeekSample(int64_t) override { return KO_E_NOT_SUPPORTED; }
    int32_t GetCompressionKind() override { return kCompressionLossy; }
    std::wstring GetShortName() override { return L"TEST"; }

private:
    int64_t left_;
    Damage damage_;
    Stated stated_;
};

// Claims ".mp3" files and opens them as such sources.
class UnknownLengthProvider : public KoProviderBase {
public:
    UnknownLengthProvider() { AddFormat(L"mp3", L"Unknown length", kFormatDecode); }
    CodecId GetCodecId() override { return 0xBEEF7E57; }
    KoDecoderList OpenFile(const std::wstring& path, const CoverArtOptions*) override {
        ++opened;
        auto decoder = std::make_shared<UnknownLengthDecoder>(damage, stated);
        decoder->Open(path);
        return {decoder};
    }
    static inline std::atomic<int> opened{0};
    static inline Damage damage = Damage::kNone;
    static inline Stated stated = Stated::kNone;  // the decoder states its length after all
};

// Writes tags into WAV files as a rewriting tag writer does: a new file renamed over the old.
// Then a neighbour holds the new file's lock for a moment, as another batch's sweep of the folder
// does while it looks at the file; the writer returns once the neighbour has the lock.
class NeighbourHeldTagWriter : public KoProviderBase {
public:
    NeighbourHeldTagWriter() { AddFormat(L"wav", L"Tags with a neighbour", kFormatTags); }
    CodecId GetCodecId() override { return 0xBEEF7E58; }
    KoResult WriteTags(const std::wstring& path, const IKoTagPtr&, const std::wstring&) override {
        const std::string file = WideToUtf8(path);
        if (!platform::RewriteFileRange(file, "", 0, fs::file_size(file), "")) return KO_E_IO;
        auto holding = std::make_shared<platform::Event>(true, false);
        neighbour = std::thread([file, holding] {
            platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
            if (fd.Valid() && ::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) ++held;
            holding->Set();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        });
        holding->Wait(10000);
        return KO_OK;
    }
    static inline std::atomic<int> held{0};
    static inline std::thread neighbour;
};

class Batch : public ::testing::Test {
protected:
    Batch() {
        KoRegisterObject<IKoProgramInfo>(*mgr_, info_, {});
        KoRegisterService<IKoProgramSettings, KoProgramSettings>(*mgr_, {"KoProgramInfo"});
        KoRegisterService<IKoMultiLanguage, KoMultiLanguage>(*mgr_, {"KoProgramSettings", "KoProgramInfo"});
        mgr_->GetInitParam("KoMultiLanguage")->SetInt("nodlls", 1);
        KoRegisterService<IKoPlaylistItemMeta, KoPlaylistItemMeta>(*mgr_, {"KoMultiLanguage"});
        KoRegisterService<IKoEncodingDestination, EncodingDestination>(*mgr_, {"KoProgramSettings"});
        KoRegisterService<IKoEncodingOutFiles, EncodingOutFiles>(
            *mgr_, {"KoMultiLanguage", "KoProgramSettings", "KoPlaylistItemMeta"});
        KoRegisterService<IKoProviderManager, KoProviderManager>(*mgr_,
                                                                 {"KoProgramSettings", "KoMultiLanguage"});
        KoRegisterService<IKoActiveEffectsQueue, ActiveEffectsQueue>(*mgr_, {"KoProgramSettings"});
        KoRegisterObject<IKoUiMgr>(*mgr_, ui_, {});
        KoRegisterService<IKoEncodingMgr, EncodingMgr>(
            *mgr_, {"KoEncodingDestination", "KoEncodingOutFiles", "KoProviderManager", "KoUiMgr",
                    "KoMultiLanguage", "KoActiveEffectsQueue"});
        mgr_->GetInitParam("KoEncodingMgr")->SetInt("GetSamplesCount", 1);

        Destination()->SetType(kDestinationSpecificFolder);
        Destination()->SetFolder(Wide(out_));
        Providers()->SaveLastFormat(L"wav", nullptr);
        fs::create_directories(out_.parent_path());  // a batch makes only the last level
    }
    ~Batch() override { win::SetMessageBoxHook({}); }

    static std::wstring Wide(const fs::path& p) { return Utf8ToWide(p.string()); }
    std::shared_ptr<IKoEncodingDestination> Destination() {
        return KoInterfaceRef<IKoEncodingDestination>(*mgr_).Get();
    }
    std::shared_ptr<IKoEncodingOutFiles> OutFiles() {
        return KoInterfaceRef<IKoEncodingOutFiles>(*mgr_).Get();
    }
    std::shared_ptr<IKoProviderManager> Providers() {
        return KoInterfaceRef<IKoProviderManager>(*mgr_).Get();
    }
    std::shared_ptr<IKoEncodingMgr> Encoder() { return KoInterfaceRef<IKoEncodingMgr>(*mgr_).Get(); }

    // A file item as the playlist makes it, with the given tags.
    static PlaylistItemPtr Item(const fs::path& source, double seconds, const std::wstring& title = {},
                                const std::wstring& track = {}) {
        auto item = std::make_shared<PlaylistItem>(kItemTypeFile);
        item->SetFileName(Wide(source));
        if (seconds >= 0) item->SetLength(seconds);
        if (!title.empty()) item->meta[MetaType::Title] = title;
        if (!track.empty()) item->meta[MetaType::TrackNumber] = track;
        return item;
    }

    // Converts the items (ids 101, 102, ...) while recording everything; a batch that
    // has not ended after 60 s is cancelled and fails the test.
    void Run(const std::vector<PlaylistItemPtr>& items, Recorder& rec,
             const std::function<void(float, float)>& onProgress = {}) {
        auto encoder = Encoder();
        rec.connections.emplace_back(encoder->ConnectStarted([&] { rec.Add("Started"); }));
        rec.connections.emplace_back(
            encoder->ConnectProgress([&, onProgress](const float& done, const float& total) {
                rec.Add("Progress", done, total);
                if (onProgress) onProgress(done, total);
            }));
        rec.connections.emplace_back(
            encoder->ConnectTimes([&](const float& e, const float& r) { rec.Add("Times", e, r); }));
        rec.connections.emplace_back(
            encoder->ConnectTrackStarted([&](const PlaylistItemPtr&, const uint32_t& id) {
                rec.Add("TrackStarted");
                rec.startedIds.push_back(id);
            }));
        rec.connections.emplace_back(encoder->ConnectLog([&](const std::wstring& line) {
            rec.Add("LogLine");
            rec.log.push_back(line);
        }));
        rec.connections.emplace_back(encoder->ConnectTrackFinished([&](KoTrackFinishedParam* const& result) {
            rec.Add("TrackFinished");
            rec.finished.push_back(*result);
            rec.log.push_back(result->ok ? L"Finished successfully" : result->message);
        }));
        IKoEncodingMgr* service = encoder.get();
        rec.connections.emplace_back(encoder->ConnectFinished([&rec, service](const bool& cancelled) {
            rec.Add("Finished", cancelled ? 1.0f : 0.0f);
            EXPECT_FALSE(service->IsRunning());
        }));

        KoEncodeItemList list;
        for (size_t i = 0; i < items.size(); ++i) list.emplace_back(static_cast<uint32_t>(101 + i), items[i]);
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            ADD_FAILURE() << "the batch did not end in time";
            cancel_.Set();
            if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        });
        watchdog.start(60000);
        encoder->EncodeList(list, &cancel_, nullptr);
        EXPECT_FALSE(encoder->IsRunning());
    }

    // Answers every message box with the button of that id.
    void Answer(int button) {
        win::SetMessageBoxHook([button](QMessageBox& box) {
            for (QAbstractButton* b : box.buttons())
                if (win::MessageBoxButtonId(b) == button) b->click();
        });
    }

    ScratchDir dir_;
    ScopedEnv home_{"HOME", dir_.str()};
    ScopedEnv config_{"XDG_CONFIG_HOME", (dir_ / "config").string()};
    ScopedEnv data_{"XDG_DATA_HOME", (dir_ / "data").string()};
    const fs::path src_ = dir_ / "src";
    const fs::path out_ = dir_ / "a" / "b" / "out";
    platform::Event cancel_{true, false};
    std::shared_ptr<IKoProgramInfo> info_ =
        create_shared_on_static<IKoProgramInfo>(KoProgramInfo::Instance());
    std::shared_ptr<BoxUiMgr> ui_ = std::make_shared<BoxUiMgr>();
    std::unique_ptr<KoProgramMgr> mgr_ = std::make_unique<KoProgramMgr>();
};

TEST_F(Batch, OutputNamesComeFromTheTemplateAndStayInsideTheDestination) {
    fs::create_directories(out_);
    WriteWav(src_ / "a.wav", 0.3);
    WriteWav(src_ / "song.flac", 0.1);  // no provider reads FLAC here: only its name matters
    Recorder rec;
    Run({Item(src_ / "a.wav", 0.3, L"Song", L"5"), Item(src_ / "song.flac", 0.1),
         Item(src_ / "a.wav", 0.3, L"Live/Unplugged: Take 2?"), Item(src_ / "a.wav", 0.3, L"../../evil"),
         Item(src_ / "a.wav", 0.3, L"..\\..\\evil"),
         // A title that leaves no name takes the source's name, not a hidden ".wav".
         Item(src_ / "a.wav", 0.3, L"..")},
        rec);

    EXPECT_EQ(FilesUnder(out_), (std::vector<std::string>{"....evil.wav", "5. Song.wav",
                                                          "LiveUnplugged Take 2.wav", "a.wav", "evil.wav"}));
    EXPECT_EQ(FilesUnder(dir_ / "a"),
              (std::vector<std::string>{"b/out/....evil.wav", "b/out/5. Song.wav",
                                        "b/out/LiveUnplugged Take 2.wav", "b/out/a.wav", "b/out/evil.wav"}));
    EXPECT_TRUE(rec.LogHas(L"Output file: " + Wide(out_ / "song.flac.wav")));
    ASSERT_EQ(rec.finished.size(), 6u);
    EXPECT_EQ(rec.finished[1].message, L"Error opening source file");
    EXPECT_TRUE(rec.finished[0].ok);
    EXPECT_EQ(rec.finished[0].outputPath, Wide(out_ / "5. Song.wav"));

    // 16-bit stereo WAV to the same format passes every sample through unchanged.
    const std::string in = ReadAll(src_ / "a.wav");
    const std::string converted = ReadAll(out_ / "5. Song.wav");
    ASSERT_TRUE(IsWav(out_ / "5. Song.wav"));
    const size_t pcm = in.size() - 44;
    ASSERT_GE(converted.size(), pcm);
    EXPECT_EQ(converted.substr(converted.size() - pcm), in.substr(44));
}

TEST_F(Batch, PresetMakesArtistAndAlbumFolders) {
    WriteWav(src_ / "a.wav", 0.2);
    std::list<std::wstring> presets;
    OutFiles()->GetPresetPatterns(presets);
    OutFiles()->SetPattern(presets.front());
    auto item = Item(src_ / "a.wav", 0.2, L"T", L"1");
    item->meta[MetaType::TrackArtist] = L"Artist";
    item->meta[MetaType::Album] = L"Album";
    Recorder rec;
    Run({item}, rec);  // the destination folder itself does not exist yet either
    EXPECT_EQ(FilesUnder(out_), (std::vector<std::string>{"Artist/Album/1. T.wav"}));
    EXPECT_TRUE(IsWav(out_ / "Artist" / "Album" / "1. T.wav"));
}

TEST_F(Batch, ConvertsToTheChosenOutputRate) {
    auto record = std::make_shared<KoProviderFormat>();
    record->format = MakeWaveFormat(48000, 2, 16, true);
    auto wav = Providers()->FindEncoderProvider(L"wav");
    ASSERT_TRUE(wav);
    ASSERT_EQ(wav->MakeDefaultSettings(record), KO_OK);
    ASSERT_TRUE(Providers()->SaveLastFormat(L"wav", &record));
    WriteWav(src_ / "a.wav", 1.0);
    Recorder rec;
    Run({Item(src_ / "a.wav", 1.0, L"A")}, rec);
    ASSERT_EQ(rec.finished.size(), 1u);
    ASSERT_TRUE(rec.finished[0].ok) << rec.finished[0].message;

    // The header says 48 kHz and the data holds one second of it.
    const std::string bytes = ReadAll(out_ / "A.wav");
    ASSERT_TRUE(IsWav(out_ / "A.wav"));
    const size_t fmt = bytes.find("fmt ");
    const size_t data = bytes.find("data");
    ASSERT_NE(fmt, std::string::npos);
    ASSERT_NE(data, std::string::npos);
    uint32_t rate = 0, dataBytes = 0;
    std::memcpy(&rate, bytes.data() + fmt + 12, 4);
    std::memcpy(&dataBytes, bytes.data() + data + 4, 4);
    EXPECT_EQ(rate, 48000u);
    EXPECT_NEAR(dataBytes / 4.0, 48000.0, 2.0);
    // The progress ends at the item's length, whatever the rates.
    const auto& last = *std::find_if(rec.events.rbegin(), rec.events.rend(),
                                     [](const Recorder::Event& e) { return e.name == "Progress"; });
    EXPECT_FLOAT_EQ(last.a, 1.0f);
    EXPECT_FLOAT_EQ(last.b, 1.0f);
}

TEST_F(Batch, TagsThatCannotBeWrittenKeepTheOutputWithAWarning) {
    // Tags from the item; WAV output has no tag writer here.
    mgr_->GetInitParam("KoEncodingMgr")->SetInt("TagsFromMeta", 1);
    WriteWav(src_ / "a.wav", 0.2);
    auto untagged = std::make_shared<PlaylistItem>(kItemTypeFile);
    untagged->meta[MetaType::SourcePath] = Wide(src_ / "a.wav");
    untagged->meta[MetaType::FileName] = L"plain";
    Recorder rec;
    Run({Item(src_ / "a.wav", 0.2, L"Tagged"), untagged}, rec);
    ASSERT_EQ(rec.finished.size(), 2u);
    EXPECT_TRUE(rec.finished[0].ok);
    EXPECT_TRUE(rec.finished[1].ok);
    EXPECT_TRUE(IsWav(out_ / "Tagged.wav"));
    EXPECT_TRUE(IsWav(out_ / "plain.wav"));
    EXPECT_EQ(std::count(rec.log.begin(), rec.log.end(), L"Warning: can't save tags to output file"), 1);
    EXPECT_EQ(rec.log[1], L"Warning: can't save tags to output file");  // after the first track's output line
}

// A tag writer put a new file in the temporary output's place; while the track takes that file's
// lock, a neighbour holds it for a moment: the track waits for it and finishes.
TEST_F(Batch, ANeighboursBriefHoldOfTheRewrittenOutputFailsNoTrack) {
    ResetProviderKeys();
    KoRegisterProviderKey(L"mp3", [](KoProviderList& list, IKoQueryInterface&) {
        list.push_back(std::make_shared<NeighbourHeldTagWriter>());
    });
    NeighbourHeldTagWriter::held = 0;
    mgr_->GetInitParam("KoEncodingMgr")->SetInt("TagsFromMeta", 1);
    WriteWav(src_ / "a.wav", 0.2);
    Recorder rec;
    Run({Item(src_ / "a.wav", 0.2, L"Tagged")}, rec);
    ResetProviderKeys();
    if (NeighbourHeldTagWriter::neighbour.joinable()) NeighbourHeldTagWriter::neighbour.join();
    ASSERT_EQ(rec.finished.size(), 1u);
    EXPECT_TRUE(rec.finished[0].ok) << WideToUtf8(rec.finished[0].message);
    EXPECT_EQ(NeighbourHeldTagWriter::held.load(), 1);
    EXPECT_FALSE(rec.LogHas(L"Warning: can't save tags to output file"));
    EXPECT_TRUE(IsWav(out_ / "Tagged.wav"));
    EXPECT_EQ(FilesUnder(out_), std::vector<std::string>{"Tagged.wav"});
}

// A source is opened once more and counted first only when its decoder states no length at
// all, exact or close, and "GetSamplesCount" asks for the count.
TEST_F(Batch, ASourceOfUnknownLengthIsCountedFirst) {
    const struct {
        const wchar_t* name;
        int count;
        Stated stated;
        int opens;
    } cases[] = {{L"Counted", 1, Stated::kNone, 2},
                 {L"Uncounted", 0, Stated::kNone, 1},
                 {L"Stated", 1, Stated::kExact, 1},
                 {L"Close", 1, Stated::kClose, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.name));
        const bool counted = c.opens == 2;
        ResetProviderKeys();
        KoRegisterProviderKey(L"mp3", [](KoProviderList& list, IKoQueryInterface&) {
            list.push_back(std::make_shared<UnknownLengthProvider>());
        });
        UnknownLengthProvider::opened = 0;
        UnknownLengthProvider::stated = c.stated;
        mgr_->GetInitParam("KoEncodingMgr")->SetInt("GetSamplesCount", c.count);
        fs::create_directories(src_);
        WriteAll(src_ / "stream.mp3", "x");
        Recorder rec;
        Run({Item(src_ / "stream.mp3", 2.0, c.name)}, rec);
        ResetProviderKeys();
        UnknownLengthProvider::stated = Stated::kNone;
        ASSERT_EQ(rec.finished.size(), 1u);
        EXPECT_TRUE(rec.finished.back().ok) << rec.finished.back().message;
        EXPECT_EQ(UnknownLengthProvider::opened.load(), c.opens);

        // Counting brings the progress to a quarter of the track, converting the rest.
        std::vector<float> done;
        for (const auto& e : rec.events)
            if (e.name == "Progress" && !e.onUiThread) done.push_back(e.a);
        ASSERT_GE(done.size(), 4u);
        EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
        EXPECT_FLOAT_EQ(done.back(), 2.0f);
        // The first notification comes after 10240 frames, counted at a quarter of their weight.
        EXPECT_NEAR(done.front(), (counted ? 0.25 : 1.0) * 10240 / kRate, 1e-4);
        if (counted) {
            EXPECT_LE(*std::upper_bound(done.begin(), done.end(), 0.5f - 1e-4f),
                      0.5f + 0.75f * 10240 / kRate);
        }
    }
}

// Damage the decoder got past converts the track and says so in the log; damage it
// could not get past fails the track with the decoder's account and leaves no file,
// whether it is met while counting the frames or while converting. A source cut short
// converts what it holds, and the log says where it ends. A source that gives no sample at
// all fails too, unless it states that it holds none: its output is empty.
TEST_F(Batch, DamagedSourcesAreNeverReportedAsCleanConversions) {
    struct Case {
        Damage damage;
        int count;  // GetSamplesCount
        bool ok;
        std::wstring line;  // the log's line after the output file's: the warning, or the outcome
        Stated stated = Stated::kNone;
    };
    const Case cases[] = {
        {Damage::kSkipped, 0, true,
         L"Warning: damaged source, 1 damaged part(s) skipped; the first: a bad frame at 0:01.000"},
        {Damage::kSkipped, 1, true,
         L"Warning: damaged source, 1 damaged part(s) skipped; the first: a bad frame at 0:01.000"},
        {Damage::kFatal, 0, false, L"Source file is damaged: frame header lost at 0:01.000"},
        {Damage::kFatal, 1, false, L"Source file is damaged: frame header lost at 0:01.000"},
        {Damage::kEmpty, 0, false, L"Source file is damaged: the file holds no audio"},
        {Damage::kEmpty, 1, false, L"Source file is damaged: the file holds no audio"},
        {Damage::kEmpty, 0, true, L"", Stated::kExact},
        {Damage::kCut, 0, true,
         L"Warning: source file cut short: the file ends at 0:01.000, 0:01.000 short of its length of "
         L"0:02.000",
         Stated::kExact},
        {Damage::kCut, 1, true,
         L"Warning: source file cut short: the file ends at 0:01.000, 0:01.000 short of its length of "
         L"0:02.000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.damage)) + " counted " + std::to_string(c.count));
        ResetProviderKeys();
        KoRegisterProviderKey(L"mp3", [](KoProviderList& list, IKoQueryInterface&) {
            list.push_back(std::make_shared<UnknownLengthProvider>());
        });
        UnknownLengthProvider::damage = c.damage;
        UnknownLengthProvider::stated = c.stated;
        mgr_->GetInitParam("KoEncodingMgr")->SetInt("GetSamplesCount", c.count);
        fs::create_directories(src_);
        WriteAll(src_ / "stream.mp3", "x");
        fs::remove_all(out_);
        Recorder rec;
        Run({Item(src_ / "stream.mp3", 2.0, L"Damaged")}, rec);
        ResetProviderKeys();
        UnknownLengthProvider::damage = Damage::kNone;
        UnknownLengthProvider::stated = Stated::kNone;
        ASSERT_EQ(rec.finished.size(), 1u);
        EXPECT_EQ(rec.finished.back().ok, c.ok) << rec.finished.back().message;
        ASSERT_EQ(rec.log.size(), c.ok && !c.line.empty() ? 3u : 2u) << testing::PrintToString(rec.log);
        if (!c.line.empty()) {
            EXPECT_EQ(rec.log[1], c.line);
        }
        // The warning the worker wrote goes out on the calling thread, before the track's end.
        for (const Recorder::Event& e : rec.events)
            if (e.name == "LogLine") {
                EXPECT_TRUE(e.onUiThread);
            }
        EXPECT_EQ(FilesUnder(out_),
                  c.ok ? std::vector<std::string>{"Damaged.wav"} : std::vector<std::string>{});
    }
}

struct ExistCase {
    const char* name;
    DestinationIfExist policy;
    int answer;                        // the button pressed in the question box (0: no box)
    std::vector<std::string> present;  // files in the destination before the batch
    std::vector<std::string> wavs;     // converted files in the destination afterwards
    std::wstring message;              // the first track's outcome ("" when it converted)
    std::wstring logLine;              // a line that must be in the log ("" for none)
    bool batchGoesOn;
};

const ExistCase kExistCases[] = {
    {"Overwrite", kIfExistOverwrite, 0, {"Song.wav"}, {"Song.wav", "Other.wav"}, L"", L"", true},
    {"Skip", kIfExistSkip, 0, {"Song.wav"}, {"Other.wav"}, L"Output file already exist, skipped", L"", true},
    {"AskYes", kIfExistAsk, win::IDYES, {"Song.wav"}, {"Song.wav", "Other.wav"}, L"", L"", true},
    {"AskNo",
     kIfExistAsk,
     win::IDNO,
     {"Song.wav"},
     {"Other.wav"},
     L"Output file already exist, skipped by user permission",
     L"",
     true},
    {"AskCancel", kIfExistAsk, win::IDCANCEL, {"Song.wav"}, {}, L"Canceled by user", L"", false},
    {"AddNumber",
     kIfExistAddNumber,
     0,
     {"Song.wav"},
     {"Song (1).wav", "Other.wav"},
     L"",
     L"Output file already exist, name changed to Song (1).wav",
     true},
    {"AddNextFreeNumber",
     kIfExistAddNumber,
     0,
     {"Song.wav", "Song (1).wav"},
     {"Song (2).wav", "Other.wav"},
     L"",
     L"Output file already exist, name changed to Song (2).wav",
     true},
};

class ExistingFiles : public Batch, public ::testing::WithParamInterface<ExistCase> {};

TEST_P(ExistingFiles, FollowThePolicy) {
    const ExistCase& c = GetParam();
    WriteWav(src_ / "song.wav", 0.2);
    WriteWav(src_ / "other.wav", 0.2);
    for (const auto& name : c.present) {
        fs::create_directories(out_);
        WriteAll(out_ / name, "old");
    }
    Destination()->SetIfExist(c.policy);
    if (c.answer) Answer(c.answer);

    Recorder rec;
    Run({Item(src_ / "song.wav", 0.2, L"Song"), Item(src_ / "other.wav", 0.2, L"Other")}, rec);

    for (const auto& name : c.present) {
        const bool replaced = std::find(c.wavs.begin(), c.wavs.end(), name) != c.wavs.end();
        EXPECT_EQ(ReadAll(out_ / name) == "old", !replaced) << name;
    }
    for (const auto& name : c.wavs) EXPECT_TRUE(IsWav(out_ / name)) << name;
    ASSERT_FALSE(rec.finished.empty());
    EXPECT_EQ(rec.finished[0].message, c.message);
    EXPECT_EQ(rec.finished[0].ok, c.message.empty());
    if (!c.logLine.empty()) {
        EXPECT_TRUE(rec.LogHas(c.logLine));
    }
    EXPECT_EQ(rec.finished.size(), c.batchGoesOn ? 2u : 1u);
    EXPECT_EQ(rec.Count("TrackStarted"), c.batchGoesOn ? 2 : 1);
    EXPECT_EQ(rec.events.back().a, c.batchGoesOn ? 0.0f : 1.0f);  // Finished(cancelled)
    EXPECT_EQ(cancel_.Wait(0), !c.batchGoesOn);
    if (c.policy == kIfExistAsk) {
        ASSERT_EQ(ui_->texts.size(), 1u);
        EXPECT_EQ(ui_->texts[0],
                  L"Destination file already exist:\n\n" + Wide(out_ / "Song.wav") + L"\n\nOverwrite it?");
    } else {
        EXPECT_TRUE(ui_->texts.empty());
    }
    for (const auto& name : FilesUnder(out_)) EXPECT_EQ(name.find("quillet-part"), std::string::npos) << name;
}

INSTANTIATE_TEST_SUITE_P(Policies, ExistingFiles, ::testing::ValuesIn(kExistCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Tracks of one batch that come to the same output name (two albums' "01 Intro"): a name the
// batch wrote itself is never replaced, whatever the policy; the track takes the first numbered
// name the batch has not written and says so in the log. The policy goes on to decide about a
// file that was there before the batch, so that the same batch run again with "overwrite"
// replaces its own earlier outputs rather than adding more.
struct SameNameCase {
    const char* name;
    DestinationIfExist policy;
    int answer;                                      // the button pressed in the question box (0: none)
    std::vector<std::string> present;                // files in the destination before the batch
    std::vector<std::pair<std::string, int>> after;  // each file afterwards: the track it holds (-1: old)
    std::vector<std::wstring> messages;              // each track's outcome ("" when it converted)
    std::vector<std::string> renamed;                // the numbered names the log tells
    std::vector<std::string> asked;                  // the files the question names
};

const std::vector<std::pair<std::string, int>> kThreeOutputs = {
    {"Song (1).wav", 1}, {"Song (2).wav", 2}, {"Song.wav", 0}};
const std::wstring kSkipped = L"Output file already exist, skipped";

const SameNameCase kSameNameCases[] = {
    {"Overwrite",
     kIfExistOverwrite,
     0,
     {},
     kThreeOutputs,
     {L"", L"", L""},
     {"Song (1).wav", "Song (2).wav"},
     {}},
    {"OverwriteAgain",
     kIfExistOverwrite,
     0,
     {"Song.wav", "Song (1).wav"},
     kThreeOutputs,
     {L"", L"", L""},
     {"Song (1).wav", "Song (2).wav"},
     {}},
    {"Skip", kIfExistSkip, 0, {}, kThreeOutputs, {L"", L"", L""}, {"Song (1).wav", "Song (2).wav"}, {}},
    {"SkipKeepsAFileFromBefore",
     kIfExistSkip,
     0,
     {"Song (1).wav"},
     {{"Song (1).wav", -1}, {"Song.wav", 0}},
     {L"", kSkipped, kSkipped},
     {"Song (1).wav", "Song (1).wav"},
     {}},
    {"Ask", kIfExistAsk, 0, {}, kThreeOutputs, {L"", L"", L""}, {"Song (1).wav", "Song (2).wav"}, {}},
    {"AskAboutAFileFromBefore",
     kIfExistAsk,
     win::IDYES,
     {"Song (1).wav"},
     kThreeOutputs,
     {L"", L"", L""},
     {"Song (1).wav", "Song (2).wav"},
     {"Song (1).wav"}},
    {"AddNumber",
     kIfExistAddNumber,
     0,
     {},
     kThreeOutputs,
     {L"", L"", L""},
     {"Song (1).wav", "Song (2).wav"},
     {}},
    {"AddNumberPastAFileFromBefore",
     kIfExistAddNumber,
     0,
     {"Song (1).wav"},
     {{"Song (1).wav", -1}, {"Song (2).wav", 1}, {"Song (3).wav", 2}, {"Song.wav", 0}},
     {L"", L"", L""},
     {"Song (2).wav", "Song (3).wav"},
     {}},
};

void PrintTo(const SameNameCase& c, std::ostream* os) {
    *os << c.name;
}

class SameNames : public Batch, public ::testing::WithParamInterface<SameNameCase> {};

TEST_P(SameNames, NeverReplaceWhatTheBatchWroteItself) {
    const SameNameCase& c = GetParam();
    // Three sources of different lengths, so that each output shows which track it holds.
    const std::vector<fs::path> sources = {src_ / "one.wav", src_ / "two.wav", src_ / "three.wav"};
    for (size_t i = 0; i < sources.size(); ++i) WriteWav(sources[i], 0.1 * double(i + 1));
    fs::create_directories(out_);
    for (const auto& name : c.present) WriteAll(out_ / name, "old");
    Destination()->SetIfExist(c.policy);
    if (c.answer) Answer(c.answer);

    Recorder rec;
    Run({Item(sources[0], 0.1, L"Song"), Item(sources[1], 0.2, L"Song"), Item(sources[2], 0.3, L"Song")},
        rec);

    std::vector<std::string> names;
    for (const auto& [name, track] : c.after) {
        names.push_back(name);
        const std::string bytes = ReadAll(out_ / name);
        if (track < 0) {
            EXPECT_EQ(bytes, "old") << name;
            continue;
        }
        // 16-bit stereo WAV to the same format: the output ends with the source's samples.
        const std::string pcm = ReadAll(sources[size_t(track)]).substr(44);
        ASSERT_TRUE(IsWav(out_ / name)) << name;
        EXPECT_TRUE(bytes.size() >= pcm.size() && bytes.size() - pcm.size() < 200 &&
                    bytes.compare(bytes.size() - pcm.size(), pcm.size(), pcm) == 0)
            << name << " should hold track " << track;
    }
    EXPECT_EQ(FilesUnder(out_), names);
    ASSERT_EQ(rec.finished.size(), c.messages.size());
    for (size_t i = 0; i < c.messages.size(); ++i) {
        EXPECT_EQ(rec.finished[i].message, c.messages[i]) << i;
        EXPECT_EQ(rec.finished[i].ok, c.messages[i].empty()) << i;
    }
    const std::wstring renaming = L"Output file was written earlier in this encoding, name changed to ";
    std::vector<std::wstring> renamed;
    for (const std::wstring& line : rec.log)
        if (line.rfind(renaming, 0) == 0) renamed.push_back(line);
    std::vector<std::wstring> expected;
    for (const auto& name : c.renamed) expected.push_back(renaming + Utf8ToWide(name));
    EXPECT_EQ(renamed, expected);
    std::vector<std::wstring> asked;
    for (const auto& name : c.asked)
        asked.push_back(L"Destination file already exist:\n\n" + Wide(out_ / name) + L"\n\nOverwrite it?");
    EXPECT_EQ(ui_->texts, asked);
}

INSTANTIATE_TEST_SUITE_P(Policies, SameNames, ::testing::ValuesIn(kSameNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What a batch wrote is its own only: the next batch in the same program overwrites it as any file
// from before. A name compares as the file system compares names: a folder reached through a link
// holds the same files.
TEST_F(Batch, TheNamesWrittenAreEachBatchsOwnAndCompareAsTheFileSystemDoes) {
    WriteWav(src_ / "one.wav", 0.1);
    WriteWav(src_ / "two.wav", 0.2);
    fs::create_directory_symlink(src_, dir_ / "alias");
    Destination()->SetType(kDestinationSourceFolder);
    Destination()->SetIfExist(kIfExistOverwrite);
    const std::vector<PlaylistItemPtr> items = {Item(src_ / "one.wav", 0.1, L"Song"),
                                                Item(dir_ / "alias" / "two.wav", 0.2, L"Song")};
    for (int batch = 1; batch <= 2; ++batch) {
        SCOPED_TRACE(batch);
        Recorder rec;
        Run(items, rec);
        ASSERT_EQ(rec.finished.size(), 2u);
        EXPECT_TRUE(rec.finished[0].ok && rec.finished[1].ok);
        EXPECT_EQ(rec.finished[1].outputPath, Wide(dir_ / "alias" / "Song (1).wav"));
        EXPECT_TRUE(
            rec.LogHas(L"Output file was written earlier in this encoding, name changed to Song (1).wav"));
        EXPECT_EQ(FilesUnder(src_),
                  (std::vector<std::string>{"Song (1).wav", "Song.wav", "one.wav", "two.wav"}));
    }
}

// Files that another writer puts at the output's name while the track converts: the finished
// output replaces one only under the overwriting policy (or when the question, asked now, is
// answered Yes); otherwise the policy is applied again at the final move.
struct AppearCase {
    const char* name;
    DestinationIfExist policy;
    int answer;                       // the button pressed in the question box (0: no box)
    std::vector<std::string> appear;  // files made in the destination during the conversion
    std::string output;               // where the output is afterwards ("" for nowhere)
    std::wstring message;             // the track's outcome ("" when it converted)
    std::wstring logLine;             // a line that must be in the log ("" for none)
};

const AppearCase kAppearCases[] = {
    {"Skip", kIfExistSkip, 0, {"Song.wav"}, "", L"Output file already exist, skipped", L""},
    {"AddNumber",
     kIfExistAddNumber,
     0,
     {"Song.wav"},
     "Song (1).wav",
     L"",
     L"Output file already exist, name changed to Song (1).wav"},
    {"AddNextFreeNumber",
     kIfExistAddNumber,
     0,
     {"Song.wav", "Song (1).wav"},
     "Song (2).wav",
     L"",
     L"Output file already exist, name changed to Song (2).wav"},
    {"AskNo",
     kIfExistAsk,
     win::IDNO,
     {"Song.wav"},
     "",
     L"Output file already exist, skipped by user permission",
     L""},
    {"AskYes", kIfExistAsk, win::IDYES, {"Song.wav"}, "Song.wav", L"", L""},
    {"Overwrite", kIfExistOverwrite, 0, {"Song.wav"}, "Song.wav", L"", L""},
};

class FilesAppearingMeanwhile : public Batch, public ::testing::WithParamInterface<AppearCase> {};

TEST_P(FilesAppearingMeanwhile, AreKeptUnlessThePolicyReplacesThem) {
    const AppearCase& c = GetParam();
    WriteWav(src_ / "song.wav", 2);
    fs::create_directories(out_);
    Destination()->SetIfExist(c.policy);
    if (c.answer) Answer(c.answer);
    bool made = false;
    Recorder rec;
    Run({Item(src_ / "song.wav", 2, L"Song")}, rec, [&](float done, float) {
        if (made || done < 0.5f) return;
        made = true;
        for (const auto& name : c.appear) WriteAll(out_ / name, "user's");
    });

    ASSERT_TRUE(made);
    ASSERT_EQ(rec.finished.size(), 1u);
    EXPECT_EQ(rec.finished[0].message, c.message);
    EXPECT_EQ(rec.finished[0].ok, c.message.empty());
    std::vector<std::string> expected = c.appear;
    if (!c.output.empty()) {
        EXPECT_TRUE(IsWav(out_ / c.output)) << c.output;
        EXPECT_EQ(rec.finished[0].outputPath, Wide(out_ / c.output));
        if (std::find(expected.begin(), expected.end(), c.output) == expected.end())
            expected.push_back(c.output);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FilesUnder(out_), expected);
    for (const auto& name : c.appear)
        if (name != c.output) {
            EXPECT_EQ(ReadAll(out_ / name), "user's") << name;
        }
    if (!c.logLine.empty()) {
        EXPECT_TRUE(rec.LogHas(c.logLine));
    }
    // The question names the file that appeared, once the output is finished.
    if (c.answer) {
        EXPECT_EQ(ui_->texts, std::vector<std::wstring>{L"Destination file already exist:\n\n" +
                                                        Wide(out_ / "Song.wav") + L"\n\nOverwrite it?"});
    } else {
        EXPECT_TRUE(ui_->texts.empty());
    }
    // The figures close as for any track: converted or not, the track's length is done.
    const auto& last = *std::find_if(rec.events.rbegin(), rec.events.rend(),
                                     [](const Recorder::Event& e) { return e.name == "Progress"; });
    EXPECT_FLOAT_EQ(last.a, 2.0f);
    EXPECT_FLOAT_EQ(last.b, 2.0f);
}

INSTANTIATE_TEST_SUITE_P(Policies, FilesAppearingMeanwhile, ::testing::ValuesIn(kAppearCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A run killed while it wrote left its temporary outputs (and an encoder program's lock file): a
// batch clears them from each folder it writes to before it writes there. Users' files that only
// look like temporary files stay, so do the outputs a writer in another program still holds, and
// folders the batch does not write to are not looked at.
TEST_F(Batch, TemporaryOutputsOfAKilledRunGoFromTheFoldersTheBatchWritesTo) {
    WriteWav(src_ / "a.wav", 0.2);
    fs::create_directories(out_);
    fs::create_directories(dir_ / "elsewhere");
    const std::vector<std::string> users = {"a.tmp-20240512.flac", "b.tmp-4000000.wav", "c.tmp-1.mp3",
                                            ".d.mp3.tmp-99999",    "Old.tmp.wav",       "e.quillet-part.wav"};
    const std::string stale = ".Old.quillet-part-77-k3j4h5g6.wav";
    const std::string staleBridge = ".Older.quillet-part-77-p0o9i8u7.mp3";
    const std::string live = ".Other.quillet-part-78-a1s2d3f4.wav";
    for (const auto& name : users) WriteAll(out_ / name, "user's");
    for (const auto& name : {stale, staleBridge, staleBridge + ".lock", live})
        WriteAll(out_ / name, "partial");
    WriteAll(dir_ / "elsewhere" / stale, "partial");
    testsupport::ForeignLockHolder writer(out_ / live);
    ASSERT_TRUE(writer.Holding());

    Recorder rec;
    Run({Item(src_ / "a.wav", 0.2, L"Song")}, rec);
    ASSERT_EQ(rec.finished.size(), 1u);
    EXPECT_TRUE(rec.finished[0].ok);
    std::vector<std::string> expected = users;
    expected.push_back(live);
    expected.push_back("Song.wav");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FilesUnder(out_), expected);
    for (const auto& name : users) EXPECT_EQ(ReadAll(out_ / name), "user's") << name;
    EXPECT_TRUE(fs::exists(dir_ / "elsewhere" / stale));
}

// The temporary output is made beside the output under the program's own hidden name and is
// locked while it is written: a sweep of another batch into the folder, run while the track is
// converted, leaves it, and the track finishes.
TEST_F(Batch, TheTemporaryOutputIsLockedWhileItIsWritten) {
    WriteWav(src_ / "a.wav", 2);
    fs::create_directories(out_);
    std::string seen;
    bool survived = false;
    Recorder rec;
    Run({Item(src_ / "a.wav", 2, L"Song")}, rec, [&](float, float) {
        if (!seen.empty()) return;
        for (const auto& entry : fs::directory_iterator(out_)) seen = entry.path().filename().string();
        if (seen.empty()) return;
        platform::RemoveAbandonedTempFiles(out_.string());
        survived = fs::exists(out_ / seen);
    });
    ASSERT_EQ(rec.finished.size(), 1u);
    EXPECT_TRUE(rec.finished[0].ok) << WideToUtf8(rec.finished[0].message);
    EXPECT_TRUE(platform::IsTempOutputName(seen)) << seen;
    EXPECT_EQ(seen.rfind(".Song.quillet-part-" + std::to_string(getpid()) + "-", 0), 0u) << seen;
    EXPECT_TRUE(seen.ends_with(".wav")) << seen;
    EXPECT_TRUE(survived);
    EXPECT_EQ(FilesUnder(out_), std::vector<std::string>{"Song.wav"});
}

TEST_F(Batch, TheSourceItselfIsNeverOverwritten) {
    WriteWav(src_ / "Song.wav", 0.2);
    const std::string before = ReadAll(src_ / "Song.wav");
    fs::create_hard_link(src_ / "Song.wav", src_ / "Linked.wav");
    Destination()->SetType(kDestinationSourceFolder);
    Destination()->SetIfExist(kIfExistOverwrite);
    Recorder rec;
    Run({Item(src_ / "Song.wav", 0.2, L"Song"), Item(src_ / "Song.wav", 0.2, L"Linked")}, rec);
    ASSERT_EQ(rec.finished.size(), 2u);
    for (const auto& result : rec.finished) {
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, L"Output file is the source file itself, not overwritten");
    }
    EXPECT_EQ(ReadAll(src_ / "Song.wav"), before);
    EXPECT_EQ(FilesUnder(src_), (std::vector<std::string>{"Linked.wav", "Song.wav"}));
}

TEST_F(Batch, CancelDuringALongTrackLeavesNothingAndStartsNoFurtherTrack) {
    WriteWav(src_ / "long.wav", 20);
    WriteWav(src_ / "next.wav", 0.2);
    Recorder rec;
    // Cancel from the worker's own progress signal, once two seconds are done.
    Run({Item(src_ / "long.wav", 20, L"Long"), Item(src_ / "next.wav", 0.2, L"Next")}, rec,
        [this](float done, float) {
            if (done >= 2.0f) cancel_.Set();
        });

    EXPECT_EQ(FilesUnder(out_), std::vector<std::string>{});
    ASSERT_EQ(rec.finished.size(), 1u);
    EXPECT_FALSE(rec.finished[0].ok);
    EXPECT_TRUE(rec.LogHas(L"Canceled by user"));
    EXPECT_EQ(rec.startedIds, std::vector<uint32_t>{101});
    EXPECT_EQ(rec.Names(false).back(), "Finished");
    EXPECT_EQ(rec.events.back().a, 1.0f);
    // The unconverted rest of the track left the total; what was converted counts as done.
    const auto& last = *std::find_if(rec.events.rbegin(), rec.events.rend(),
                                     [](const Recorder::Event& e) { return e.name == "Progress"; });
    EXPECT_GE(last.a, 2.0f);
    EXPECT_LT(last.a, 20.0f);
    EXPECT_NEAR(last.b, last.a + 0.2f, 0.01f);
}

// A stop early in a long batch names the first hundred tracks it left unconverted, counts the
// rest in one line, and ends with the stop and the whole count.
TEST_F(Batch, AStopNamesTheFirstHundredTracksItLeftAndCountsTheRest) {
    WriteWav(src_ / "first.wav", 0.1);
    std::vector<PlaylistItemPtr> items = {Item(src_ / "first.wav", 0.1, L"First")};
    for (int i = 1; i <= 102; ++i) items.push_back(Item(src_ / ("left" + std::to_string(i) + ".wav"), 0.1));
    Recorder rec;
    boost::signals2::scoped_connection stop =
        Encoder()->ConnectTrackFinished([this](KoTrackFinishedParam* const&) { cancel_.Set(); });
    Run(items, rec);

    EXPECT_EQ(rec.startedIds, std::vector<uint32_t>{101});
    ASSERT_GE(rec.log.size(), 102u);
    const std::vector<std::wstring> tail(rec.log.end() - 102, rec.log.end());
    EXPECT_EQ(tail[0], L"Not converted: " + Wide(src_ / "left1.wav"));
    EXPECT_EQ(tail[99], L"Not converted: " + Wide(src_ / "left100.wav"));
    EXPECT_EQ(tail[100], L"Not converted: 2 more track(s)");
    EXPECT_EQ(tail[101], L"Encoding stopped by the user; 102 track(s) not converted");
}

TEST_F(Batch, SignalsComeInOrderOnTheirThreads) {
    WriteWav(src_ / "one.wav", 1.0);
    WriteWav(src_ / "two.wav", 2.0);
    WriteWav(src_ / "three.wav", 0.5);
    Recorder rec;
    Run({Item(src_ / "one.wav", 1.0, L"One"), Item(src_ / "two.wav", 2.0, L"Two"),
         Item(src_ / "three.wav", 0.5, L"Three")},
        rec);

    const std::vector<std::string> ui = {"Started",      "TrackStarted",  "LogLine",       "TrackFinished",
                                         "TrackStarted", "LogLine",       "TrackFinished", "TrackStarted",
                                         "LogLine",      "TrackFinished", "Finished"};
    EXPECT_EQ(rec.Names(false), ui);
    EXPECT_EQ(rec.startedIds, (std::vector<uint32_t>{101, 102, 103}));
    ASSERT_EQ(rec.finished.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(rec.finished[i].ok) << rec.finished[i].message;
        EXPECT_EQ(rec.finished[i].id, static_cast<int32_t>(101 + i));
    }

    // The first progress comes on the calling thread with the whole batch's length; the
    // others come from the workers. The times come from the workers and from the batch's clock
    // on the calling thread, the elapsed time never going back.
    ASSERT_GE(rec.events.size(), 2u);
    EXPECT_EQ(rec.events[1].name, "Progress");
    EXPECT_TRUE(rec.events[1].onUiThread);
    EXPECT_EQ(rec.events[1].a, 0.0f);
    EXPECT_FLOAT_EQ(rec.events[1].b, 3.5f);
    int workerProgress = 0;
    float lastDone = 0;
    float lastElapsed = 0;
    for (size_t i = 2; i < rec.events.size(); ++i) {
        const auto& e = rec.events[i];
        if (e.name == "Progress") {
            EXPECT_FALSE(e.onUiThread);
            EXPECT_TRUE(e.crashStack) << "a worker without the crash handler's stack";
            EXPECT_FLOAT_EQ(e.b, 3.5f);
            EXPECT_GE(e.a, lastDone);
            lastDone = e.a;
            ++workerProgress;
        } else if (e.name == "Times") {
            EXPECT_GE(e.a, lastElapsed);
            lastElapsed = e.a;
        } else {
            EXPECT_TRUE(e.onUiThread) << e.name;
        }
    }
    EXPECT_GT(workerProgress, 3);  // notifications within the tracks, and one at each end
    EXPECT_FLOAT_EQ(lastDone, 3.5f);
}

TEST_F(Batch, EmptyListAndSkippedItemsKeepTheProgressBarConsistent) {
    Recorder empty;
    Run({}, empty);
    EXPECT_EQ(empty.Names(true), (std::vector<std::string>{"Started", "Progress", "Finished"}));
    EXPECT_EQ(empty.events[1].b, 0.0f);
    empty.connections.clear();

    // A skipped item takes its weight off the total on the calling thread.
    WriteWav(src_ / "a.wav", 0.5);
    fs::create_directories(out_);
    WriteAll(out_ / "A.wav", "old");
    Recorder rec;
    Run({Item(src_ / "a.wav", 0.5, L"A"), Item(src_ / "a.wav", 0.5, L"B")}, rec);
    const auto names = rec.Names(true);
    ASSERT_GE(names.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 6),
              (std::vector<std::string>{"Started", "Progress", "TrackStarted", "LogLine", "Progress",
                                        "TrackFinished"}));
    EXPECT_TRUE(rec.events[4].onUiThread);
    EXPECT_FLOAT_EQ(rec.events[4].b, 0.5f);
    EXPECT_EQ(rec.finished[0].message, L"Output file already exist, skipped");
    EXPECT_TRUE(rec.finished[1].ok);
}

}  // namespace
