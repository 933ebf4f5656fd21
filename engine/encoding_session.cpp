#include "engine/encoding_session.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cwctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <system_error>

#include "core/language.h"
#include "core/ui_mgr.h"
#include "core/utilities.h"
#include "engine/active_effects_queue.h"
#include "engine/encoding_constants.h"
#include "engine/encoding_destination.h"
#include "engine/encoding_out_files.h"
#include "engine/playback_stream_source.h"
#include "platform/fs.h"
#include "platform/temp_output.h"
#include "platform/thread.h"
#include "providers/cmdline_encoder.h"
#include "providers/damage_texts.h"
#include "providers/encoder_texts.h"
#include "providers/provider_manager_iface.h"
#include "providers/tag.h"

namespace {

// Frames asked of the chain at a time at most: large enough that the cost of a block (a
// read, a write, the blocks of every stage) is small beside its samples. A read never
// goes past the next progress notification, so that notifications come where the
// threshold puts them.
constexpr int32_t kBlockFrames = 16384;
constexpr int64_t kDefaultNotifyFrames = 10240;
constexpr int64_t kMinNotifyFrames = 2048;
constexpr uint64_t kEstimateAfterMs = 400;
// Tracks a stopped batch names one by one at most; the rest are counted in one line. The log keeps
// its last 500 lines: a stop early in a batch of thousands would otherwise push out all but names,
// and take a second to write lines nobody can scroll back to.
constexpr size_t kMostNotConvertedNamed = 100;
// How much of an encoder program's output is read back to see that the file holds its end.
constexpr double kCheckedTailSeconds = 1.0;
// Frames asked at a time when such an output is read from its start to count what it holds: a
// reader that meets the place where the file is cut drops the block it was filling.
constexpr int32_t kCountedFrames = 1024;
constexpr size_t kMaxFileNameBytes = 255;
// Room the file name keeps for what may be added to it: " (n)" of the add-a-number
// policy. (The temporary output's name shortens its own title to fit.)
constexpr size_t kNameDecorationBytes = 32;

// Which tag field each item value fills when the tags are rebuilt from the item.
constexpr std::pair<MetaType, int32_t> kMetaToTag[] = {
    {MetaType::Title, 0},        {MetaType::TrackArtist, 2},  {MetaType::Album, 1},
    {MetaType::AlbumArtist, 3},  {MetaType::Composer, 4},     {MetaType::Genre, 5},
    {MetaType::TrackNumber, 11}, {MetaType::TotalTracks, 12}, {MetaType::DiscNumber, 13},
    {MetaType::TotalDiscs, 14},  {MetaType::Date, 15},        {MetaType::EncodedBy, 8},
    {MetaType::Comment, 6},
};

// The source's tags as the output gets them. The source's encoder field names the
// program that made the source ("LAME 3.100", "Lavf59"): written into the output it
// would claim to have made that too, so it is not carried over.
IKoTagPtr TagsForOutput(const IKoTagPtr& source) {
    if (!source || !source->HasText(kTagEncoder)) return source;
    auto copy = std::make_shared<KoTag>();
    copy->MergeFrom(source);
    copy->RemoveText(kTagEncoder);
    return copy;
}

// The file at the path, by device and inode (symbolic links followed); none when nothing is there.
std::optional<std::pair<uint64_t, uint64_t>> FileIdentity(const std::wstring& path) {
    struct stat st {};
    if (::stat(WideToUtf8(path).c_str(), &st) != 0) return std::nullopt;
    return std::pair<uint64_t, uint64_t>{st.st_dev, st.st_ino};
}

bool SameFile(const std::wstring& a, const std::wstring& b) {
    const auto identity = FileIdentity(a);
    return identity && identity == FileIdentity(b);
}

// The name with its last part shortened so that the whole file name, with the
// extension and whatever a temporary or numbered name adds, still fits on disk.
std::wstring FitFileName(const std::wstring& name, const std::wstring& extension) {
    const size_t reserve = kNameDecorationBytes + WideToUtf8(extension).size() + 1;
    if (reserve >= kMaxFileNameBytes) return name;
    const size_t slash = name.rfind(L'/');
    const size_t start = slash == std::wstring::npos ? 0 : slash + 1;
    return name.substr(0, start) + CutToUtf8Bytes(name.substr(start), kMaxFileNameBytes - reserve);
}

// Where a pass over the audio notifies its progress: every `threshold` frames.
class NotifyPace {
public:
    explicit NotifyPace(int64_t threshold) : threshold_(threshold) {}
    // The frames of the next read: a whole block, or what is left before the next notification.
    int32_t NextRead() const {
        return static_cast<int32_t>(std::clamp<int64_t>(threshold_ - since_, 1, kBlockFrames));
    }
    // Counts the frames of a read; true when a notification is due.
    bool Count(int64_t frames) {
        since_ += frames;
        if (since_ < threshold_) return false;
        since_ = 0;
        return true;
    }

private:
    int64_t threshold_;
    int64_t since_ = 0;
};

std::wstring FallbackOutputName(const std::wstring& source) {
    std::wstring stem = PathFileName(CueTrackFilePath(source));
    const size_t dot = stem.rfind(L'.');
    if (dot != std::wstring::npos && dot > 0) stem.resize(dot);
    stem = ContainedRelativePath(stem);
    return stem.empty() ? std::wstring(L"Untitled") : stem;
}

// The path's folder with its closing slash; empty for a bare name.
std::wstring FolderOf(const std::wstring& path) {
    return path.substr(0, path.rfind(L'/') + 1);
}

// The one decoder of a file; none where it does not open, or opens as several tracks.
KoDecoderPtr OpenOne(IKoProviderManager& providers, const std::wstring& path) {
    KoDecoderList decoders = providers.OpenFile(path, nullptr);
    if (decoders.size() != 1 || !decoders.front()) return nullptr;
    return decoders.front();
}

// Runs its action when the scope it stands in ends, whichever return ends it.
template <class Action>
class OnExit {
public:
    explicit OnExit(Action action) : action_(std::move(action)) {}
    ~OnExit() { action_(); }
    OnExit(const OnExit&) = delete;
    OnExit& operator=(const OnExit&) = delete;

private:
    Action action_;
};

}  // namespace

