/*
 * Tests the playback navigation mode and volume services against the real settings store in a
 * scratch configuration folder. A change is signalled only when the value really changes, it is
 * written to the settings, and a new service object reads it back; values stored outside the range
 * are handled on load or on the next step. The empty variants ignore setters and give fixed
 * answers.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/program_info.h"
#include "core/settings.h"
#include "engine/navigate_volume.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::ScratchDir;

// A program manager with the real settings store in a scratch configuration folder.
class PlaybackSettings : public ::testing::Test {
protected:
    // The program info goes in first, because the settings service names it as its dependency.
    PlaybackSettings() {
        KoRegisterObject<IKoProgramInfo>(*mgr_, info_, {});
        KoRegisterService<IKoProgramSettings, KoProgramSettings>(*mgr_, {"KoProgramInfo"});
    }

    std::shared_ptr<IKoProgramSettings> Settings() { return KoInterfaceRef<IKoProgramSettings>(*mgr_).Get(); }

    ScratchDir dir_;
    ScopedEnv config_{"XDG_CONFIG_HOME", (dir_ / "config").string()};
    ScopedEnv data_{"XDG_DATA_HOME", (dir_ / "data").string()};
    std::shared_ptr<IKoProgramInfo> info_ =
        create_shared_on_static<IKoProgramInfo>(KoProgramInfo::Instance());
    // Declared last so it is destroyed first, while the scratch environment variables are still
    // set.
    std::unique_ptr<KoProgramMgr> mgr_ = std::make_unique<KoProgramMgr>();
};

TEST_F(PlaybackSettings, ModeChoicesToggleBackToInOrder) {
    KoPlaybackNavigate navigate(*mgr_);
    std::vector<int> emitted;
    navigate.ConnectModeChanged([&](const Navigation& mode) { emitted.push_back(static_cast<int>(mode)); });

    navigate.SetMode(static_cast<Navigation>(7));  // outside 0..4 in mode 0: nothing
    navigate.SetMode(Navigation::RepeatOne);
    navigate.SetMode(Navigation::RepeatOne);  // the active mode again: back to 0
    navigate.SetMode(Navigation::Random);
    // Out of range while Random is active turns the mode back to 0, which is the fourth signal.
    navigate.SetMode(static_cast<Navigation>(-1));
    EXPECT_EQ(emitted, (std::vector<int>{2, 0, 3, 0}));
    navigate.SetMode(Navigation::None);
    // The mode is stored as its number; None is 4, and a new object reads it back.
    EXPECT_EQ(Settings()->GetInt(L"Playback\\Navigate", -1), 4);
    EXPECT_EQ(KoPlaybackNavigate(*mgr_).GetMode(), Navigation::None);

    Settings()->SetInt(L"Playback\\Navigate", 9);
    // A stored 9 lies outside the modes and is read as InOrder.
    EXPECT_EQ(KoPlaybackNavigate(*mgr_).GetMode(), Navigation::InOrder);
}

TEST_F(PlaybackSettings, VolumeStepsClampAndPersist) {
    KoPlaybackVolume volume(*mgr_);
    // With nothing stored, the volume starts at 50 and unmuted.
    EXPECT_EQ(volume.GetVolume(), 50);
    EXPECT_FALSE(volume.IsMuted());
    std::vector<int> volumes;
    std::vector<bool> mutes;
    volume.ConnectVolumeChanged([&](const int& v) { volumes.push_back(v); });
    volume.ConnectMuteChanged([&](const bool& m) { mutes.push_back(m); });

    volume.SetVolume(98);
    // From 98 one step reaches 100, the upper bound; the step after it changes nothing and sends
    // no signal.
    volume.StepVolume(true);
    volume.StepVolume(true);  // already 100: nothing
    volume.SetVolume(3);
    // From 3 a step down stops at 0.
    volume.StepVolume(false);
    volume.SetVolume(0);  // unchanged: nothing
    EXPECT_EQ(volumes, (std::vector<int>{98, 100, 3, 0}));
    volume.SetMute(true);
    // The second SetMute(true) changes nothing, so only one mute signal arrives.
    volume.SetMute(true);
    EXPECT_EQ(mutes, (std::vector<bool>{true}));

    KoPlaybackVolume again(*mgr_);
    EXPECT_EQ(again.GetVolume(), 0);
    EXPECT_TRUE(again.IsMuted());
    EXPECT_EQ(Settings()->GetInt(L"Playback\\Mute", -1), 1);

    // A stored volume outside the range is taken as it is until the next change.
    Settings()->SetInt(L"Playback\\Volume", 250);
    KoPlaybackVolume stored(*mgr_);
    EXPECT_EQ(stored.GetVolume(), 250);
    // The step first clamps the out-of-range value, so one step down from 250 lands on 100.
    stored.StepVolume(false);
    EXPECT_EQ(stored.GetVolume(), 100);
}

TEST(PlaybackSettingsEmpty, NeutralAnswers) {
    KoPlaybackNavigateEmpty navigate;
    navigate.SetMode(Navigation::Random);
    EXPECT_EQ(navigate.GetMode(), Navigation::InOrder);
    KoPlaybackVolumeEmpty volume;
    volume.SetVolume(3);
    EXPECT_EQ(volume.GetVolume(), 100);
    EXPECT_FALSE(volume.IsMuted());
}

}  // namespace
