/*
 * Installs the platform crash handler when it is constructed, but only if the start-up parameters
 * name an existing reporter file. The configuration is filled from ReportFolder, the file prefix
 * and ReporterArgv, and installed_ keeps the install's result.
 */
#include "core/crash_report.h"

#include "platform/crash.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace {

const char* const kName = "KoCrashReport";

}  // namespace

KoCrashReport::KoCrashReport(IKoQueryInterface& mgr) {
    auto params = mgr.GetInitParam(kName);
    const std::wstring program = params->GetString("RunProgram", L"");
    // An empty or nonexistent program leaves installed_ false and installs nothing.
    if (program.empty()) return;
    const std::string programPath = platform::ToUtf8(program);
    if (!platform::FileExists(programPath)) return;

    platform::crash::CrashConfig config;
    config.reportFolder = ReportFolder();
    config.prefix = platform::ToUtf8(params->GetString("FilePrefix", L"koreport"));
    config.extension = "dmp";
    config.reporterArgv = ReporterArgv(program, params->GetString("RunArgs", L""));
    installed_ = platform::crash::InstallCrashHandler(config);
}

std::vector<std::string> KoCrashReport::ReporterArgv(const std::wstring& program, const std::wstring& args) {
    std::vector<std::string> argv = {platform::ToUtf8(program)};
    // The arguments are the program's own fixed text ("--pk QL --df "): each blank
    // separates two of them, and the report path follows as one more.
    std::wstring current;
    // Blanks and tabs both separate, and runs of them give no empty arguments; for example, "a
    // b\t" gives a and b after the program.
    for (wchar_t c : args) {
        if (c == L' ' || c == L'\t') {
            if (!current.empty()) argv.push_back(platform::ToUtf8(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) argv.push_back(platform::ToUtf8(current));
    return argv;
}

std::string KoCrashReport::ReportFolder() {
    std::string folder = platform::PrivateTempFolder();
    // The executable's folder is used when the private temporary folder is unknown or does not
    // exist.
    if (folder.empty() || !platform::DirectoryExists(folder))
        folder = platform::ParentFolder(platform::ExecutablePath());
    return folder;
}