void Stopwatch::Start() {
    std::lock_guard guard(lock_);
    if (!stopped_) return;
    last_ = platform::GetTickCount64();
    stopped_ = false;
}

void Stopwatch::Stop() {
    std::lock_guard guard(lock_);
    if (stopped_) return;
    const uint64_t now = platform::GetTickCount64();
    if (now >= last_) accumulated_ += now - last_;
    last_ = now;
    stopped_ = true;
}

void Stopwatch::Reset() {
    std::lock_guard guard(lock_);
    accumulated_ = 0;
    last_ = 0;
    stopped_ = true;
}

uint64_t Stopwatch::ElapsedMs() const {
    std::lock_guard guard(lock_);
    if (stopped_) return accumulated_;
    const uint64_t now = platform::GetTickCount64();
    return accumulated_ + (now >= last_ ? now - last_ : 0);
}

EncodingSession::EncodingSession(IKoQueryInterface& mgr, EncodingMgr& owner) : mgr_(mgr), owner_(owner) {}

EncodingSession::~EncodingSession() = default;

// Without a language service the English text stands.
std::wstring EncodingSession::Text(int id, const wchar_t* def) {
    std::wstring text = KoInterfaceRef<IKoMultiLanguage>(mgr_, kScopeEncodingMgr).Get()->FormatText(id, def);
    return text.empty() ? std::wstring(def) : text;
}

std::wstring EncodingSession::Text(int id, const wchar_t* def, const std::vector<KoFormatArg>& args) {
    std::wstring text =
        KoInterfaceRef<IKoMultiLanguage>(mgr_, kScopeEncodingMgr).Get()->FormatTextArgs(id, def, args);
    return text.empty() ? KoFormatText(def, args) : text;
}

void EncodingSession::Log(const std::wstring& line) {
    if (std::this_thread::get_id() == uiThread_)
        owner_.logLine_(line);
    else
        trackLog_.push_back(line);
}

void EncodingSession::SetCancelEvent(platform::Event* cancel) {
    if (!cancel) {
        ownCancel_.Reset();
        cancel = &ownCancel_;
    }
    cancel_ = cancel;
}

bool EncodingSession::IsCancelled() {
    return cancel_ && cancel_->Wait(0);
}

void EncodingSession::StoppedByUser() {
    result_.message = Text(kTextCanceled, kDefCanceled);
    trackStopped_ = true;
}

void EncodingSession::LogBatchStopped(const KoEncodeItemList& items, size_t firstNotConverted) {
    const size_t count = items.size() - std::min(firstNotConverted, items.size());
    const size_t named = std::min(count, kMostNotConvertedNamed);
    for (size_t i = 0; i < named; ++i) Log(NotConvertedLine(items[firstNotConverted + i].second));
    if (named < count) Log(Text(kTextNotConvertedMore, kDefNotConvertedMore, {count - named}));
    Log(Text(kTextBatchStopped, kDefBatchStopped, {count}));
}

std::wstring EncodingSession::NotConvertedLine(const PlaylistItemPtr& item) {
    std::wstring path;
    std::wstring subsong;
    if (item && !item->GetMeta(MetaType::FilePath, path)) item->GetMeta(MetaType::SourcePath, path);
    if (item && item->GetMeta(MetaType::Subsong, subsong) && !subsong.empty())
        return Text(kTextNotConvertedSubsong, kDefNotConvertedSubsong, {path, subsong});
    return Text(kTextNotConverted, kDefNotConverted, {path});
}

void EncodingSession::AbortTrack() {
    std::lock_guard guard(encoderLock_);
    if (runningEncoder_) runningEncoder_->Abort();
}

void EncodingSession::SetRunningEncoder(std::shared_ptr<KoEncoderBase> encoder) {
    {
        std::lock_guard guard(encoderLock_);
        runningEncoder_ = encoder;
    }
    // A cancel that came before the encoder was known here reaches it now.
    if (encoder && IsCancelled()) encoder->Abort();
}

struct EncodingSession::TrackOutput {
    std::shared_ptr<IKoEncodingDestination> destination;
    std::wstring source;
    bool haveSource = false;
    std::wstring folder;  // with its closing slash
    std::wstring name;    // below the folder, without the extension
    std::wstring extension;
};

