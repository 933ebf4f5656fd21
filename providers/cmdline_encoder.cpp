#include "providers/cmdline_encoder.h"

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "core/utilities.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "providers/pcm_layout.h"
#include "providers/wav_provider.h"

namespace {

constexpr int kCloseTimeoutMs = 3000;
constexpr int kPipeBytes = 0x100000;
constexpr int kNiceIncrement = 10;
constexpr int kStartAttempts = 3;
constexpr size_t kMaxCommandLine = 260;

std::string OnDisk(const std::wstring& path) {
    return WideToUtf8(path);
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
    if (open_) Close();
    if (!tempPath_.empty() && FileExists(tempPath_)) platform::RemoveFile(OnDisk(tempPath_));
}

std::wstring KoCmdlineEncoder::GetProgramOutputPath() const {
    return tempPath_.empty() ? outputPath_ : tempPath_;
}

KoResult KoCmdlineEncoder::Open(const std::wstring& path) {
    std::lock_guard guard(lock_);
    if (open_) return KO_E_INVALID_ARG;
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

    // The program reads its arguments in the locale it inherits; a name that locale
    // cannot hold is written under an ASCII name first.
    std::wstring tempPath;
    if (!platform::SurvivesCharset(name, platform::EnvironmentCharset())) {
        tempPath = MakeUniqueTempFileName(PathExtension(output), L"kocle");
        if (tempPath.empty()) return KO_E_IO;
        // The name is reserved in a folder only we can write to; the program creates
        // the file itself, with the permissions any new output gets.
        platform::RemoveFile(OnDisk(tempPath));
        folder = DirectoryOf(tempPath);
        name = PathFileName(tempPath);
    }
    // The working folder is the file's folder, so a name starting with '-' is handed
    // over as a relative path that no program reads as an option.
    const std::wstring argName = name.front() == L'-' ? L"./" + name : name;

    const auto args = BuildEncoderArguments(argumentTemplate_, argName);
    // The limit of the command line the program was designed for: quoted program
    // path, a blank, the template with every "%s" as the quoted name.
    size_t placeholders = 0;
    for (size_t at = 0; (at = argumentTemplate_.find(L"%s", at)) != std::wstring::npos; at += 2)
        ++placeholders;
    const size_t commandLength =
        programPath_.size() + 3 + argumentTemplate_.size() + placeholders * name.size();
    if (commandLength >= kMaxCommandLine) {
        if (!tempPath.empty()) platform::RemoveFile(OnDisk(tempPath));
        return KO_E_INVALID_ARG;
    }

    std::vector<std::string> argv{OnDisk(programPath_)};
    for (const auto& a : args) argv.push_back(OnDisk(a));

    platform::SpawnOptions options;
    options.workingFolder = OnDisk(folder);
    options.stdinPipe = true;
    options.pipeSize = kPipeBytes;
    options.stdoutMode = platform::SpawnOptions::Output::Null;
    options.stderrMode = platform::SpawnOptions::Output::Null;
    options.niceIncrement = kNiceIncrement;

    bool started = false;
    for (int attempt = 0; attempt < kStartAttempts && !started; ++attempt) {
        int error = 0;
        started = process_.Start(argv, options, &error);
        // Only a momentary shortage of descriptors or processes is worth another try.
        if (!started && error != EMFILE && error != ENFILE && error != EAGAIN && error != EINTR) break;
    }
    if (!started) {
        if (!tempPath.empty()) platform::RemoveFile(OnDisk(tempPath));
        return KO_E_IO;
    }

    outputPath_ = output;
    tempPath_ = tempPath;
    bytesWritten_ = 0;
    open_ = true;
    headerPending_ = true;
    return KO_OK;
}

bool KoCmdlineEncoder::WritePipe(const uint8_t* bytes, size_t count) {
    // A program that has ended (or closed its input) makes the write fail with EPIPE
    // at once; one that is reading lets it through as the pipe drains.
    return process_.Write(bytes, count);
}

bool KoCmdlineEncoder::WriteHeader() {
    const WAVEFORMATEXTENSIBLE header = PackedPcmLayout(outputFormat_);
    const auto frames = static_cast<uint32_t>(static_cast<uint64_t>(expectedFrames_));
    if (extensibleHeader_) {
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
        if (!WriteHeader()) block->valid = false;
        headerPending_ = false;
    }
    if (!block->valid) return block;

    const WAVEFORMATEXTENSIBLE& format = outputFormat_;
    if (block->frameCount > 0) {
        const size_t frameBytes = PackedPcmLayout(format).blockAlign;
        const size_t count = static_cast<size_t>(block->frameCount) * frameBytes;
        PcmArray packed;
        size_t packedBytes = 0;
        if (PackInterleavedPcm(*block, packed, format, &packedBytes) && packedBytes >= count &&
            WritePipe(packed.get(), count)) {
            bytesWritten_ += count;
        } else {
            block->valid = false;
        }
        return block;
    }

    // The end of the stream: RIFF chunks are padded to an even length.
    if (bytesWritten_ % 2 != 0) {
        const uint8_t zero = 0;
        if (!WritePipe(&zero, 1)) block->valid = false;
    }
    if (block->valid) {
        // Let the program consume what is queued before the close timeout starts.
        process_.WaitInputDrained(-1);
        if (Close() != KO_OK) block->valid = false;
    }
    return block;
}

KoResult KoCmdlineEncoder::Close() {
    std::lock_guard guard(lock_);
    if (!open_) return KO_OK;
    open_ = false;
    process_.CloseInput();
    const platform::ExitStatus status = process_.WaitOrKill(kCloseTimeoutMs);
    // A program that ended well but wrote no file (it read nothing, or refused the
    // input quietly) has not encoded the track.
    bool ok = status.Success() && FileExists(GetProgramOutputPath());
    if (ok && !tempPath_.empty()) ok = platform::ReplaceFile(OnDisk(tempPath_), OnDisk(outputPath_));
    return ok ? KO_OK : KO_E_IO;
}
