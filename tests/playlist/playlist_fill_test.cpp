/*
 * Tests the playlist fill service on its own, with no window: a hook replaces the progress dialog
 * with FakeDialog and counts playback restarts instead of playing. FixedFrame supplies a fixed
 * owner handle, and RefusingPlaylistMgr stands for a playlist that takes no items. Each test
 * registers the playlist manager it needs before the first call to Fill(), which creates the
 * service lazily. The tests cover the busy signal, replacing and playing, the synchronous
 * PlayPath, the fields of each dialog request, the rule that only one dialog runs at a time, and
 * the temporary M3U8 list behind AddPaths.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/player_frame.h"
#include "core/program_info.h"
#include "core/settings.h"
#include "core/utilities.h"
#include "engine/navigate_volume.h"
#include "playlist/m3u_text.h"
#include "playlist/playlist_fill.h"
#include "playlist/playlist_mgr.h"
#include "tests/playlist/fake_providers.h"
#include "tests/playlist/item_paths.h"
#include "tests/support/test_support.h"

namespace {

using playlisttest::PlaylistPaths;
using playlisttest::WavOnlyProviderManager;
using playlisttest::WriteWav;
using testsupport::ReadAll;
using testsupport::ScopedEnv;
using testsupport::ScratchDir;

// Stands in for the progress dialog: records what it was asked to do and stays "open"
// until the test ends it the way the real dialog does.
class FakeDialog final : public IPlaylistFillDialog {
public:
    FakeDialog(KoPlaylistFill& service, PlaylistFillRequest request, win::HWND owner)
        : service(&service), request(std::move(request)), owner(owner) {}
    void BringToFront() override { ++broughtToFront; }
    void ServiceGone() override { service = nullptr; }
    // Same order as the real dialog: the fill is reported ended first, then the service lets go of
    // this dialog, after which IsBusy is false.
    void End() {
        service->FillEnded();
        service->DialogGone(this);
    }

    KoPlaylistFill* service;
    PlaylistFillRequest request;
    win::HWND owner;
    int broughtToFront = 0;
};

class FixedFrame : public KoPlayerFrameEmpty {
public:
    explicit FixedFrame(IKoQueryInterface&) {}
    // 42 is an arbitrary handle, checked against each request's owner.
    win::HWND GetFrameWindow() override { return reinterpret_cast<win::HWND>(uintptr_t{42}); }
};

// A playlist manager that takes no items (every add fails).
class RefusingPlaylistMgr : public KoPlaylistMgrEmpty {
public:
    explicit RefusingPlaylistMgr(IKoQueryInterface&) {}
    void RemoveAllItems() override { ++cleared; }
    int cleared = 0;
};

class PlaylistFillTest : public ::testing::Test {
protected:
    // No playlist manager is registered here; each test picks the real one or the refusing one.
    PlaylistFillTest() {
        ResetSupportedAudioFilterForTesting();
        KoRegisterObject<IKoProgramInfo>(mgr_, info_, {});
        KoRegisterObject<IKoProviderManager>(mgr_, providers_, {});
        KoRegisterService<IKoProgramSettings, KoProgramSettings>(mgr_, {"KoProgramInfo"});
        KoRegisterService<IKoPlaybackNavigate, KoPlaybackNavigate>(mgr_, {"KoProgramSettings"});
        KoRegisterService<IKoPlayerFrame, FixedFrame>(mgr_, {});
        KoPlaylistFillHooks hooks;
        hooks.openDialog = [this](KoPlaylistFill& service, const PlaylistFillRequest& request,
                                  win::HWND owner) {
            // The hook returns a raw pointer while dialogs_ keeps ownership, so clearing dialogs_
            // destroys the dialogs and whatever their requests hold.
            dialogs_.push_back(std::make_unique<FakeDialog>(service, request, owner));
            return dialogs_.back().get();
        };
        hooks.restartPlayback = [this](IKoQueryInterface&) { ++restarts_; };
        KoSetPlaylistFillHooks(hooks);
    }
    ~PlaylistFillTest() override {
        KoSetPlaylistFillHooks({});
        ResetSupportedAudioFilterForTesting();
    }

    void UseRealPlaylistMgr() {
        KoRegisterService<IKoPlaylistMgr, KoPlaylistMgr>(mgr_, {"KoPlaybackNavigate", "KoProgramSettings"});
    }
    std::shared_ptr<IKoPlaylistMgr> Playlists() { return KoInterfaceRef<IKoPlaylistMgr>(mgr_).Get(); }
    KoPlaylistFill& Fill() {
        // Created on first use, so a playlist manager registered earlier in the test is seen, and
        // fill_.reset() can destroy the service while a dialog is still open.
        if (!fill_) fill_ = std::make_unique<KoPlaylistFill>(mgr_);
        return *fill_;
    }
    static PlaylistItemPtr Item(const std::wstring& path) {
        auto item = std::make_shared<PlaylistItem>(kItemTypeFile);
        item->meta[MetaType::FilePath] = path;
        return item;
    }
    std::vector<std::wstring> CurrentPaths() { return PlaylistPaths(*Playlists()); }
    std::wstring PlayingPath() {
        uint32_t id = 0;
        std::wstring path;
        if (auto item = Playlists()->GetPlayingItem(id)) item->GetMeta(MetaType::FilePath, path);
        return path;
    }
    std::wstring Path(const std::string& name) const { return Utf8ToWide((dir_ / name).string()); }

    ScratchDir dir_;
    ScopedEnv config_{"XDG_CONFIG_HOME", (dir_ / "config").string()};
    ScopedEnv data_{"XDG_DATA_HOME", (dir_ / "data").string()};
    ScopedEnv runtime_{"XDG_RUNTIME_DIR", dir_.str()};
    std::shared_ptr<IKoProgramInfo> info_ =
        create_shared_on_static<IKoProgramInfo>(KoProgramInfo::Instance());
    std::shared_ptr<WavOnlyProviderManager> providers_ = std::make_shared<WavOnlyProviderManager>();
    KoProgramMgr mgr_;
    std::vector<std::unique_ptr<FakeDialog>> dialogs_;
    int restarts_ = 0;
    // Declared last, so the service is destroyed before the dialogs and the program manager.
    std::unique_ptr<KoPlaylistFill> fill_;
};

TEST_F(PlaylistFillTest, BusyFiresOnlyAroundSeveralItems) {
    UseRealPlaylistMgr();
    std::vector<bool> busy;
    auto connection = Fill().ConnectBusy([&busy](const bool& b) { busy.push_back(b); });

    // A single item, and likewise an empty list, is added without any busy signal.
    Fill().AddFiles({Item(L"/m/one.wav")}, false);
    EXPECT_TRUE(busy.empty());
    Fill().AddFiles({}, false);
    EXPECT_TRUE(busy.empty());

    int countAtBusy = -1;
    auto inner = Fill().ConnectBusy([&](const bool& b) {
        if (!b) countAtBusy = Playlists()->GetItemCount();
    });
    Fill().AddFiles({Item(L"/m/two.wav"), Item(L"/m/three.wav")}, false);
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));
    // Both listeners see the signal; at false, all three items are already in the playlist.
    EXPECT_EQ(countAtBusy, 3);  // false comes after the additions
    // Appended, nothing plays.
    EXPECT_EQ(CurrentPaths(), (std::vector<std::wstring>{L"/m/one.wav", L"/m/two.wav", L"/m/three.wav"}));
    EXPECT_EQ(restarts_, 0);
}

TEST_F(PlaylistFillTest, PlayReplacesTheItemsAndPlaysTheFirstNewOne) {
    UseRealPlaylistMgr();
    Fill().AddFiles({Item(L"/m/old.wav")}, false);
    // With play true, the old item is removed, the first new item becomes the playing one, and the
    // playback is restarted once.
    Fill().AddFiles({Item(L"/m/a.wav"), Item(L"/m/b.wav")}, true);
    EXPECT_EQ(CurrentPaths(), (std::vector<std::wstring>{L"/m/a.wav", L"/m/b.wav"}));
    EXPECT_EQ(PlayingPath(), L"/m/a.wav");
    EXPECT_EQ(restarts_, 1);
}

TEST_F(PlaylistFillTest, PlayWithNoItemAddedStartsNothing) {
    KoRegisterService<IKoPlaylistMgr, RefusingPlaylistMgr>(mgr_, {});
    // The refusing manager adds nothing, so there is nothing to play and no restart.
    Fill().AddFiles({Item(L"/m/a.wav")}, true);
    EXPECT_EQ(restarts_, 0);
}

TEST_F(PlaylistFillTest, PlayPathCollectsOnTheCallingThread) {
    UseRealPlaylistMgr();
    WriteWav(dir_ / "tone.wav", 8000, 1, 800);
    Fill().AddFiles({Item(L"/m/old.wav")}, false);
    // Reads the file and plays it before returning, with no dialog and no busy state left behind.
    EXPECT_TRUE(Fill().PlayPath(Path("tone.wav"), kItemModeDecode));
    EXPECT_EQ(CurrentPaths(), std::vector<std::wstring>{Path("tone.wav")});
    EXPECT_EQ(PlayingPath(), Path("tone.wav"));
    EXPECT_EQ(restarts_, 1);
    EXPECT_FALSE(Fill().IsBusy());
    // A path that yields nothing still empties the playlist, and reports false.
    EXPECT_FALSE(Fill().PlayPath(Path("missing.wav"), kItemModeDecode));
    EXPECT_TRUE(CurrentPaths().empty());
    EXPECT_TRUE(dialogs_.empty());
}

TEST_F(PlaylistFillTest, RequestsOpenTheDialogOwnedByThePlayerFrame) {
    struct Case {
        std::function<void(KoPlaylistFill&)> call;
        PlaylistFillMode mode;
        int32_t itemMode;
        bool play;
        bool flag;
    };
    // In each case, the second argument of AddFolder and of AddFilesDialog becomes the request's
    // play field; the third of AddFilesDialog becomes its flag.
    const std::vector<Case> cases = {
        {[](KoPlaylistFill& f) { f.AddFolder(false, true); }, PlaylistFillMode::Folder, kItemModeDecode, true,
         false},
        {[](KoPlaylistFill& f) { f.AddFilesDialog(1, false, true); }, PlaylistFillMode::Files, 1, false,
         true},
        // Asking for playlist files never plays.
        {[](KoPlaylistFill& f) { f.OpenPlaylist(true, nullptr); }, PlaylistFillMode::Playlists,
         kItemModeDecode, false, false},
        {[](KoPlaylistFill& f) { f.SavePlaylist(); }, PlaylistFillMode::Save, kItemModeDecode, false, false},
    };
    for (const auto& c : cases) {
        // Dialogs from the previous case, already ended, are dropped, so index 0 is the new one.
        dialogs_.clear();
        c.call(Fill());
        ASSERT_EQ(dialogs_.size(), 1u);
        const FakeDialog& d = *dialogs_[0];
        EXPECT_EQ(d.request.mode, c.mode);
        EXPECT_EQ(d.request.itemMode, c.itemMode);
        EXPECT_EQ(d.request.play, c.play);
        EXPECT_EQ(d.request.flag, c.flag);
        EXPECT_EQ(d.owner, reinterpret_cast<win::HWND>(uintptr_t{42}));
        EXPECT_TRUE(Fill().IsBusy());
        dialogs_[0]->End();
        EXPECT_FALSE(Fill().IsBusy());
    }
}

TEST_F(PlaylistFillTest, ASecondRequestOnlyBringsTheRunningDialogForward) {
    UseRealPlaylistMgr();
    Fill().AddFolder(false, false);
    ASSERT_EQ(dialogs_.size(), 1u);
    Fill().AddFilesDialog(kItemModeDecode, false, false);
    Fill().SavePlaylist();
    // AddPaths and PlayPath count as requests too: all four calls bring the open dialog forward,
    // and PlayPath returns false.
    Fill().AddPaths({L"/m/a.wav"}, true);
    EXPECT_FALSE(Fill().PlayPath(L"/m/a.wav", kItemModeDecode));
    EXPECT_EQ(dialogs_.size(), 1u);
    EXPECT_EQ(dialogs_[0]->broughtToFront, 4);

    dialogs_[0]->End();
    Fill().SavePlaylist();
    EXPECT_EQ(dialogs_.size(), 2u);
    // The service going first tells the open dialog.
    fill_.reset();
    // Destroying the service while its dialog is open calls ServiceGone, which clears the fake
    // dialog's pointer.
    EXPECT_EQ(dialogs_[1]->service, nullptr);
}

TEST_F(PlaylistFillTest, WithoutADialogNothingStaysBusy) {
    // With no openDialog hook, or with one that returns nullptr, the request is dropped instead of
    // leaving the service busy.
    KoSetPlaylistFillHooks({});
    Fill().AddFolder(false, false);
    EXPECT_FALSE(Fill().IsBusy());
    KoPlaylistFillHooks refusing;
    refusing.openDialog = [](KoPlaylistFill&, const PlaylistFillRequest&, win::HWND) { return nullptr; };
    KoSetPlaylistFillHooks(refusing);
    Fill().AddFilesDialog(kItemModeDecode, false, false);
    EXPECT_FALSE(Fill().IsBusy());
}

TEST_F(PlaylistFillTest, AddPathsCarriesThePathsInATemporaryList) {
    const std::wstring odd = L"/m/caf\u00e9 \u266a.wav";
    // Lines that hold a newline, a carriage return or a backslash go into the list as file URIs
    // with percent-escapes (%0A, %0D, %5C); other paths, non-ASCII ones included, are written
    // unchanged after the UTF-8 byte order mark.
    Fill().AddPaths({L"/m/a.wav", L"/m/bad\nname.wav", odd, L"/m/cr\rname.wav", L"/m/AC\\DC.wav"}, true);
    ASSERT_EQ(dialogs_.size(), 1u);
    const PlaylistFillRequest& request = dialogs_[0]->request;
    EXPECT_EQ(request.mode, PlaylistFillMode::Playlists);
    EXPECT_TRUE(request.play);
    ASSERT_TRUE(request.list);
    const std::string path = WideToUtf8(request.list->GetPath());
    const std::string name = std::filesystem::path(path).filename().string();
    // The list is written in the "quillet" folder under the runtime folder, which the fixture set
    // to dir_.
    EXPECT_EQ(std::filesystem::path(path).parent_path(), dir_ / "quillet");
    EXPECT_EQ(name.rfind("koautoplay", 0), 0u);
    EXPECT_EQ(name.substr(name.size() - 5), ".m3u8");
    // Every path keeps its place and its characters; those with line breaks or backslashes go
    // as file URIs.
    EXPECT_EQ(ReadAll(path), std::string(kM3uUtf8Bom) + "/m/a.wav\nfile:///m/bad%0Aname.wav\n" +
                                 WideToUtf8(odd) + "\nfile:///m/cr%0Dname.wav\nfile:///m/AC%5CDC.wav\n");

    // The list goes with its last holder.
    dialogs_[0]->End();
    // Destroying the fake dialog drops its request, the last holder of the list, and the file is
    // deleted with it.
    dialogs_.clear();
    EXPECT_FALSE(std::filesystem::exists(path));

    // Another list made at once gets a name of its own.
    Fill().AddPaths({L"/m/a.wav"}, false);
    // Ends the fill without ending the open dialog, so the next request opens a second dialog
    // while the first one still holds its list.
    Fill().FillEnded();
    Fill().AddPaths({L"/m/b.wav"}, false);
    ASSERT_EQ(dialogs_.size(), 2u);
    EXPECT_NE(dialogs_[0]->request.list->GetPath(), dialogs_[1]->request.list->GetPath());
    EXPECT_FALSE(dialogs_[0]->request.play);

    // An empty path list opens no dialog.
    Fill().AddPaths({}, true);  // nothing at all
    EXPECT_EQ(dialogs_.size(), 2u);

    // A relative path (a command line's) is taken in the current folder, not in the list's.
    Fill().FillEnded();
    Fill().AddPaths({L"rel dir/a.wav"}, false);
    ASSERT_EQ(dialogs_.size(), 3u);
    EXPECT_EQ(ReadAll(WideToUtf8(dialogs_[2]->request.list->GetPath())),
              std::string(kM3uUtf8Bom) + (std::filesystem::current_path() / "rel dir/a.wav").string() + "\n");
}

}  // namespace