std::unique_ptr<std::thread> EncodingSession::StartTrack(const PlaylistItemPtr& item) {
    result_ = KoTrackFinishedParam{};
    tagsSaved_ = false;
    trackStopped_ = false;
    if (!item) {
        result_.message = Text(kTextErrorOpeningFile, kDefErrorOpeningFile);
        return {};
    }
    TrackOutput out;
    if (!NameOutput(item, out) || !ChooseOutputFolder(item, out)) return {};
    SetOutputPath(out);
    if (!MakeOutputFolder(out.folder)) return {};
    SweepOutputFolder();
    if (!ApplyIfExist(out)) return {};
    return StartWorker(item);
}

bool EncodingSession::NameOutput(const PlaylistItemPtr& item, TrackOutput& out) {
    if (!KoInterfaceRef<IKoEncodingOutFiles>(mgr_, kScopeEncodingMgr).Get()->MakeOutputName(item, out.name)) {
        result_.message = Text(kTextErrorOutputName, kDefErrorOutputName);
        return false;
    }
    // Whatever the naming service gave, the output stays inside the destination folder.
    out.name = ContainedRelativePath(out.name);

    out.destination = KoInterfaceRef<IKoEncodingDestination>(mgr_, kScopeEncodingMgr).Get();
    out.haveSource = item->GetMeta(MetaType::SourcePath, out.source);
    // Tags that leave no name (a title ".."), which would make a hidden ".mp3": the
    // source file's name without its extension stands in.
    if (out.name.empty() || out.name.back() == L'/')
        out.name += FallbackOutputName(out.haveSource ? out.source : std::wstring());
    return true;
}

bool EncodingSession::ChooseOutputFolder(const PlaylistItemPtr& item, TrackOutput& out) {
    if (out.destination->GetType() != kDestinationSourceFolder) {
        out.folder = out.destination->GetFolder();
    } else {
        if (!out.haveSource) {
            result_.message = CannotOpen(item);
            return false;
        }
        out.folder = DirectoryOf(CueTrackFilePath(out.source));
    }
    if (!out.folder.empty() && out.folder.back() != L'/') out.folder += L'/';
    return true;
}

void EncodingSession::SetOutputPath(TrackOutput& out) {
    auto providers = KoInterfaceRef<IKoProviderManager>(mgr_, kScopeEncodingMgr).Get();
    out.extension = providers->GetLastFormatKey();
    out.name = FitFileName(out.name, out.extension);
    result_.outputPath = out.folder + out.name + L"." + out.extension;
    Log(Text(kTextOutputFile, kDefOutputFile, {result_.outputPath}));
}

bool EncodingSession::MakeOutputFolder(const std::wstring& folder) {
    if (folder.empty() || !DirectoryExists(folder)) {
        std::error_code ec;
        if (folder.empty() ||
            !std::filesystem::create_directory(std::filesystem::path(WideToUtf8(folder)), ec)) {
            result_.message = Text(kTextErrorOutputFolder, kDefErrorOutputFolder);
            return false;
        }
    }
    return true;
}

void EncodingSession::SweepOutputFolder() {
    // What a killed run left in a folder goes before this batch first writes there.
    const std::wstring outputFolder = FolderOf(result_.outputPath);
    if (sweptFolders_.insert(outputFolder).second)
        platform::RemoveAbandonedTempFiles(WideToUtf8(outputFolder));
}

bool EncodingSession::ApplyIfExist(const TrackOutput& out) {
    const DestinationIfExist policy = out.destination->GetIfExist();
    ifExist_ = policy;
    mayReplace_ = policy != kIfExistSkip && policy != kIfExistAsk && policy != kIfExistAddNumber;
    outputStem_ = out.folder + out.name;
    outputExtension_ = out.extension;
    AvoidWrittenName(policy);
    return !FileExists(result_.outputPath) || MeetExistingFile(policy, out);
}

bool EncodingSession::MeetExistingFile(DestinationIfExist policy, const TrackOutput& out) {
    // Replacing the source with its own conversion would destroy the source while it
    // is read: such an output is refused, whatever the overwriting policy.
    const bool overwrites = policy != kIfExistSkip && policy != kIfExistAddNumber;
    if (overwrites && out.haveSource && SameFile(CueTrackFilePath(out.source), result_.outputPath)) {
        result_.message = Text(kTextOutputIsSource, kDefOutputIsSource);
        return false;
    }
    if (policy == kIfExistSkip) {
        result_.message = Text(kTextExistSkipped, kDefExistSkipped);
        return false;
    }
    if (policy == kIfExistAsk) {
        if (!AskToReplace()) return false;
        mayReplace_ = true;
    } else if (policy == kIfExistAddNumber) {
        // Any entry takes a name: a folder there could not be replaced by the file.
        result_.outputPath = FirstNumberedName([](const std::wstring& path) { return !PathExists(path); });
        Log(Text(kTextExistRenamed, kDefExistRenamed, {PathFileName(result_.outputPath)}));
    }
    return true;
}

std::unique_ptr<std::thread> EncodingSession::StartWorker(const PlaylistItemPtr& item) {
    currentItem_ = item;
    workerDone_.Reset();
    try {
        return std::make_unique<std::thread>(platform::StartThread([this] {
            ConvertTrack();
            workerDone_.Set();
        }));
    } catch (const std::system_error&) {
        result_.message = Text(kTextNoResources, kDefNoResources);
        return {};
    }
}

