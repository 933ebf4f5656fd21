// What `cmake --install` lays down, in a scratch prefix: the program in a folder of its own with
// the data folders it reads beside it and a link in bin/, its desktop entry (clean for
// desktop-file-validate, opening files as the command line takes them) named after the
// application id the program sends launcher progress under, and its icon at every hicolor size.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QImage>
#include <QString>

#include <filesystem>
#include <string>

#include "core/win7_specific.h"
#include "tests/app/program_run.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

class InstallTest : public programtest::ProgramRun {};

TEST_F(InstallTest, InstallsTheProgramItsDataTheDesktopEntryAndTheIcons) {
    const fs::path prefix = dir_ / "prefix";
    const testsupport::RunResult install = testsupport::Run(
        {QUILLET_CMAKE_COMMAND, "--install", testsupport::BuildDir().string(), "--prefix", prefix.string()});
    ASSERT_EQ(install.exitCode, 0) << install.out;

    // The link in bin/ leads to the program, which finds its data folders beside itself.
    const fs::path program = prefix / "lib" / "quillet" / "quillet";
    ASSERT_TRUE(fs::is_symlink(prefix / "bin" / "quillet"));
    EXPECT_EQ(fs::read_symlink(prefix / "bin" / "quillet"), fs::path("../lib/quillet/quillet"));
    EXPECT_EQ(fs::canonical(prefix / "bin" / "quillet"), fs::canonical(program));
    EXPECT_EQ(access(program.c_str(), X_OK), 0);
    for (const char* file : {"skin_controls.so", "lang/en.lang", "lang/de.lang", "skins/light.qss",
                             "skins/dark.qss", "copyrights/index.html"}) {
        const fs::path installed = prefix / "lib" / "quillet" / file;
        EXPECT_TRUE(fs::is_regular_file(installed)) << file;
        EXPECT_EQ(fs::file_size(installed), fs::file_size(testsupport::BuildDir() / file)) << file;
    }

    // The desktop entry carries the id under which launcher progress is sent.
    std::wstring id;
    Register(L"quillet");
    Service<IKoWin7Specific>()->MakeAppUserModelId(id, "");
    const std::string name = WideToUtf8(id);
    ASSERT_FALSE(name.empty());
    const fs::path entry = prefix / "share" / "applications" / (name + ".desktop");
    ASSERT_TRUE(fs::is_regular_file(entry)) << entry;
    const testsupport::RunResult validate = testsupport::Run({"desktop-file-validate", entry.string()});
    EXPECT_EQ(validate.exitCode, 0) << "desktop-file-validate is installed by scripts/install-deps.sh";
    EXPECT_EQ(validate.out, "");
    const std::vector<std::string> lines = testsupport::Lines(testsupport::ReadAll(entry));
    for (const std::string& line : {std::string("Exec=quillet --convert-files %F"), "Icon=" + name})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;

    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const fs::path icon = prefix / "share" / "icons" / "hicolor" /
                              (std::to_string(size) + "x" + std::to_string(size)) / "apps" / (name + ".png");
        const QImage image(QString::fromStdString(icon.string()));
        EXPECT_EQ(image.size(), QSize(size, size)) << icon;
        // Drawn, not blank: the middle is opaque.
        if (!image.isNull()) {
            EXPECT_EQ(qAlpha(image.pixel(size / 2, size / 2)), 255) << icon;
        }
    }
}

}  // namespace
