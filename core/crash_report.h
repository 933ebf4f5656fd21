// The crash report service: from its creation on, a crash of the program leaves a
// text report in the user's temporary folder and starts the companion program's
// crash reporter on it. It has no operations; it exists only when start-up knows the
// reporter, and it is created at once so that its handlers are in place early.
//
// Start-up parameters of "KoCrashReport" (strings): "RunProgram", the reporter's
// full path (nothing is installed when it is empty or not an existing file);
// "RunArgs", blank-separated arguments put before the report's path; "FilePrefix",
// the start of the report's name (default "koreport"; then the tick count and ".dmp").
//
// SIGTERM, SIGINT and SIGHUP are not crashes and are not handled here: they close the program
// in order (see KoBaseProgramStuff).
#pragma once

#include <string>
#include <vector>

#include "core/interface_ref.h"

class IKoCrashReport;

// Registered by name only: nothing looks the service up, so it has no null object.
template <>
struct KoServiceTraits<IKoCrashReport> {
    static constexpr const char* name = "KoCrashReport";
};

class IKoCrashReport {
public:
    virtual ~IKoCrashReport() = default;
};

class KoCrashReport : public IKoCrashReport {
public:
    explicit KoCrashReport(IKoQueryInterface& mgr);

    // Whether the handlers were installed (a usable reporter was given).
    bool Installed() const { return installed_; }

    // The reporter's argument vector before the report path: the program, then
    // RunArgs split at blanks.
    static std::vector<std::string> ReporterArgv(const std::wstring& program, const std::wstring& args);
    // Where reports go: the private temporary folder, else the program's own folder.
    static std::string ReportFolder();

private:
    bool installed_ = false;
};
