#include "providers/cmdline_encoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "core/temp_path.h"
#include "core/utilities.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "providers/encoder_texts.h"
#include "providers/pcm_layout.h"
#include "providers/wav_provider.h"

namespace {

// How long a program asked to end (SIGTERM) may take before it is killed.
constexpr int kEndGraceMs = 1000;
constexpr int kPipeBytes = 0x100000;
constexpr int kNiceIncrement = 10;
constexpr int kStartAttempts = 3;
// While the program is fed, the room on its output's file system is looked at every so many
// bytes of its input: a program that empties its file when a write fails (wavpack) has freed
// that room by the time its failure is told. Between two looks the program takes at most those
// bytes and what the pipe held, and writes about as much (lossless output of noise is as large
// as its input): less room than that at the last look, and then a failure, is a full disk.
constexpr size_t kRoomLookBytes = 64 * 1024;
constexpr uint64_t kRunningNearlyFull = 2 * uint64_t{kPipeBytes};

std::string OnDisk(const std::wstring& path) {
    return WideToUtf8(path);
}

// Whole seconds, rounded up.
int Seconds(int ms) {
    return (ms + 999) / 1000;
}

std::wstring HowItEnded(const platform::ExitStatus& status) {
    if (status.exited) return kEncoderExitCode.Format({status.code});
    if (status.signal != 0) return kEncoderSignal.Format({status.signal});
    return kEncoderUnknownStatus.Load();
}

int64_t FileSize(const std::wstring& path) {
    struct stat st {};
    if (::stat(OnDisk(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
}

std::wstring ErrorText(int error) {
    return Utf8ToWide(platform::ErrorText(error));
}

}  // namespace

std::vector<std::wstring> BuildEncoderArguments(const std::wstring& argumentTemplate,
                                                const std::wstring& fileName) {
    std::vector<std::wstring> args;
    size_t pos = 0;
    while (pos < argumentTemplate.size()) {
        size_t end = argumentTemplate.find(L' ', pos);
        if (end == std::wstring::npos) end = argumentTemplate.size();
        if (end > pos) {
            const std::wstring piece = argumentTemplate.substr(pos, end - pos);
            std::wstring arg;
            size_t at = 0;
            for (size_t hit; (hit = piece.find(L"%s", at)) != std::wstring::npos; at = hit + 2)
                arg += piece.substr(at, hit - at) + fileName;
            arg += piece.substr(at);
            args.push_back(std::move(arg));
        }
        pos = end + 1;
    }
    return args;
}

KoCmdlineEncoder::KoCmdlineEncoder(std::wstring programPath, std::wstring argumentTemplate,
                                   bool extensibleHeader)
    : extensibleHeader_(extensibleHeader),
      programPath_(std::move(programPath)),
      argumentTemplate_(std::move(argumentTemplate)) {}

KoCmdlineEncoder::~KoCmdlineEncoder() {
    std::lock_guard guard(lock_);
    // Released before its end (a cancelled or failed conversion): the output is not
    // wanted, and the program must not outlive the track.
    if (open_) EndProgram();
    if (!tempPath_.empty() && FileExists(tempPath_)) platform::RemoveFile(OnDisk(tempPath_));
}

void KoCmdlineEncoder::Abort() {
    aborted_.store(true);
    process_.Interrupt();
}

std::wstring KoCmdlineEncoder::GetFailureText() {
    std::lock_guard guard(lock_);
    return failure_;
}

void KoCmdlineEncoder::EndProgram() {
    open_ = false;
    process_.CloseInput();
    // The program's group: whatever it started goes with it.
    process_.Terminate(kEndGraceMs);
}

bool KoCmdlineEncoder::HoldOutputFile(const std::wstring& path) {
    const std::string file = OnDisk(path);
    // 0666 less the umask, as the program would create it.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    outputCreated_ = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = ::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        failure_ = kOutputCannotCreateWhy.Format({ErrorText(errno)});
        return false;
    }
    outputFile_.Reset(fd);
    return true;
}

std::wstring KoCmdlineEncoder::Circumstances(std::wstring text) {
    // A program that removes its file on failure frees its room, but not while we hold it.
    int refusal = platform::FileSystemRefusal(outputFile_.Get());
    // One that empties its file first (wavpack truncates it) has freed the room already: what
    // the file system showed while the program wrote tells then.
    if (refusal == 0) refusal = refusalWhileRunning_;
    if (refusal != 0) text += L" (" + ErrorText(refusal) + L")";
    const std::string said = process_.LastErrorLine();
    if (!said.empty()) text = kEncoderLastMessage.Format({text, Utf8ToWide(said)});
    return text;
}

void KoCmdlineEncoder::LookAtRoom(size_t bytes) {
    sinceRoomLook_ += bytes;
    if (sinceRoomLook_ < kRoomLookBytes) return;
    sinceRoomLook_ = 0;
    // Once seen, kept: the program may have emptied its file before its failure shows.
    if (const int refusal = platform::FileSystemRefusal(outputFile_.Get(), kRunningNearlyFull))
        refusalWhileRunning_ = refusal;
}

bool KoCmdlineEncoder::Fail(platform::ChildWait why, const std::wstring& what) {
    std::wstring text;
    switch (why) {
        case platform::ChildWait::kStalled:
            text = kEncoderStalled.Format({Seconds(noProgressMs_)});
            break;
        case platform::ChildWait::kInterrupted:
            text = kEncoderStopped.Load();
            break;
        case platform::ChildWait::kEnded: {
            // It may have closed its input on its way out (wavpack does, before its last words):
            // its own end is awaited before it is made to end.
            platform::ExitStatus status;
            if (!process_.Wait(kEndGraceMs, &status)) status = process_.Terminate(kEndGraceMs);
            text = kEncoderEndedEarly.Format({HowItEnded(status)});
            break;
        }
        default:
            text = what;
            break;
    }
    if (failure_.empty()) failure_ = Circumstances(text);
    if (open_) EndProgram();
    outputFile_.Reset();
    return false;
}

std::wstring KoCmdlineEncoder::GetProgramOutputPath() const {
    return tempPath_.empty() ? outputPath_ : tempPath_;
}

KoResult KoCmdlineEncoder::Open(const std::wstring& path) {
    std::lock_guard guard(lock_);
    if (open_ || aborted_.load()) return KO_E_INVALID_ARG;
    const WAVEFORMATEXTENSIBLE format = outputFormat_;
    if (!IsFormatSet(format) || format.validBitsPerSample == 0 || format.validBitsPerSample % 8 != 0)
        return KO_E_INVALID_ARG;
    if (programPath_.empty() || !FileExists(programPath_)) return KO_E_INVALID_ARG;
    if (argumentTemplate_.find(L"%s") == std::wstring::npos) return KO_E_INVALID_ARG;

    std::wstring output = path;
    if (!IsAbsolutePath(output)) {
        std::error_code ec;
        const auto absolute = std::filesystem::absolute(std::filesystem::path(OnDisk(path)), ec);
        if (ec) return KO_E_INVALID_ARG;
        output = Utf8ToWide(absolute.string());
    }
    std::wstring folder = DirectoryOf(output);
    std::wstring name = PathFileName(output);
    if (name.empty()) return KO_E_INVALID_ARG;

    // A temporary output that the program writes itself (or that its file from the private
    // folder replaces at the end) is no file of ours to lock: the lock file beside it keeps
    // other batches' sweeps of abandoned outputs away until the bridge ends.
    if (platform::IsTempOutputName(OnDisk(PathFileName(output))) &&
        !outputLock_.Create(platform::TempOutputLockPath(OnDisk(output)))) {
        failure_ = kOutputCannotCreateWhy.Format({ErrorText(errno)});
        return KO_E_IO;
    }
    // The program reads its arguments in the locale it inherits; a name that locale
    // cannot hold is written under an ASCII name first, in a folder only we can write to,
    // with the permissions any new output gets. The file is locked from its first moment
    // (its descriptor is the held output file), and covered by a lock file beside it to the
    // end, which holds also when the program puts a file of its own in its place: the start of
    // another instance leaves it, and one that a kill left is removed at the next start.
    std::wstring tempPath;
    if (!platform::SurvivesCharset(name, platform::EnvironmentCharset())) {
        tempPath = MakeLockedTempFile(PathExtension(output), kEncoderTempPrefix, outputFile_, &tempLock_);
        if (tempPath.empty()) return KO_E_IO;
        folder = DirectoryOf(tempPath);
        name = PathFileName(tempPath);
    }
    // The working folder is the file's folder, so a name starting with '-' is handed
    // over as a relative path that no program reads as an option.
    const std::wstring argName = name.front() == L'-' ? L"./" + name : name;

    const auto args = BuildEncoderArguments(argumentTemplate_, argName);

    std::vector<std::string> argv{OnDisk(programPath_)};
    for (const auto& a : args) argv.push_back(OnDisk(a));

    platform::SpawnOptions options;
    options.workingFolder = OnDisk(folder);
    options.stdinPipe = true;
    options.pipeSize = kPipeBytes;
    options.stdoutMode = platform::SpawnOptions::Output::Null;
    options.niceIncrement = kNiceIncrement;
    // The program never outlives the conversion, even when the program is killed: the
    // thread that opens the encoder waits for the program's end.
    options.dieWithParent = true;
    // What the program starts in turn (a wrapper's encoder, a helper) is ended with it.
    options.ownProcessGroup = true;
    // Its last words tell why it failed.
    options.stderrMode = platform::SpawnOptions::Output::LastLine;

    // The file is made before the program starts: a folder that takes no file says why at
    // once, and the room the program filled stays taken until its failure is told.
    if (tempPath.empty() && !HoldOutputFile(output)) return KO_E_IO;

    bool started = false;
    for (int attempt = 0; attempt < kStartAttempts && !started; ++attempt) {
        int error = 0;
        started = process_.Start(argv, options, &error);
        // Only a momentary shortage of descriptors or processes is worth another try.
        if (!started && error != EMFILE && error != ENFILE && error != EAGAIN && error != EINTR) break;
    }
    if (!started) {
        outputFile_.Reset();
        if (!tempPath.empty() || outputCreated_)
            platform::RemoveFile(OnDisk(tempPath.empty() ? output : tempPath));
        return KO_E_IO;
    }

    outputPath_ = output;
    tempPath_ = tempPath;
    failure_.clear();
    refusalWhileRunning_ = 0;
    sinceRoomLook_ = 0;
    samplesSent_ = 0;
    // An abort that came while the program started still counts.
    if (aborted_.load()) process_.Interrupt();
    open_ = true;
    headerPending_ = true;
    return KO_OK;
}

bool KoCmdlineEncoder::WritePipe(const uint8_t* bytes, size_t count) {
    // A program that has ended (or closed its input) makes the write fail at once; one
    // that is reading lets it through as the pipe drains.
    const platform::ChildWait w = process_.WriteWithin(bytes, count, noProgressMs_);
    return w == platform::ChildWait::kDone || Fail(w, kEncoderInputNotWritten.Load());
}

bool KoCmdlineEncoder::WriteHeader() {
    const WAVEFORMATEXTENSIBLE header = PackedPcmLayout(outputFormat_);
    const int64_t frames = expectedFrames_;
    // The mask is the conversion's (the source's speakers), known only now.
    const size_t count = header.channels;
    const bool plain = count >= 1 && count <= plainHeaderMasks_.size() && plainHeaderMasks_[count - 1] != 0 &&
                       plainHeaderMasks_[count - 1] == header.channelMask;
    if (extensibleHeader_ && !plain) {
        const WavHeader68 bytes = BuildWavHeader68(frames, header);
        return WritePipe(bytes.data(), bytes.size());
    }
    WavHeader44 bytes = BuildWavHeader44(frames, header);
    // The plain header names float samples by their own format tag.
    if (IsFloatFormat(header)) bytes[20] = 3;
    return WritePipe(bytes.data(), bytes.size());
}

KoSoundDataPtr KoCmdlineEncoder::Read(int32_t frames) {
    std::lock_guard guard(lock_);
    KoSoundDataPtr block = ReadCounted(frames);
    if (!block || !block->valid || !open_) return block;

    if (headerPending_) {
        if (sendHeader_ && !WriteHeader()) block->valid = false;
        headerPending_ = false;
    }
    if (!block->valid) return block;

    const WAVEFORMATEXTENSIBLE& format = outputFormat_;
    if (block->frameCount > 0) {
        const size_t frameBytes = PackedPcmLayout(format).blockAlign;
        const size_t count = static_cast<size_t>(block->frameCount) * frameBytes;
        PcmArray packed;
        size_t packedBytes = 0;
        if (!PackInterleavedPcm(*block, packed, format, &packedBytes) || packedBytes < count) {
            block->valid = false;
            return block;
        }
        LookAtRoom(count);
        if (!WritePipe(packed.get(), count)) block->valid = false;
        samplesSent_ += count;
        return block;
    }

    // The end of the stream. No pad byte follows odd-length data, as a RIFF file would
    // have: nothing follows the data in the pipe, and programs told to read to the end of
    // their input (flac --ignore-chunk-sizes, oggenc --ignorelength) take it for a sample.
    if (Close() != KO_OK) block->valid = false;
    return block;
}

KoResult KoCmdlineEncoder::Close() {
    std::lock_guard guard(lock_);
    if (!open_) return failure_.empty() ? KO_OK : KO_E_IO;
    if (headerPending_ && sendHeader_ && !WriteHeader()) return KO_E_IO;
    headerPending_ = false;
    if (samplesSent_ < leastInputBytes_) {
        const WAVEFORMATEXTENSIBLE layout = PackedPcmLayout(outputFormat_);
        const size_t frameBytes = std::max<size_t>(layout.blockAlign, 1);
        const size_t missing = static_cast<size_t>(leastInputBytes_ - samplesSent_);
        const std::vector<uint8_t> silence((missing + frameBytes - 1) / frameBytes * frameBytes,
                                           layout.bitsPerSample == 8 ? 0x80 : 0);
        if (!WritePipe(silence.data(), silence.size())) return KO_E_IO;
        samplesSent_ += silence.size();
    }
    // Everything sent must have been read: a program may end well after reading only
    // the start of a short track that fitted into the pipe.
    const platform::ChildWait drained = process_.DrainWithin(noProgressMs_);
    if (drained != platform::ChildWait::kDone) {
        Fail(drained, kEncoderInputNotChecked.Load());
        return KO_E_IO;
    }
    // The room at the end of the input; the program's last writes come after it.
    LookAtRoom(kRoomLookBytes);
    process_.CloseInput();
    // From the end of its input the program has the no-progress limit to finish its file, and
    // what it writes meanwhile does not extend it: a program that adds a byte now and then would
    // hold the track, and the batch, for ever.
    platform::ExitStatus status;
    const platform::ChildWait ended = process_.WaitExitWithin(noProgressMs_, nullptr, &status);
    if (ended == platform::ChildWait::kStalled) {
        Fail(platform::ChildWait::kFailed, kEncoderNotFinished.Format({Seconds(noProgressMs_)}));
        return KO_E_IO;
    }
    if (ended != platform::ChildWait::kDone) {
        Fail(ended, kEncoderEndNotAwaited.Load());
        return KO_E_IO;
    }
    open_ = false;
    if (!status.Success()) {
        Fail(platform::ChildWait::kFailed, kEncoderFailedStatus.Format({HowItEnded(status)}));
        return KO_E_IO;
    }
    for (const std::string& mark : writeFailureMarks_) {
        if (!process_.ErrorOutputHas(mark)) continue;
        Fail(platform::ChildWait::kFailed, kOutputNotWritten.Load());
        return KO_E_IO;
    }
    const int64_t size = FileSize(GetProgramOutputPath());
    if (size <= 0) {
        Fail(platform::ChildWait::kFailed,
             size < 0 ? kEncoderWroteNoFile.Load() : kEncoderLeftEmptyFile.Load());
        return KO_E_IO;
    }
    // From another file system the file is copied beside the output under a temporary output's
    // name of its own, locked: what a kill leaves of the copy is swept as any abandoned output.
    // The reason is the output folder's (a full or read-only file system there), which the file
    // held in the private folder does not show.
    errno = 0;
    if (!tempPath_.empty() &&
        !platform::ReplaceFile(OnDisk(tempPath_), OnDisk(outputPath_),
                               platform::TempOutputName(OnDisk(PathFileName(outputPath_))))) {
        const int error = errno;
        Fail(platform::ChildWait::kFailed,
             kEncoderFileNotMoved.Load() + (error ? L" (" + ErrorText(error) + L")" : L""));
        return KO_E_IO;
    }
    outputFile_.Reset();
    return KO_OK;
}