void EncodingSession::UpdateTimes(bool allowEstimate) {
    std::lock_guard guard(timesLock_);
    const auto elapsedMs = static_cast<float>(batchWatch_.ElapsedMs());
    if (allowEstimate) remaining_ = done_ > 0 ? (total_ - done_) / done_ * elapsedMs / 1000.0f : 0.0f;
    owner_.times_(elapsedMs * 0.001f, remaining_);
}

void EncodingSession::Notify(float done, Stopwatch& trackWatch) {
    done_ = done;
    batchWatch_.Stop();
    trackWatch.Stop();
    owner_.progress_(done_, total_);
    UpdateTimes(trackWatch.ElapsedMs() > kEstimateAfterMs);
    trackWatch.Start();
    batchWatch_.Start();
}

IKoTagPtr EncodingSession::TagFromMeta() {
    IKoTagPtr tag = KoInterfaceRef<IKoProviderManager>(mgr_, kScopeEncodingMgr).Get()->CreateTag();
    if (!tag || !currentItem_) return tag;
    for (const auto& [kind, field] : kMetaToTag) {
        std::wstring value;
        if (currentItem_->GetMeta(kind, value)) tag->SetText(field, value);
    }
    return tag;
}

// What the conversion of one track finds and makes, step by step; each step hands it on.
struct EncodingSession::Conversion {
    Conversion(IKoQueryInterface& mgr, KoTempPath& temp, float doneAtStart, float& seconds,
               PlaylistItemPtr item)
        : temp(temp),
          tempPath(temp.GetPath()),
          doneAtStart(doneAtStart),
          seconds(seconds),
          providers(KoInterfaceRef<IKoProviderManager>(mgr, kScopeEncodingMgr).Get()),
          effects(KoInterfaceRef<IKoActiveEffectsQueue>(mgr, kScopeEncodingMgr).Get()),
          params(mgr.GetInitParam(kScopeEncodingMgr)),
          item(std::move(item)),
          tagsFromMeta(Param(kParamTagsFromMeta, 0) != 0) {}
    int32_t Param(const char* name, int32_t def) const { return params ? params->GetInt(name, def) : def; }

    KoTempPath& temp;
    const std::wstring& tempPath;
    float doneAtStart;
    float& seconds;  // the source's seconds converted (or counted) so far
    std::shared_ptr<IKoProviderManager> providers;
    std::shared_ptr<IKoActiveEffectsQueue> effects;
    std::shared_ptr<IKoInterfaceInitParam> params;
    PlaylistItemPtr item;
    bool tagsFromMeta = false;
    std::wstring source;
    KoDecoderPtr decoder;
    std::shared_ptr<KoEncoderBase> encoder;
    bool external = false;  // the encoder is an outside program's bridge
    IKoTagPtr tags;
    std::shared_ptr<KoEffectBase> chain;
    double decoderRate = 0;
    double outputRate = 0;
    int64_t threshold = 0;  // frames between progress notifications
    Stopwatch trackWatch;
    int64_t totalFrames = -1;
    double countedSeconds = 0;  // length found by the counting pass
    double weight = 1.0;        // the encoding's share of the track's progress
    int64_t framesSent = 0;
    KoDecodeDamage damage;
};

bool EncodingSession::Convert(KoTempPath& temp, float doneAtStart, float& seconds) {
    Conversion c(mgr_, temp, doneAtStart, seconds, currentItem_);
    if (!OpenSource(c) || !MakeTempOutput(c) || !StartEncoder(c)) return false;
    const OnExit forgetEncoder{[this] { SetRunningEncoder(nullptr); }};
    c.tags = c.tagsFromMeta ? nullptr : c.decoder->GetTag();
    if (!BuildChain(c)) return false;
    // From here on the queue holds the chain's stages until it is told to let them go,
    // and the encoder (which holds the temporary file open) is released before the caller
    // moves or removes that file.
    const OnExit releaseChain{[&c] {
        c.effects->ResetChain();
        c.chain.reset();
    }};
    if (!TakeRates(c)) return false;
    c.trackWatch.Start();
    batchWatch_.Start();
    const OnExit stopBatchWatch{[this] { batchWatch_.Stop(); }};
    if (!CountFrames(c) || !ConnectEncoder(c)) return false;
    if (!EndEncoding(c, Encode(c))) return false;
    if (c.external && !CheckEncoderOutput(c.tempPath, c.framesSent)) return false;
    LogDamage(c.damage);
    return WriteOutputTags(c);
}

bool EncodingSession::OpenSource(Conversion& c) {
    c.item->GetMeta(MetaType::SourcePath, c.source);
    if (c.item->itemType == kItemTypeStream)
        c.decoder =
            KoInterfaceRef<IKoPlaybackStreamSource>(mgr_, kScopeEncodingMgr).Get()->OpenStream(c.source);
    else
        c.decoder = OpenOne(*c.providers, c.source);
    if (!c.decoder) {
        result_.message = CannotOpen(c.item);
        return false;
    }
    return true;
}

