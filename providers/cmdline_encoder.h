// The bridge to external encoder programs (lame, flac, oggenc...). A provider of such
// a format only describes the program (KoEncoderBaseExt); the provider manager puts a
// KoCmdlineEncoder in its place, which starts the program with the output folder as
// its working folder and a pipe as its standard input, writes a WAVE header and then
// the PCM data into the pipe as the conversion pulls audio through it, and at the end
// checks how the program ended. To the rest of the program it is an ordinary
// in-process encoder.
//
// The bridge's part is done when the program read everything it was sent, exited with 0,
// said nothing in its error output of a write that failed (where its provider names what it
// says then) and left a non-empty file; whether that file holds what was sent (a program may
// end well though a write failed) its reader tells (the conversion reads it back). A program
// that takes no input and does no work for the no-progress limit (uses no CPU time and has
// nothing waiting to run, itself or what it started: a program starved of CPU on a busy machine
// is not stalled), or does not end within that limit after the end of its input (whatever it
// writes or does meanwhile), is ended (SIGTERM, then SIGKILL)
// and its track fails; so does one the conversion aborts (Abort, from any thread). Every
// failure leaves an account in the program's language in GetFailureText, with the
// system's reason when the output's file system is full or read-only (or was nearly full
// while the program wrote), and the last line the program wrote to its standard error.
// The program is tied to the thread that opens the encoder: it is killed when that thread
// ends, or the whole program, however it ends. It leads a process group of its own, and
// whenever the bridge ends it (no progress, Abort, release before the end) or it ends by
// itself, what it started in turn is ended with it.
//
// The output file is made before the program starts and held open until the end: a
// folder that takes no file fails at once with the system's reason, and the room a failed
// program filled (and removed its file from) still shows when its failure is told.
//
// The program gets an argument vector, never a shell command line: the argument
// template is split at blanks and "%s" in a piece becomes the output file's name.
// A name that the locale of the child cannot carry is replaced by an ASCII temporary
// name in the private temporary folder ("kocle...", covered by a lock file beside it while
// the bridge lives), moved onto the output path when the program succeeds.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/temp_output.h"
#include "providers/provider_base.h"

// The program's arguments after its own name: the template split at blanks (empty
// pieces dropped), every "%s" inside a piece replaced by `fileName` (text inserted is
// not searched again).
std::vector<std::wstring> BuildEncoderArguments(const std::wstring& argumentTemplate,
                                                const std::wstring& fileName);

// How long an external encoder may take no input before it is ended, and how long it has to end
// after the end of its input.
inline constexpr int kEncoderNoProgressMs = 30000;
// What the names of the temporary files a program writes in the private temporary folder begin
// with; the program's start removes those a killed run left (RemoveAbandonedPrivateTempFiles).
inline constexpr wchar_t kEncoderTempPrefix[] = L"kocle";

class KoCmdlineEncoder : public KoEncoderBaseInt {
public:
    // `extensibleHeader`: the program gets the 68-byte WAVE header, else the 44-byte one.
    KoCmdlineEncoder(std::wstring programPath, std::wstring argumentTemplate, bool extensibleHeader);
    ~KoCmdlineEncoder() override;

    // Starts the program. KO_E_INVALID_ARG for an output format whose valid bits are
    // not whole bytes, a program path that names no file or a template without "%s";
    // KO_E_IO when the program cannot start. Any name the file system takes is handed
    // over: the arguments go to the program as a vector, with no length limit of a
    // command line.
    KoResult Open(const std::wstring& path) override;
    // Before Open: the no-progress limit in milliseconds (kEncoderNoProgressMs by default), which is
    // also the time the program has to end after the end of its input.
    void SetNoProgressLimit(int ms) { noProgressMs_ = ms; }
    // Before Open: false for a program that reads headerless PCM (its layout is in its
    // arguments); the pipe then carries the samples alone.
    void SetSendWaveHeader(bool send) { sendHeader_ = send; }
    // Before Open: the speaker masks, by channel count from one (0: none), of the layouts that go
    // with the plain header though the program gets the extensible one, for a program that keeps
    // the mask of every extensible header as a tag of its output (KoEncoderBaseExt::PlainHeaderMasks).
    void SetPlainHeaderMasks(std::vector<uint32_t> masks) { plainHeaderMasks_ = std::move(masks); }
    // Before Open: what the program writes to its standard error when it could not write its
    // file whole though it ends with 0 (KoEncoderBaseExt::WriteFailureMarks); such a run fails.
    void SetWriteFailureMarks(std::vector<std::string> marks) { writeFailureMarks_ = std::move(marks); }

    // Pulls a block and writes it into the pipe (the header before the first data).
    // The end block finishes (Close); any failure clears the block's valid flag and
    // ends the program.
    KoSoundDataPtr Read(int32_t frames) override;
    // Waits until the program has read everything, closes the pipe, waits for the
    // program's end and moves a temporary output into place. KO_OK only for a program
    // that read everything, exited with 0 and left a non-empty file.
    KoResult Close();
    void Abort() override;
    std::wstring GetFailureText() override;

    // The path the program writes: the output path, or the temporary "kocle" file.
    std::wstring GetProgramOutputPath() const;

private:
    bool WritePipe(const uint8_t* bytes, size_t count);
    bool WriteHeader();
    // Records why the work failed (the first reason wins), ends the program and
    // closes; false for the caller to return.
    bool Fail(platform::ChildWait why, const std::wstring& what);
    // Counts the bytes sent and now and then looks whether the output's file system is nearly
    // full, and keeps what it saw, for a program that frees its room before its failure shows.
    void LookAtRoom(size_t bytes);
    void EndProgram();
    // Creates (or opens) the file the program is to write and keeps it open; false, with
    // the reason in failure_, when the folder takes no file.
    bool HoldOutputFile(const std::wstring& path);
    // A failure's account with what goes with it: the reason its file system gives, if any,
    // and the last line the program wrote to its standard error.
    std::wstring Circumstances(std::wstring text);

    bool open_ = false;
    bool headerPending_ = false;
    bool sendHeader_ = true;
    std::vector<uint32_t> plainHeaderMasks_;
    std::vector<std::string> writeFailureMarks_;
    const bool extensibleHeader_;
    const std::wstring programPath_;
    const std::wstring argumentTemplate_;
    std::wstring outputPath_;
    std::wstring tempPath_;
    platform::Process process_;
    platform::UniqueFd outputFile_;  // the program's file, open from Open to its end
    bool outputCreated_ = false;     // Open made that file
    int noProgressMs_ = kEncoderNoProgressMs;
    std::wstring failure_;
    int refusalWhileRunning_ = 0;  // the output's file system was seen nearly full (ENOSPC) or read-only
    size_t sinceRoomLook_ = 0;     // bytes sent since the last look
    std::atomic<bool> aborted_{false};
    // Held from the start of a program that writes a temporary output until the bridge ends.
    platform::LockFile outputLock_;
    // The same for the file the program writes in the private folder in the output's stead.
    platform::LockFile tempLock_;
};
