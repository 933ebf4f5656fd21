// The taskbar service as the program registers it: batch progress and its states reach
// the launcher as updates on a private session bus, once per change, only while the
// features are on; thumbnail buttons and the jump list are kept by their rules.
#include "shell/win7_specific.h"

#include <QGuiApplication>

#include <vector>

#include "core/settings.h"
#include "platform/window/window.h"
#include "tests/shell/program_services.h"

namespace {

using testsupport::BusDict;
using testsupport::Desktop;

// The launcher watch is set up before the bus starts, because Start adds match rules only for
// interfaces watched by then. Each test's message window is destroyed with the fixture.
class TaskbarTest : public ProgramServices {
protected:
    TaskbarTest() {
        desktop_.WatchLauncher();
        EXPECT_TRUE(bus_.Start());
        Register();
    }
    ~TaskbarTest() override { win::DestroyWindow(window_); }

    std::shared_ptr<IKoWin7Specific> Taskbar() { return Get<IKoWin7Specific>(); }
    // A dynamic_cast on a reference throws std::bad_cast if the registered service is not a
    // KoWin7Specific.
    KoWin7Specific& Impl() { return dynamic_cast<KoWin7Specific&>(*Taskbar()); }

    // The program's updates after the first `skip`, once all it sent has reached the bus.
    std::vector<BusDict> UpdatesSince(size_t skip) {
        // Flushing first, then waiting for a marker update sent afterwards, makes the program's
        // earlier updates part of what is read.
        Impl().FlushLauncher();
        const std::vector<BusDict> ours = desktop_.LauncherUpdatesOf("Brenmoor.QL");
        // skip is clamped to the count, so a larger skip gives an empty list rather than running
        // past the end.
        return std::vector<BusDict>(ours.begin() + static_cast<long>(std::min(skip, ours.size())),
                                    ours.end());
    }

    Desktop desktop_{bus_};
    win::HWND window_ = win::CreateMessageWindow();
};

// The two dictionaries expected when progress is hidden, and when it is shown without a value.
const BusDict kHidden{{"progress-visible", false}, {"urgent", false}};
const BusDict kShown{{"progress-visible", true}, {"urgent", false}};

TEST_F(TaskbarTest, TheApplicationIdIsTheDesktopFileName) {
    std::wstring id;
    Taskbar()->MakeAppUserModelId(id, "");
    EXPECT_EQ(id, L"Brenmoor.QL");
    EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("Brenmoor.QL"));
    Taskbar()->MakeAppUserModelId(id, "Second App ");
    EXPECT_EQ(id, L"Brenmoor.SecondApp") << "blanks are removed";
    EXPECT_TRUE(KoTaskbarProgressAvailable());
    EXPECT_FALSE(KoGlassAvailable());
}

TEST_F(TaskbarTest, ProgressReachesTheLauncherOncePerChange) {
    Taskbar()->SetProgressValue(10, 100);  // no window yet: kept, not sent
    Taskbar()->SetTaskbarWindow(window_);  // sends what was kept
    Taskbar()->SetProgressValue(10, 100);  // the same again: nothing
    Taskbar()->SetProgressValue(50, 100);
    Taskbar()->SetProgressValue(50, 100);
    Taskbar()->SetProgressState(kTaskbarError);
    Taskbar()->SetProgressState(kTaskbarError);
    Taskbar()->SetProgressState(kTaskbarIndeterminate);
    Taskbar()->SetProgressValue(7, 0);  // nothing of nothing: no division
    Taskbar()->SetProgressState(kTaskbarNoProgress);
    // Eleven calls give six updates, because repeats send nothing. The error state sets urgent.
    // Indeterminate shows progress 0.0. The 7-of-0 value still sends its own update with progress
    // 0.0.
    EXPECT_EQ(UpdatesSince(0), (std::vector<BusDict>{
                                   kHidden,  // the state kept so far
                                   {{"progress-visible", true}, {"urgent", false}, {"progress", 0.5}},
                                   {{"progress-visible", true}, {"urgent", true}},
                                   {{"progress-visible", true}, {"progress", 0.0}, {"urgent", false}},
                                   {{"progress-visible", true}, {"urgent", false}, {"progress", 0.0}},
                                   kHidden,
                               }));
    EXPECT_EQ(Impl().GetProgressState(), kTaskbarNoProgress);
}