bool EncodingSession::MakeTempOutput(Conversion& c) {
    // The temporary output is locked from its first moment to its final move, so that a sweep of
    // abandoned outputs (another program's batch into this folder) leaves it alone; the encoder
    // writes into the file made here. One that an encoder program replaces by a file of its own
    // is covered by the bridge's lock file until the program is done, and locked from then on.
    // The output name's own sub-folders come first (the destination folder exists by now).
    const std::wstring tempFolder = FolderOf(c.tempPath);
    std::error_code folderError;
    if (!tempFolder.empty())
        std::filesystem::create_directories(std::filesystem::path(WideToUtf8(tempFolder)), folderError);
    if (folderError) {
        result_.message = Text(kTextErrorOutputFolder, kDefErrorOutputFolder);
        return false;
    }
    if (!c.temp.Create()) {
        result_.message = OutputNotMade(errno);
        return false;
    }
    return true;
}

bool EncodingSession::StartEncoder(Conversion& c) {
    std::wstring encoderFailure;
    c.encoder = c.providers->CreateEncoder(c.tempPath, PathExtension(result_.outputPath), &encoderFailure);
    if (!c.encoder) {
        result_.message = encoderFailure.empty()
                              ? Text(kTextErrorCreatingOutput, kDefErrorCreatingOutput)
                              : Text(kTextEncoderFailed, kDefEncoderFailed, {encoderFailure});
        return false;
    }
    // The bridge stands in for every external program; in-process encoders are trusted.
    c.external = dynamic_cast<KoCmdlineEncoder*>(c.encoder.get()) != nullptr;
    SetRunningEncoder(c.encoder);
    return true;
}

bool EncodingSession::BuildChain(Conversion& c) {
    WAVEFORMATEXTENSIBLE chainFormat{};
    c.chain = c.effects->BuildChain(c.decoder, chainFormat);
    if (!c.chain) {
        result_.message = Text(kTextProcessingError, kDefProcessingError);
        return false;
    }
    return true;
}

bool EncodingSession::TakeRates(Conversion& c) {
    const int32_t notifyDelay = c.Param(kParamNotifyDelay, -1);
    c.decoderRate = c.decoder->GetOutputFormat().samplesPerSec;
    c.outputRate = c.encoder->GetOutputFormat().samplesPerSec;
    if (c.decoderRate <= 0 || c.outputRate <= 0) {
        result_.message = Text(kTextIncompatibleFormats, kDefIncompatibleFormats);
        return false;
    }
    c.threshold =
        notifyDelay <= 0
            ? kDefaultNotifyFrames
            : std::max<int64_t>(kMinNotifyFrames, static_cast<int64_t>(c.decoderRate) * notifyDelay / 1000);
    return true;
}

bool EncodingSession::CountFrames(Conversion& c) {
    c.totalFrames = c.decoder->GetTotalFrames();
    // A length that is close rather than exact (a lossy stream's duration in its container) is
    // enough for the progress, which goes by the item's length, and the decoder tells of a stream
    // that ends far short of it: such a source is decoded once. An external program is told the
    // length ahead of the audio and writes it into its file (lame's ID3 TLEN frame, which an
    // unknown length makes 4294967295), so it gets the exact count.
    const bool counts = c.totalFrames < 0 && (c.decoder->GetStatedFrames() < 0 || c.external);
    if (!counts || c.Param(kParamGetSamplesCount, 0) == 0) return true;
    const KoDecoderPtr again = OpenOne(*c.providers, c.source);
    if (!again) {
        result_.message = Text(kTextErrorOpeningFile, kDefErrorOpeningFile);
        return false;
    }
    int64_t counted = 0;
    NotifyPace pace(c.threshold);
    while (!IsCancelled()) {
        KoSoundDataPtr block = again->Read(pace.NextRead());
        if (!block || !block->valid) {
            result_.message = FailureText(*again);
            return false;
        }
        if (block->frameCount <= 0) break;
        counted += block->frameCount;
        c.seconds = static_cast<float>(counted / c.decoderRate);
        if (pace.Count(block->frameCount)) Notify(c.doneAtStart + 0.25f * c.seconds, c.trackWatch);
    }
    c.totalFrames = counted;
    c.countedSeconds = counted / c.decoderRate;
    done_ = c.doneAtStart;
    c.weight = 0.75;
    return true;
}

bool EncodingSession::ConnectEncoder(Conversion& c) {
    int64_t frames = c.totalFrames;
    if (!c.providers->ChainWithConversion(c.chain, c.encoder, &frames)) {
        result_.message =
            IncompatibleText(c.chain->GetOutputFormat().channels, c.encoder->GetOutputFormat().channels);
        return false;
    }
    c.encoder->SetTotalFrames(frames);
    return true;
}

bool EncodingSession::Encode(Conversion& c) {
    int64_t converted = 0;
    NotifyPace pace(c.threshold);
    for (;;) {
        if (IsCancelled()) {
            StoppedByUser();
            return false;
        }
        KoSoundDataPtr block = c.encoder->Read(pace.NextRead());
        if (!block || !block->valid) {
            ExplainFailedRead(c);
            return false;
        }
        if (block->frameCount <= 0) return AcceptEnd(c, converted);
        converted += block->frameCount;
        c.seconds = static_cast<float>(converted / c.outputRate);
        if (pace.Count(block->frameCount))
            Notify(static_cast<float>(c.weight * converted / c.outputRate + 0.25 * c.countedSeconds) +
                       c.doneAtStart,
                   c.trackWatch);
    }
}

