/*
 * Checks FinishAction, which remembers each track result passed to OnTrackFinished. When
 * OnFinished ends the batch, it shows the log, opens the folder of the outputs or starts the
 * companion player, as the AtFinish settings ask. The Finish fixture registers program info,
 * settings, the encoding manager and a Products object that decides whether the player is found.
 * It also routes folder opening to a recording lambda and counts log calls. OnFinished(true) marks
 * a cancelled batch, and both the cancelled and the completed batch below leave Remembered empty.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/our_products.h"
#include "core/program_info.h"
#include "core/settings.h"
#include "core/utilities.h"
#include "engine/encoding_mgr.h"
#include "engine/finish_action.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ReadAll;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;
using testsupport::WriteAll;

// The companion player is "installed" at the given path.
class Products : public KoOurProductsEmpty {
public:
    // Only the code "DZR" with a non-empty player path reports an installed program; any other
    // code returns false.
    bool GetInstalledExePath(const std::string& code, std::wstring& path) override {
        if (code != "DZR" || player.empty()) return false;
        path = player;
        return true;
    }
    std::wstring player;  // empty: not installed
};

class Finish : public ::testing::Test {
protected:
    Finish() {
        KoRegisterObject<IKoProgramInfo>(mgr_, info_, {});
        KoRegisterService<IKoProgramSettings, KoProgramSettings>(mgr_, {"KoProgramInfo"});
        KoRegisterObject<IKoOurProducts>(mgr_, products_, {});
        KoRegisterService<IKoEncodingMgr, EncodingMgr>(mgr_, {});
        // Records the folder and the selected files instead of asking a file manager, so tests can
        // check what would have opened.
        action_->SetFolderOpener([this](const std::wstring& folder, const std::set<std::wstring>& files) {
            openedFolder_ = folder;
            selected_ = files;
            ++opened_;
        });
    }

    std::shared_ptr<IKoProgramSettings> Settings() { return KoInterfaceRef<IKoProgramSettings>(mgr_).Get(); }

    // Reports one finished track through a pointer to a local result, which lives only for this
    // call.
    void Track(const std::wstring& path, bool ok) {
        KoTrackFinishedParam result;
        result.outputPath = path;
        result.ok = ok;
        KoTrackFinishedParam* p = &result;
        action_->OnTrackFinished(p);
    }

    // A stand-in player: writes its working folder and each argument on a line.
    fs::path WritePlayer() {
        // The folder name has a space, so the test checks that the player's working folder is
        // passed intact.
        const fs::path player = dir_ / "player dir" / "player";
        fs::create_directories(player.parent_path());
        // The script writes to a .tmp file and renames it to .out. The test waits for .out to
        // appear, so it never reads half-written output.
        WriteAll(player,
                 "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$0.tmp\"\n"
                 "mv \"$0.tmp\" \"$0.out\"\n");
        ::chmod(player.c_str(), 0755);
        return player;
    }

    ScratchDir dir_;
    ScopedEnv config_{"XDG_CONFIG_HOME", (dir_ / "config").string()};
    ScopedEnv data_{"XDG_DATA_HOME", (dir_ / "data").string()};
    ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"};  // no file manager pops up
    std::shared_ptr<IKoProgramInfo> info_ =
        create_shared_on_static<IKoProgramInfo>(KoProgramInfo::Instance());
    std::shared_ptr<Products> products_ = std::make_shared<Products>();
    KoProgramMgr mgr_;
    int logShown_ = 0;
    // Declared after mgr_, which it is built from; the lambda counts each log display.
    std::shared_ptr<FinishAction> action_ = std::make_shared<FinishAction>(mgr_, [this] { ++logShown_; });
    std::wstring openedFolder_;
    std::set<std::wstring> selected_;
    int opened_ = 0;
};

// Cancelling shows no log although ShowLog is not turned off, and opens nothing despite
// OpenFolder. It still clears the remembered tracks.
TEST_F(Finish, ACancelledBatchDoesNothingAndForgetsItsFiles) {
    Settings()->SetInt(L"AtFinish\\OpenFolder", 1);
    Track(L"/out/a.wav", true);
    action_->OnFinished(true);
    EXPECT_EQ(logShown_, 0);
    EXPECT_EQ(opened_, 0);
    EXPECT_TRUE(action_->Remembered().empty());
}

// The first successful track fixes the folder "/out/". The selection holds only the successful
// files directly in it, so c.wav in /other, d.wav in /out/sub and the failed file are left out;
// the set orders a before b.
TEST_F(Finish, OnlyTheFirstOutputsFolderIsOpenedWithItsFilesSelected) {
    Settings()->SetInt(L"AtFinish\\OpenFolder", 1);
    Track(L"/out/b.wav", true);
    Track(L"/other/c.wav", true);
    Track(L"/out/failed.wav", false);
    Track(L"/out/a.wav", true);
    Track(L"/out/sub/d.wav", true);
    action_->OnFinished(false);
    EXPECT_EQ(logShown_, 1);
    EXPECT_EQ(opened_, 1);
    EXPECT_EQ(openedFolder_, L"/out/");
    EXPECT_EQ(selected_, (std::set<std::wstring>{L"/out/a.wav", L"/out/b.wav"}));
    EXPECT_TRUE(action_->Remembered().empty());
}

// The log appears without ShowLog being set, but with only failed tracks no folder opens. The
// second OnFinished has nothing remembered, and with ShowLog at 0 it adds no log.
TEST_F(Finish, WithoutSuccessfulTracksOnlyTheLogIsShown) {
    Settings()->SetInt(L"AtFinish\\OpenFolder", 1);
    Settings()->SetInt(L"AtFinish\\PlayInDZR", 1);
    Track(L"/out/failed.wav", false);
    action_->OnFinished(false);
    EXPECT_EQ(logShown_, 1);
    EXPECT_EQ(opened_, 0);

    Settings()->SetInt(L"AtFinish\\ShowLog", 0);
    action_->OnFinished(false);
    EXPECT_EQ(logShown_, 1);
}

// Quotes, spaces, $( ), backticks and a semicolon must reach the script unchanged, each path as
// one argument after "--play-files". The file that a shell running the "$(touch pwned)" text would
// create must not exist.
TEST_F(Finish, TheCompanionPlayerGetsEveryPathAsOneArgument) {
    const fs::path player = WritePlayer();
    products_->player = Utf8ToWide(player.string());
    Settings()->SetInt(L"AtFinish\\PlayInDZR", 1);
    Settings()->SetInt(L"AtFinish\\ShowLog", 0);
    const std::vector<std::wstring> paths = {L"/out/My Song \"1\".wav", L"/other/$(touch pwned) `x`;.wav",
                                             L"/out/plain.wav"};
    for (const auto& p : paths) Track(p, true);
    action_->OnFinished(false);
    EXPECT_EQ(opened_, 0);

    const fs::path out = player.string() + ".out";
    // Nothing waits for the player, so this polls up to 500 times 20 ms, about ten seconds, for
    // its output.
    for (int i = 0; i < 500 && !fs::exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(out)) << "the player was not started";
    // pwd's line comes first, which shows the player runs in its own folder.
    std::string expected = (dir_ / "player dir").string() + "\n--play-files\n";
    for (const auto& p : paths) expected += WideToUtf8(p) + "\n";
    EXPECT_EQ(ReadAll(out), expected);
    EXPECT_FALSE(fs::exists(dir_ / "player dir" / "pwned"));
}

TEST_F(Finish, WithoutTheCompanionPlayerNothingStarts) {
    Settings()->SetInt(L"AtFinish\\PlayInDZR", 1);
    Track(L"/out/a.wav", true);
    action_->OnFinished(false);  // no player is installed
    EXPECT_EQ(logShown_, 1);
}

// Connect hooks the action to the end of an encoding manager batch, and an empty EncodeList
// finishes at once and shows the log. After the test drops its last reference, a second batch
// calls nothing.
TEST_F(Finish, ConnectFollowsTheEncodingManagerUntilTheActionGoes) {
    FinishAction::Connect(action_);
    auto encoder = KoInterfaceRef<IKoEncodingMgr>(mgr_).Get();
    encoder->EncodeList({}, nullptr, nullptr);
    EXPECT_EQ(logShown_, 1);
    action_.reset();
    encoder->EncodeList({}, nullptr, nullptr);  // nothing is left to call
    EXPECT_EQ(logShown_, 1);
}

}  // namespace
