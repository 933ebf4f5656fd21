// The program's outer frame: which services exist, under which lookup names, with
// which dependencies and start-up parameters (RegisterProgramInterfaces), and the run
// of the user-interface thread's message loop around the dispatch window
// (RunApplication). main() builds the program manager, publishes it as
// GlobalProgramMgr, registers, runs, and releases the services again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/base_program_stuff.h"
#include "core/player_frame.h"
#include "core/program_info.h"

// The player-frame service of this program: there is no player frame of its own, so
// the frame window is the host window of the base program services.
class PlayerFrameFake : public KoPlayerFrameEmpty {
public:
    explicit PlayerFrameFake(IKoQueryInterface& mgr) : mgr_(mgr) {}
    win::HWND GetFrameWindow() override {
        return KoInterfaceRef<IKoBaseProgramStuff>(mgr_, "KoPlayerFrame").Get()->GetHostWindow();
    }

private:
    IKoQueryInterface& mgr_;
};

// The product code of the companion program, whose folder supplies the crash reporter
// and the FFmpeg libraries.
inline constexpr char kCompanionProductCode[] = "DZR";
inline constexpr wchar_t kCrashReporterFile[] = L"crash_report.exe";
inline constexpr wchar_t kCrashReporterArgs[] = L"--pk QL --df ";
inline constexpr wchar_t kNoLangsSwitch[] = L"--no-langs";

// The folder of the companion program's executable (with its trailing '/'), from the
// path the companion-programs service reports; a path that is not absolute is used
// unchanged.
std::wstring CompanionFolder(const std::wstring& executable);
// A file of the companion folder; an absolute name stays as it is.
std::wstring CompanionFile(const std::wstring& folder, const std::wstring& name);

// What loads the FFmpeg libraries: the folder (the companion program's "ffmpeg/"
// folder, or empty for the system's libraries), then the file names of avformat,
// avcodec, avutil, the resampler, swscale, avfilter and postproc (an empty name: not
// loaded). The registration decides its arguments, at its end, and leaves the call to
// the first use of the FFmpeg table (SetFfmpegLoadOnFirstUse); the result is not used.
// InstallProgramHooks installs the program's loader; tests may put their own.
using KoFfmpegLoader =
    std::function<bool(const std::wstring& folder, const std::vector<std::wstring>& files)>;
void SetFfmpegLoader(KoFfmpegLoader loader);

// The calls every start makes before the services are registered: the format
// conversion join of the provider manager, the playlist fill dialog, the codec
// families' provider registrations, the FFmpeg loader and the media probe.
void InstallProgramHooks();

// Registers every service on GlobalProgramMgr; `instance` is the program's module.
void RegisterProgramInterfaces(KoModuleHandle instance);
// The same on a given manager, with the command line given as one text.
void RegisterProgramInterfaces(IKoQueryInterface& mgr, KoModuleHandle instance,
                               const std::wstring& commandLine);

// Runs the program on GlobalProgramMgr; returns the exit code.
int RunApplication();
int RunApplication(IKoQueryInterface& mgr, const std::wstring& commandLine);

// After the services have gone: shows, one box each, the problems of the stores that no
// window could show any more (a store that could not be saved as the program ended: a
// read-only or full data folder). Nothing when the program was ended by a signal, and a
// signal that comes while a box is open closes it and shows no more; the standard error has
// them then.
void ShowStoreNoticesLeft();

// What the process returns for an exit code (-1 is status 255).
inline int ProcessExitStatus(int32_t code) {
    return static_cast<int>(static_cast<uint32_t>(code) & 0xFFu);
}