void EncodingSession::ExplainFailedRead(Conversion& c) {
    // A stop wakes an encoder program that was waited on: its failure is the stop's.
    if (IsCancelled()) {
        StoppedByUser();
        return;
    }
    // Damage the decoder met comes first: the encoder only sees its effect.
    const std::wstring why = c.encoder->GetFailureText();
    const bool damaged = !c.decoder->GetDamage().fatal.empty();
    result_.message =
        damaged || why.empty() ? FailureText(*c.decoder) : Text(kTextEncoderFailed, kDefEncoderFailed, {why});
}

bool EncodingSession::AcceptEnd(Conversion& c, int64_t converted) {
    // A source that gives no samples holds no audio: an empty output where its headers
    // state none (flac, sox and ffmpeg write one too), or too few to make one sample at the
    // output's rate; a failure where they state some or it was cut short.
    const std::wstring cut = converted == 0 ? c.decoder->GetDamage().cutEnd : std::wstring();
    const double stated = static_cast<double>(c.decoder->GetTotalFrames());
    if (converted == 0 && (stated < 0 || stated * c.outputRate / c.decoderRate >= 1 || !cut.empty())) {
        result_.message =
            Text(kTextDecodingError, kDefDecodingError, {cut.empty() ? kDamageNoAudio.Load() : cut});
        return false;
    }
    return true;
}

bool EncodingSession::EndEncoding(Conversion& c, bool encoded) {
    // The encoder finishes its file as it goes; release everything before the file moves.
    c.framesSent = c.encoder->GetFramesWritten();
    c.damage = c.decoder->GetDamage();
    if (encoded && !c.temp.Lock()) {
        result_.message = OutputNotMade(errno);
        encoded = false;
    }
    c.effects->ResetChain();
    c.chain.reset();
    SetRunningEncoder(nullptr);
    c.encoder.reset();
    c.decoder.reset();
    return encoded;
}

void EncodingSession::LogDamage(const KoDecodeDamage& damage) {
    if (damage.skipped > 0)
        Log(Text(kTextDamageSkipped, kDefDamageSkipped, {damage.skipped, damage.firstSkipped}));
    if (!damage.notice.empty()) Log(Text(kTextIncompleteSource, kDefIncompleteSource, {damage.notice}));
    if (!damage.cutEnd.empty()) Log(Text(kTextSourceCut, kDefSourceCut, {damage.cutEnd}));
}

bool EncodingSession::WriteOutputTags(Conversion& c) {
    c.tags = c.tagsFromMeta ? TagFromMeta() : TagsForOutput(c.tags);
    tagsSaved_ = !c.tags || c.tags->IsEmpty();
    if (tagsSaved_) return true;
    // A tag writer may put a rewritten file in the output's place: the lock file covers the
    // name until the new file is locked. A folder that takes no lock file any more (it
    // turned read-only, and the encoder program's lock file could not go) takes no tags
    // either: the output goes on without them, and its move says what the folder refuses.
    platform::LockFile cover;
    if (!cover.Create(platform::TempOutputLockPath(WideToUtf8(c.tempPath)))) return true;
    tagsSaved_ = c.providers->WriteTags(c.tempPath, c.tags, PathExtension(result_.outputPath)) == KO_OK;
    if (!c.temp.Lock()) {
        result_.message = OutputNotMade(errno);
        return false;
    }
    return true;
}

std::wstring EncodingSession::FailureText(IKoDecoder& decoder) {
    const std::wstring fatal = decoder.GetDamage().fatal;
    if (fatal.empty()) return Text(kTextProcessingError, kDefProcessingError);
    return Text(kTextDecodingError, kDefDecodingError, {fatal});
}

std::wstring EncodingSession::IncompatibleText(int sourceChannels, int outputChannels) {
    // One and two channels convert into each other; other counts pass only as they are.
    if (sourceChannels == outputChannels || (sourceChannels <= 2 && outputChannels <= 2))
        return Text(kTextIncompatibleFormats, kDefIncompatibleFormats);
    const std::wstring key = PathExtension(result_.outputPath);
    std::set<int> takes;  // the counts the format's presets offer
    if (const KoProviderPtr provider =
            KoInterfaceRef<IKoProviderManager>(mgr_, kScopeEncodingMgr).Get()->FindEncoderProvider(key))
        provider->EnumPresets(
            [&takes](const KoProviderFormatPtr& record) { takes.insert(record->format.channels); }, nullptr);
    std::wstring format = key;
    std::transform(format.begin(), format.end(), format.begin(), [](wchar_t c) { return std::towupper(c); });
    std::wstring why;
    if (takes.empty() || takes.count(sourceChannels)) {
        // The format takes them; the output's settings do not.
        why = Text(kTextChannelsSettingsTake, kDefChannelsSettingsTake,
                   {sourceChannels, format, outputChannels});
    } else {
        std::wstring counts;
        const int first = *takes.begin(), last = *takes.rbegin();
        if (takes.size() == 1) {
            counts = std::to_wstring(first);
        } else if (last - first + 1 != static_cast<int>(takes.size())) {
            for (int n : takes) counts += (counts.empty() ? L"" : L", ") + std::to_wstring(n);
        } else {
            counts = takes.size() == 2 ? Text(kTextCountsEither, kDefCountsEither, {first, last})
                                       : Text(kTextCountsRange, kDefCountsRange, {first, last});
        }
        why = Text(kTextChannelsFormatTakes, kDefChannelsFormatTakes, {sourceChannels, format, counts});
    }
    return Text(kTextIncompatibleBecause, kDefIncompatibleBecause, {why});
}

