#include "engine/encoding_session.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cwctype>
#include <filesystem>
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

// The frames of the next read: a whole block, or what is left before the next progress
// notification.
int32_t BlockUntil(int64_t threshold, int64_t sinceNotify) {
    return static_cast<int32_t>(std::clamp<int64_t>(threshold - sinceNotify, 1, kBlockFrames));
}

std::wstring FallbackOutputName(const std::wstring& source) {
    std::wstring stem = PathFileName(CueTrackFilePath(source));
    const size_t dot = stem.rfind(L'.');
    if (dot != std::wstring::npos && dot > 0) stem.resize(dot);
    stem = ContainedRelativePath(stem);
    return stem.empty() ? std::wstring(L"Untitled") : stem;
}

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

std::unique_ptr<std::thread> EncodingSession::StartTrack(const PlaylistItemPtr& item) {
    result_ = KoTrackFinishedParam{};
    tagsSaved_ = false;
    trackStopped_ = false;
    if (!item) {
        result_.message = Text(kTextErrorOpeningFile, kDefErrorOpeningFile);
        return {};
    }

    std::wstring name;
    if (!KoInterfaceRef<IKoEncodingOutFiles>(mgr_, kScopeEncodingMgr).Get()->MakeOutputName(item, name)) {
        result_.message = Text(kTextErrorOutputName, kDefErrorOutputName);
        return {};
    }
    // Whatever the naming service gave, the output stays inside the destination folder.
    name = ContainedRelativePath(name);

    auto destination = KoInterfaceRef<IKoEncodingDestination>(mgr_, kScopeEncodingMgr).Get();
    std::wstring source;
    const bool haveSource = item->GetMeta(MetaType::SourcePath, source);
    // Tags that leave no name (a title ".."), which would make a hidden ".mp3": the
    // source file's name without its extension stands in.
    if (name.empty() || name.back() == L'/') name += FallbackOutputName(haveSource ? source : std::wstring());
    std::wstring folder;
    if (destination->GetType() != kDestinationSourceFolder) {
        folder = destination->GetFolder();
    } else {
        if (!haveSource) {
            result_.message = item->itemType == kItemTypeStream
                                  ? Text(kTextErrorOpeningStream, kDefErrorOpeningStream)
                                  : Text(kTextErrorOpeningFile, kDefErrorOpeningFile);
            return {};
        }
        folder = DirectoryOf(CueTrackFilePath(source));
    }
    if (!folder.empty() && folder.back() != L'/') folder += L'/';

    auto providers = KoInterfaceRef<IKoProviderManager>(mgr_, kScopeEncodingMgr).Get();
    const std::wstring extension = providers->GetLastFormatKey();
    name = FitFileName(name, extension);
    result_.outputPath = folder + name + L"." + extension;
    Log(Text(kTextOutputFile, kDefOutputFile, {result_.outputPath}));

    if (folder.empty() || !DirectoryExists(folder)) {
        std::error_code ec;
        if (folder.empty() ||
            !std::filesystem::create_directory(std::filesystem::path(WideToUtf8(folder)), ec)) {
            result_.message = Text(kTextErrorOutputFolder, kDefErrorOutputFolder);
            return {};
        }
    }

    // What a killed run left in a folder goes before this batch first writes there.
    const std::wstring outputFolder = result_.outputPath.substr(0, result_.outputPath.rfind(L'/') + 1);
    if (sweptFolders_.insert(outputFolder).second)
        platform::RemoveAbandonedTempFiles(WideToUtf8(outputFolder));

    const DestinationIfExist policy = destination->GetIfExist();
    ifExist_ = policy;
    mayReplace_ = policy != kIfExistSkip && policy != kIfExistAsk && policy != kIfExistAddNumber;
    outputStem_ = folder + name;
    outputExtension_ = extension;
    AvoidWrittenName(policy);
    if (FileExists(result_.outputPath)) {
        // Replacing the source with its own conversion would destroy the source while it
        // is read: such an output is refused, whatever the overwriting policy.
        const bool overwrites = policy != kIfExistSkip && policy != kIfExistAddNumber;
        if (overwrites && haveSource && SameFile(CueTrackFilePath(source), result_.outputPath)) {
            result_.message = Text(kTextOutputIsSource, kDefOutputIsSource);
            return {};
        }
        if (policy == kIfExistSkip) {
            result_.message = Text(kTextExistSkipped, kDefExistSkipped);
            return {};
        }
        if (policy == kIfExistAsk) {
            if (!AskToReplace()) return {};
            mayReplace_ = true;
        } else if (policy == kIfExistAddNumber) {
            // Any entry takes a name: a folder there could not be replaced by the file.
            for (uint64_t n = 1;; ++n) {
                std::wstring candidate = NumberedName(n);
                if (!PathExists(candidate)) {
                    result_.outputPath = std::move(candidate);
                    break;
                }
            }
            Log(Text(kTextExistRenamed, kDefExistRenamed, {PathFileName(result_.outputPath)}));
        }
    }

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

bool EncodingSession::Convert(KoTempPath& temp, float doneAtStart, float& seconds) {
    const std::wstring& tempPath = temp.GetPath();
    auto providers = KoInterfaceRef<IKoProviderManager>(mgr_, kScopeEncodingMgr).Get();
    auto effects = KoInterfaceRef<IKoActiveEffectsQueue>(mgr_, kScopeEncodingMgr).Get();
    auto params = mgr_.GetInitParam(kScopeEncodingMgr);
    auto param = [&](const char* name, int32_t def) { return params ? params->GetInt(name, def) : def; };
    const PlaylistItemPtr item = currentItem_;
    const bool tagsFromMeta = param(kParamTagsFromMeta, 0) != 0;

    std::wstring source;
    item->GetMeta(MetaType::SourcePath, source);
    KoDecoderPtr decoder;
    if (item->itemType == kItemTypeStream) {
        decoder = KoInterfaceRef<IKoPlaybackStreamSource>(mgr_, kScopeEncodingMgr).Get()->OpenStream(source);
        if (!decoder) {
            result_.message = Text(kTextErrorOpeningStream, kDefErrorOpeningStream);
            return false;
        }
    } else {
        KoDecoderList decoders = providers->OpenFile(source, nullptr);
        if (decoders.size() != 1 || !decoders.front()) {
            result_.message = Text(kTextErrorOpeningFile, kDefErrorOpeningFile);
            return false;
        }
        decoder = decoders.front();
    }

    // The temporary output is locked from its first moment to its final move, so that a sweep of
    // abandoned outputs (another program's batch into this folder) leaves it alone; the encoder
    // writes into the file made here. One that an encoder program replaces by a file of its own
    // is covered by the bridge's lock file until the program is done, and locked from then on.
    // The output name's own sub-folders come first (the destination folder exists by now).
    const std::wstring tempFolder = tempPath.substr(0, tempPath.rfind(L'/') + 1);
    std::error_code folderError;
    if (!tempFolder.empty())
        std::filesystem::create_directories(std::filesystem::path(WideToUtf8(tempFolder)), folderError);
    if (folderError) {
        result_.message = Text(kTextErrorOutputFolder, kDefErrorOutputFolder);
        return false;
    }
    if (!temp.Create()) {
        result_.message = OutputNotMade(errno);
        return false;
    }
    std::wstring encoderFailure;
    std::shared_ptr<KoEncoderBase> encoder =
        providers->CreateEncoder(tempPath, PathExtension(result_.outputPath), &encoderFailure);
    if (!encoder) {
        result_.message = encoderFailure.empty()
                              ? Text(kTextErrorCreatingOutput, kDefErrorCreatingOutput)
                              : Text(kTextEncoderFailed, kDefEncoderFailed, {encoderFailure});
        return false;
    }
    SetRunningEncoder(encoder);
    struct EncoderForget {
        EncodingSession& session;
        ~EncoderForget() { session.SetRunningEncoder(nullptr); }
    } encoderForget{*this};
    IKoTagPtr tags = tagsFromMeta ? nullptr : decoder->GetTag();

    WAVEFORMATEXTENSIBLE chainFormat{};
    std::shared_ptr<KoEffectBase> chain = effects->BuildChain(decoder, chainFormat);
    if (!chain) {
        result_.message = Text(kTextProcessingError, kDefProcessingError);
        return false;
    }
    // From here on the queue holds the chain's stages until it is told to let them go,
    // and the encoder (which holds the temporary file open) is released before the caller
    // moves or removes that file.
    struct ChainRelease {
        std::shared_ptr<IKoActiveEffectsQueue>& queue;
        ~ChainRelease() { queue->ResetChain(); }
    } chainRelease{effects};

    const int32_t notifyDelay = param(kParamNotifyDelay, -1);
    const double decoderRate = decoder->GetOutputFormat().samplesPerSec;
    const double outputRate = encoder->GetOutputFormat().samplesPerSec;
    if (decoderRate <= 0 || outputRate <= 0) {
        result_.message = Text(kTextIncompatibleFormats, kDefIncompatibleFormats);
        return false;
    }
    const int64_t threshold =
        notifyDelay <= 0
            ? kDefaultNotifyFrames
            : std::max<int64_t>(kMinNotifyFrames, static_cast<int64_t>(decoderRate) * notifyDelay / 1000);

    Stopwatch trackWatch;
    trackWatch.Start();
    batchWatch_.Start();
    struct WatchStop {
        Stopwatch& watch;
        ~WatchStop() { watch.Stop(); }
    } batchStop{batchWatch_};

    int64_t totalFrames = decoder->GetTotalFrames();
    int64_t sinceNotify = 0;
    double countedSeconds = 0;  // length found by the counting pass
    double weight = 1.0;
    // The bridge stands in for every external program; in-process encoders are trusted.
    const bool external = dynamic_cast<KoCmdlineEncoder*>(encoder.get()) != nullptr;
    // A length that is close rather than exact (a lossy stream's duration in its container) is
    // enough for the progress, which goes by the item's length, and the decoder tells of a stream
    // that ends far short of it: such a source is decoded once. An external program is told the
    // length ahead of the audio and writes it into its file (lame's ID3 TLEN frame, which an
    // unknown length makes 4294967295), so it gets the exact count.
    if (totalFrames < 0 && (decoder->GetStatedFrames() < 0 || external) &&
        param(kParamGetSamplesCount, 0) != 0) {
        KoDecoderList again = providers->OpenFile(source, nullptr);
        if (again.size() != 1 || !again.front()) {
            result_.message = Text(kTextErrorOpeningFile, kDefErrorOpeningFile);
            return false;
        }
        int64_t counted = 0;
        while (!IsCancelled()) {
            KoSoundDataPtr block = again.front()->Read(BlockUntil(threshold, sinceNotify));
            if (!block || !block->valid) {
                result_.message = FailureText(*again.front());
                return false;
            }
            if (block->frameCount <= 0) break;
            counted += block->frameCount;
            sinceNotify += block->frameCount;
            seconds = static_cast<float>(counted / decoderRate);
            if (sinceNotify >= threshold) {
                sinceNotify = 0;
                Notify(doneAtStart + 0.25f * seconds, trackWatch);
            }
        }
        totalFrames = counted;
        countedSeconds = counted / decoderRate;
        done_ = doneAtStart;
        weight = 0.75;
    }

    int64_t frames = totalFrames;
    if (!providers->ChainWithConversion(chain, encoder, &frames)) {
        result_.message =
            IncompatibleText(chain->GetOutputFormat().channels, encoder->GetOutputFormat().channels);
        return false;
    }
    encoder->SetTotalFrames(frames);

    bool ok = false;
    int64_t converted = 0;
    sinceNotify = 0;
    for (;;) {
        if (IsCancelled()) {
            StoppedByUser();
            break;
        }
        KoSoundDataPtr block = encoder->Read(BlockUntil(threshold, sinceNotify));
        if (!block || !block->valid) {
            // A stop wakes an encoder program that was waited on: its failure is the stop's.
            if (IsCancelled()) {
                StoppedByUser();
                break;
            }
            // Damage the decoder met comes first: the encoder only sees its effect.
            const std::wstring why = encoder->GetFailureText();
            const bool damaged = !decoder->GetDamage().fatal.empty();
            result_.message = damaged || why.empty() ? FailureText(*decoder)
                                                     : Text(kTextEncoderFailed, kDefEncoderFailed, {why});
            break;
        }
        if (block->frameCount <= 0) {
            // A source that gives no samples holds no audio: an empty output where its headers
            // state none (flac, sox and ffmpeg write one too), a failure where they state some or
            // it was cut short.
            const std::wstring cut = converted == 0 ? decoder->GetDamage().cutEnd : std::wstring();
            if (converted == 0 && (decoder->GetTotalFrames() != 0 || !cut.empty())) {
                result_.message =
                    Text(kTextDecodingError, kDefDecodingError, {cut.empty() ? kDamageNoAudio.Load() : cut});
                break;
            }
            ok = true;
            break;
        }
        converted += block->frameCount;
        sinceNotify += block->frameCount;
        seconds = static_cast<float>(converted / outputRate);
        if (sinceNotify >= threshold) {
            sinceNotify = 0;
            Notify(static_cast<float>(weight * converted / outputRate + 0.25 * countedSeconds) + doneAtStart,
                   trackWatch);
        }
    }
    // The encoder finishes its file as it goes; release everything before the file moves.
    const int64_t framesSent = encoder->GetFramesWritten();
    const KoDecodeDamage damage = decoder->GetDamage();
    if (ok && !temp.Lock()) {
        result_.message = OutputNotMade(errno);
        ok = false;
    }
    effects->ResetChain();
    chain.reset();
    SetRunningEncoder(nullptr);
    encoder.reset();
    decoder.reset();
    if (!ok) return false;
    if (external && !CheckEncoderOutput(tempPath, framesSent)) return false;
    if (damage.skipped > 0)
        Log(Text(kTextDamageSkipped, kDefDamageSkipped, {damage.skipped, damage.firstSkipped}));
    if (!damage.notice.empty()) Log(Text(kTextIncompleteSource, kDefIncompleteSource, {damage.notice}));
    if (!damage.cutEnd.empty()) Log(Text(kTextSourceCut, kDefSourceCut, {damage.cutEnd}));

    tags = tagsFromMeta ? TagFromMeta() : TagsForOutput(tags);
    tagsSaved_ = !tags || tags->IsEmpty();
    if (!tagsSaved_) {
        // A tag writer may put a rewritten file in the output's place: the lock file covers the
        // name until the new file is locked. A folder that takes no lock file any more (it
        // turned read-only, and the encoder program's lock file could not go) takes no tags
        // either: the output goes on without them, and its move says what the folder refuses.
        platform::LockFile cover;
        if (!cover.Create(platform::TempOutputLockPath(WideToUtf8(tempPath)))) return true;
        tagsSaved_ = providers->WriteTags(tempPath, tags, PathExtension(result_.outputPath)) == KO_OK;
        if (!temp.Lock()) {
            result_.message = OutputNotMade(errno);
            return false;
        }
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

std::wstring EncodingSession::OutputNotMade(int error) {
    return Text(kTextEncoderFailed, kDefEncoderFailed,
                {kOutputCannotCreateWhy.Format({Utf8ToWide(platform::ErrorText(error))})});
}

std::wstring EncodingSession::NumberedName(uint64_t n) const {
    return outputStem_ + L" (" + std::to_wstring(n) + L")." + outputExtension_;
}

bool EncodingSession::WrittenByBatch(const std::wstring& path) const {
    const auto identity = FileIdentity(path);
    return identity && written_.count(*identity) > 0;
}

void EncodingSession::AvoidWrittenName(DestinationIfExist policy) {
    if (!WrittenByBatch(result_.outputPath)) return;
    // A folder is never a file the policy could replace; under "add a number" no entry is.
    const auto usable = [&](const std::wstring& path) {
        if (WrittenByBatch(path)) return false;
        return policy == kIfExistAddNumber ? !PathExists(path) : FileExists(path) || !PathExists(path);
    };
    for (uint64_t n = 1;; ++n) {
        std::wstring candidate = NumberedName(n);
        if (usable(candidate)) {
            result_.outputPath = std::move(candidate);
            break;
        }
    }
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