TEST_F(TaskbarTest, SwitchedOffNothingIsSentAndSwitchedOnTheStateComesBack) {
    Taskbar()->SetTaskbarWindow(window_);
    Taskbar()->SetProgressValue(25, 100);
    Taskbar()->SetTaskbarFeaturesEnabled(false);
    // Switching off stores 0 in the setting. The -1 default shows that the value was actually
    // written.
    EXPECT_EQ(Get<IKoProgramSettings>()->GetInt(kKoSettingTaskbarFeatures, -1), 0);
    Taskbar()->SetProgressValue(75, 100);  // kept, not sent
    Taskbar()->SetTaskbarFeaturesEnabled(false);
    Taskbar()->SetTaskbarFeaturesEnabled(true);
    EXPECT_TRUE(Taskbar()->GetTaskbarFeaturesEnabled());
    EXPECT_EQ(Get<IKoProgramSettings>()->GetInt(kKoSettingTaskbarFeatures, -1), 1);
    // Skipping 1 drops the update sent when SetTaskbarWindow came before any progress. The second
    // switch-off sends nothing, and switching on sends the state and then the kept 75 percent.
    EXPECT_EQ(UpdatesSince(1), (std::vector<BusDict>{
                                   {{"progress-visible", true}, {"urgent", false}, {"progress", 0.25}},
                                   kHidden,  // switched off
                                   kShown,   // switched on: the state, then the value
                                   {{"progress", 0.75}},
                               }));
}

TEST_F(TaskbarTest, AStoredSwitchIsReadAtStart) {
    // The switch is stored as 0 before the service is asked, and it must then read as off. With it
    // off, not even the update SetTaskbarWindow sends otherwise arrives.
    Get<IKoProgramSettings>()->SetInt(kKoSettingTaskbarFeatures, 0);
    EXPECT_FALSE(Taskbar()->GetTaskbarFeaturesEnabled());
    Taskbar()->SetTaskbarWindow(window_);
    Taskbar()->SetProgressValue(1, 2);
    EXPECT_TRUE(UpdatesSince(0).empty());
}

TEST_F(TaskbarTest, ThumbnailButtonsAreKeptByTheirRules) {
    std::vector<KoThumbButton> buttons;
    for (uint32_t id = 1; id <= 8; ++id)
        buttons.push_back({id, kThumbEnabled, std::wstring(id == 2 ? 300 : 5, L'x')});
    auto images = std::make_shared<int>(1);
    // An empty list or null images are ignored, and only the first accepted set counts. Of eight
    // buttons, the first seven are kept.
    Taskbar()->SetThumbButtons({}, images);        // no buttons: ignored
    Taskbar()->SetThumbButtons(buttons, nullptr);  // no images: ignored
    EXPECT_TRUE(Impl().GetThumbButtons().empty());
    Taskbar()->SetThumbButtons(buttons, images);
    Taskbar()->SetThumbButtons({{99, 0, L"late"}}, images);  // set once only
    auto shown = Impl().GetThumbButtons();
    ASSERT_EQ(shown.size(), 7u) << "eight buttons give seven";
    EXPECT_EQ(shown[1].tooltip.size(), 259u);
    EXPECT_EQ(shown[6].commandId, 7u);
    Taskbar()->UpdateThumbButton(3, kThumbNoBackground);
    Taskbar()->UpdateThumbButton(4, kThumbDisabled | kThumbNonInteractive);
    Taskbar()->UpdateThumbButton(42, kThumbHidden);  // no such button
    shown = Impl().GetThumbButtons();
    // Traced: button 3 asked for kThumbNoBackground and ends with kThumbDismissOnClick alone.
    // Button 4 keeps kThumbDisabled, loses kThumbNonInteractive and also gains
    // kThumbDismissOnClick. An unknown id changes nothing.
    EXPECT_EQ(shown[2].flags, static_cast<uint32_t>(kThumbDismissOnClick));
    EXPECT_EQ(shown[3].flags, static_cast<uint32_t>(kThumbDisabled | kThumbDismissOnClick));
}

TEST_F(TaskbarTest, TheJumpListKeepsItsTasksWithTheirTexts) {
    // A text given by id becomes "@<path>,-<id>", using the task's second path, as for description
    // 11 here. A text flagged true, like "Play", is used as it is. Title id 0 puts the task in the
    // user tasks with no category.
    KoJumpTask play{L"/usr/bin/quillet", L"/usr/share/quillet/icons", L"--play", 2,
                    {L"", 11, false},    {L"Play", 0, true}};
    // The second task has no icon, an empty description and title id 12. Its category 300 resolves
    // against "/m" in the same way.
    KoJumpTask bare{L"/usr/bin/quillet", L"/m", L"", kJumpTaskNoIcon, {L"", 0, false}, {L"", 12, false}};
    Taskbar()->SetJumpList({{0, L"", {play}}, {300, L"/m", {bare}}});
    const auto items = Impl().GetJumpList();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].category, L"") << "title id 0: the user tasks";
    EXPECT_EQ(items[0].description, L"@/usr/share/quillet/icons,-11");
    EXPECT_EQ(items[0].title, L"Play");
    EXPECT_EQ(items[0].iconIndex, 2);
    EXPECT_EQ(items[1].category, L"@/m,-300");
    EXPECT_EQ(items[1].description, L"");
    EXPECT_EQ(items[1].title, L"@/m,-12");
    EXPECT_EQ(items[1].iconPath, L"") << "no icon";
}

}  // namespace