bool EncodingSession::CheckEncoderOutput(const std::wstring& path, int64_t framesSent) {
    auto providers = KoInterfaceRef<IKoProviderManager>(mgr_, kScopeEncodingMgr).Get();
    // Read by the reader of the format's own provider where it has one (Speex's, which the
    // program does not otherwise read its files with), else by the program's reader of the file.
    const KoProviderPtr writer = providers->FindEncoderProvider(PathExtension(result_.outputPath));
    const auto open = [&]() {
        KoDecoderList decoders;
        if (writer) {
            try {
                decoders = writer->OpenFile(path, nullptr);
            } catch (...) {
                decoders.clear();
            }
        }
        if (decoders.size() != 1 || !decoders.front()) decoders = providers->OpenFile(path, nullptr);
        return decoders;
    };
    const KoDecoderList written = open();
    int64_t found = 0;
    bool whole = false;
    bool exact = false;
    bool fromTail = false;
    int64_t mayLack = 0;
    if (written.size() == 1 && written.front()) {
        const KoDecoderPtr& decoder = written.front();
        exact = decoder->GetCompressionKind() == kCompressionLossless;
        if (writer && !exact)
            mayLack = std::max<int64_t>(0, writer->EncodedEndShortfall(decoder->GetOutputFormat()));
        // A file cut by a failed write may state the whole length (a header written first, or
        // rewritten last in place): its reader fails, or ends early, where the file ends. The
        // last stretch of the stated length is read, not the whole file, whose decoding would
        // take about as long as a lossless encoder took to write it.
        const int64_t stated = decoder->GetTotalFrames();
        const double rate = decoder->GetOutputFormat().samplesPerSec;
        auto* seekable = dynamic_cast<KoDecoderBase*>(decoder.get());
        // Only whether the stretch is there counts, not its samples.
        if (seekable) seekable->AllowInexactSeeks();
        if (seekable && seekable->CanSeek() && stated > 0 && rate > 0 &&
            static_cast<double>(stated) / rate > kCheckedTailSeconds &&
            seekable->SetRange(static_cast<double>(stated) / rate - kCheckedTailSeconds, 0) == KO_OK) {
            found = seekable->GetRangeStart();
            fromTail = true;
        }
        for (;;) {
            const KoSoundDataPtr block = decoder->Read(kBlockFrames);
            if (!block || !block->valid) break;
            if (block->frameCount <= 0) {
                whole = true;
                break;
            }
            found += block->frameCount;
        }
    }
    // Lossless output holds exactly what was sent; lossy output may carry the codec's padding, and
    // lack what its codec leaves out at its end.
    const auto holdsAll = [&] {
        return whole && (found == framesSent || (!exact && found >= framesSent - mayLack));
    };
    if (holdsAll()) return true;
    // A seek into the part a cut file lacks may land where its stated length puts it: what the
    // file holds is what the same reader gives from its start.
    if (fromTail) {
        found = 0;
        whole = false;
        const KoDecoderList again = open();
        for (KoSoundDataPtr block; again.size() == 1 && again.front();) {
            block = again.front()->Read(kCountedFrames);
            if (!block || !block->valid) break;
            if (block->frameCount <= 0) {
                whole = true;
                break;
            }
            found += block->frameCount;
        }
        if (holdsAll()) return true;
    }
    // The room left on the file system only tells why.
    int refusal = 0;
    if (platform::UniqueFd file(::open(WideToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC)); file.Valid())
        refusal = platform::FileSystemRefusal(file.Get());
    result_.message = refusal != 0
                          ? Text(kTextEncoderFailed, kDefEncoderFailed,
                                 {kOutputNotWrittenWhy.Format({Utf8ToWide(platform::ErrorText(refusal))})})
                          : Text(kTextOutputShort, kDefOutputShort, {found, framesSent});
    return false;
}

std::wstring EncodingSession::CannotOpen(const PlaylistItemPtr& item) {
    return item->itemType == kItemTypeStream ? Text(kTextErrorOpeningStream, kDefErrorOpeningStream)
                                             : Text(kTextErrorOpeningFile, kDefErrorOpeningFile);
}

std::wstring EncodingSession::OutputNotMade(int error) {
    return Text(kTextEncoderFailed, kDefEncoderFailed,
                {kOutputCannotCreateWhy.Format({Utf8ToWide(platform::ErrorText(error))})});
}

std::wstring EncodingSession::NumberedName(uint64_t n) const {
    return outputStem_ + L" (" + std::to_wstring(n) + L")." + outputExtension_;
}

std::wstring EncodingSession::FirstNumberedName(
    const std::function<bool(const std::wstring&)>& usable) const {
    for (uint64_t n = 1;; ++n) {
        std::wstring candidate = NumberedName(n);
        if (usable(candidate)) return candidate;
    }
}

bool EncodingSession::WrittenByBatch(const std::wstring& path) const {
    const auto identity = FileIdentity(path);
    return identity && written_.count(*identity) > 0;
}

