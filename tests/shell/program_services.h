// The program's services as main registers them, for the tests of the shell's services:
// scratch settings, data and runtime folders, a private bus (set up by the test before it
// registers), the widget operations of the settings store, and the sound output on the
// manual clock, so that playback stays in its state until a test changes it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/program_entry.h"
#include "core/widgets/widget_state.h"
#include "engine/playback.h"
#include "engine/sound_player.h"
#include "platform/sound/test_devices.h"
#include "playlist/playlist_mgr.h"
#include "tests/support/private_bus.h"
#include "tests/support/test_support.h"

class ProgramServices : public ::testing::Test {
protected:
    ProgramServices() {
        std::filesystem::create_directories(dir_ / "runtime");
        std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
        KoInstallWidgetState();
        platform::sound::SetBackendFactory(clock_->Factory());
    }
    ~ProgramServices() override { platform::sound::SetBackendFactory({}); }

    void Register(const std::wstring& commandLine = L"quillet --native-skin") {
        RegisterProgramInterfaces(*mgr_, nullptr, commandLine);
    }

    template <class Iface>
    std::shared_ptr<Iface> Get() {
        return KoInterfaceRef<Iface>(*mgr_).Get();
    }

    // A short tone in the current playlist, made the playing item, and played.
    void PlayTone() {
        const auto path = dir_ / "tone.wav";
        if (!std::filesystem::exists(path)) {
            auto r = testsupport::Run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path.string(),
                                       "synth", "2", "sine", "1000"});
            ASSERT_EQ(r.exitCode, 0) << "sox";
        }
        PlayFile(path);
    }

    // The file in the current playlist, made the playing item, and played.
    void PlayFile(const std::filesystem::path& path) {
        auto item = std::make_shared<PlaylistItem>(kItemTypeFile);
        item->meta[MetaType::SourcePath] = path.wstring();
        auto playlists = Get<IKoPlaylistMgr>();
        const uint32_t id = playlists->AddItem(item, 0);
        playlists->SetPlayingItem(playlists->GetCurrentPlaylistId(), id);
        if (!factoryRegistered_) RegisterSoundPlayerFactory(*mgr_);
        factoryRegistered_ = true;
        Get<IKoPlayback>()->Play();
        ASSERT_EQ(Get<IKoPlayback>()->GetState(), KoPlayerState::Playing);
    }

    testsupport::ScratchDir dir_;
    testsupport::ScopedEnv config_{"XDG_CONFIG_HOME", (dir_ / "config").string()};
    testsupport::ScopedEnv data_{"XDG_DATA_HOME", (dir_ / "data").string()};
    testsupport::ScopedEnv runtime_{"XDG_RUNTIME_DIR", (dir_ / "runtime").string()};
    std::shared_ptr<platform::sound::ManualClock> clock_ = platform::sound::ManualClock::Create();
    testsupport::PrivateBus bus_;
    // Reset, it releases every service as the program does at exit.
    std::unique_ptr<KoProgramMgr> mgr_ = std::make_unique<KoProgramMgr>();
    bool factoryRegistered_ = false;
};