void EncodingSession::AvoidWrittenName(DestinationIfExist policy) {
    if (!WrittenByBatch(result_.outputPath)) return;
    // A folder is never a file the policy could replace; under "add a number" no entry is.
    result_.outputPath = FirstNumberedName([&](const std::wstring& path) {
        if (WrittenByBatch(path)) return false;
        return policy == kIfExistAddNumber ? !PathExists(path) : FileExists(path) || !PathExists(path);
    });
    Log(Text(kTextWrittenRenamed, kDefWrittenRenamed, {PathFileName(result_.outputPath)}));
}

bool EncodingSession::AskToReplace() {
    const int answer =
        KoInterfaceRef<IKoUiMgr>(mgr_, kScopeEncodingMgr)
            .Get()
            ->ShowMessageBox(Text(kTextOverwriteQuestion, kDefOverwriteQuestion, {result_.outputPath}),
                             win::MB_YESNOCANCEL | win::MB_ICONQUESTION, ownerWindow_, nullptr);
    if (answer == win::IDCANCEL) {
        if (cancel_) cancel_->Set();
        StoppedByUser();
        return false;
    }
    if (answer == win::IDNO) {
        result_.message = Text(kTextExistSkippedByUser, kDefExistSkippedByUser);
        return false;
    }
    return true;
}

std::wstring EncodingSession::OutputNotPlaced(int error) {
    // A folder at the output's name is what a replacement cannot replace; any other refusal (a
    // folder made read-only, no room for the name, another file system) is the system's to tell.
    if (error == 0 || error == EISDIR) return Text(kTextExistCannotReplace, kDefExistCannotReplace);
    return Text(kTextOutputNotPlaced, kDefOutputNotPlaced, {Utf8ToWide(platform::ErrorText(error))});
}

bool EncodingSession::ReplaceOutput() {
    errno = 0;
    if (platform::ReplaceFile(WideToUtf8(temp_->GetPath()), WideToUtf8(result_.outputPath))) return true;
    result_.message = OutputNotPlaced(errno);
    return false;
}

EncodingSession::Placement EncodingSession::PlaceOutput() {
    if (mayReplace_) return ReplaceOutput() ? Placement::kPlaced : Placement::kNotPlaced;
    const std::string from = WideToUtf8(temp_->GetPath());
    // The name chosen at the start first; under "add a number" then the numbered names in turn.
    std::wstring target = result_.outputPath;
    for (uint64_t n = 1;; ++n) {
        const platform::Placed placed = platform::MoveWithoutReplacing(from, WideToUtf8(target));
        if (placed == platform::Placed::kMoved) {
            if (target != result_.outputPath) {
                result_.outputPath = target;
                Log(Text(kTextExistRenamed, kDefExistRenamed, {PathFileName(target)}));
            }
            return Placement::kPlaced;
        }
        if (placed == platform::Placed::kFailed) {
            result_.message = OutputNotPlaced(errno);
            return Placement::kNotPlaced;
        }
        // Another writer took the name while the track was converted.
        if (ifExist_ == kIfExistAsk) return Placement::kAsk;
        if (ifExist_ != kIfExistAddNumber) {
            result_.message = Text(kTextExistSkipped, kDefExistSkipped);
            return Placement::kNotPlaced;
        }
        target = NumberedName(n);
    }
}

void EncodingSession::ConvertTrack() {
    temp_ = std::make_unique<KoTempPath>(result_.outputPath);
    doneAtStart_ = done_;
    seconds_ = 0;
    askPending_ = false;
    trackLog_.clear();
    bool ok = false;
    try {
        ok = Convert(*temp_, doneAtStart_, seconds_);
    } catch (const std::exception&) {
        result_.message = Text(kTextProcessingError, kDefProcessingError);
        ok = false;
    }
    batchWatch_.Stop();
    if (ok) {
        const Placement placement = PlaceOutput();
        if (placement == Placement::kAsk) {
            // The question is the UI thread's (FinishTrack); the output waits for it, locked.
            askPending_ = true;
            return;
        }
        ok = placement == Placement::kPlaced;
    }
    FinishFigures(ok);
    // Whatever is left of the temporary file goes.
    temp_.reset();
}

void EncodingSession::FinishTrack() {
    if (askPending_) {
        askPending_ = false;
        FinishFigures(AskToReplace() && ReplaceOutput());
    }
    temp_.reset();
    if (result_.ok) {
        if (const auto identity = FileIdentity(result_.outputPath)) written_.insert(*identity);
    }
    for (const std::wstring& line : trackLog_) Log(line);
    trackLog_.clear();
}

void EncodingSession::FinishFigures(bool ok) {
    result_.ok = ok;
    const PlaylistItemPtr& item = currentItem_;
    std::wstring length;
    const bool hasLength = item && item->GetMeta(MetaType::LengthSecondsFloat, length);
    if (ok) {
        done_ = doneAtStart_ + ItemWeight(item);
        owner_.progress_(done_, total_);
    } else {
        done_ = doneAtStart_ + seconds_;
        if (hasLength) {
            total_ -= ItemWeight(item) - seconds_;
            owner_.progress_(done_, total_);
        }
    }
    UpdateTimes(true);
}
