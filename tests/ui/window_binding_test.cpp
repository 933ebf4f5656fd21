// The modeless binding, show-on-start, the panel container and the skinned-or-built-in
// launch rules on real (offscreen) dialogs.
#include "ui/window_binding.h"

#include <QPointer>
#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "core/dialogs/modal_window.h"
#include "platform/window/message_loop.h"

using namespace std::chrono_literals;

namespace {

// Answered by RecordingLogic itself with 77, so a reply of 77 shows the logic receives the
// window's messages, and 0 shows it does not.
constexpr win::UINT kPing = win::WM_APP + 40;
// Posted on WM_INITDIALOG when endWith is non-zero. Handled from the queue, it ends the running
// dialog with endWith as the result.
constexpr win::UINT kEndWith = win::WM_APP + 41;

class RecordingLogic : public KoBaseLogic {
public:
    bool accept = true;
    std::vector<win::HWND> changes;  // the previous handle of every OnWindowChanged
    std::vector<win::UINT> messages;

    bool ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM,
                              win::LRESULT& result, uint32_t) override {
        messages.push_back(msg);
        if (msg == kPing) {
            result = 77;
            return true;
        }
        if (msg == win::WM_INITDIALOG && endWith) win::Post(window, kEndWith);
        if (msg == kEndWith) {
            EndDialog(endWith);
            return true;
        }
        return false;
    }
    bool OnWindowChanged(win::HWND previous) override {
        changes.push_back(previous);
        // Only a call made while GetWindow() is set can be refused through `accept`; any other
        // call answers true.
        return GetWindow() ? accept : true;
    }
    bool Received(win::UINT msg) const { return std::count(messages.begin(), messages.end(), msg) > 0; }
    // Zero leaves the dialog open; any other value is the result the dialog ends with.
    int endWith = 0;
};

using SourcePanel = KoModelessWindow<win::Dialog, 203>;

// Counts CountedPanel constructions, so a test can show that a skinned window was used and no
// built-in panel was made. Reset before use.
int g_panelsMade = 0;
class CountedPanel : public KoModelessWindow<win::Dialog, 208> {
public:
    explicit CountedPanel(KoBaseLogic* logic) : KoModelessWindow(logic) { ++g_panelsMade; }
};

class TestModal : public KoModalWindow<> {
public:
    explicit TestModal(KoBaseLogic* logic) : KoModalWindow(logic, 0) {}
};

// A skins service that supplies windows and results of its own.
class SkinnedUi : public KoUiMgrEmpty {
public:
    // Handed back by CreateModelessDialog for every id, while modelessIds records which ids were
    // asked for.
    win::HWND window = nullptr;
    intptr_t modalResult = -1;
    std::vector<int> modelessIds;
    // Returns modalResult for any logic, and fails the test when asked for a dialog id other than
    // 0.
    intptr_t RunModalDialog(KoBaseLogic*, int dialogId, win::HWND) override {
        EXPECT_EQ(dialogId, 0);
        return modalResult;
    }
    win::HWND CreateModelessDialog(KoBaseLogic*, int dialogId, win::HWND) override {
        modelessIds.push_back(dialogId);
        return window;
    }
};

TEST(ModelessWindowTest, BoundLogicGetsTheWindowAndItsMessagesUntilItIsDestroyed) {
    RecordingLogic logic;
    auto* panel = new SourcePanel(&logic);
    // Turns null when the panel deletes itself, so the test can watch for auto-deletion without
    // touching a freed object.
    QPointer<QObject> alive(panel);
    win::HWND window = panel->Create(nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(panel->IsBound());
    EXPECT_EQ(logic.GetWindow(), window);
    EXPECT_EQ(logic.changes, std::vector<win::HWND>{nullptr});
    EXPECT_TRUE(logic.Received(win::WM_INITDIALOG));
    // The window answers the id query with its template id 203, and the bound logic answers kPing
    // with 77.
    EXPECT_EQ(win::Send(window, kKoMsgDialogIdQuery), 203);
    EXPECT_EQ(win::Send(window, kPing), 77);

    win::DestroyWindow(window);
    EXPECT_EQ(logic.GetWindow(), nullptr);
    // changes holds each previous handle: nullptr when the window arrived, then the window itself
    // when it went.
    EXPECT_EQ(logic.changes, (std::vector<win::HWND>{nullptr, window}));
    // The window object deletes itself after its window went.
    EXPECT_TRUE(win::PumpUntil([&] { return alive.isNull(); }, 20000ms));
}

TEST(ModelessWindowTest, RefusedLogicLeavesTheWindowUpAndUnbound) {
    RecordingLogic logic;
    logic.accept = false;
    SourcePanel panel(&logic);
    // The panel lives on the stack here, so it must not delete itself when its window goes.
    panel.SetAutoDelete(false);
    win::HWND window = panel.Create(nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(win::IsWindow(window));
    EXPECT_FALSE(panel.IsBound());
    EXPECT_EQ(logic.GetWindow(), nullptr);
    // The refused logic gets no messages, so kPing goes unanswered (0), while the window still
    // answers the id query.
    EXPECT_EQ(win::Send(window, kPing), 0);
    EXPECT_EQ(win::Send(window, kKoMsgDialogIdQuery), 203);
    win::DestroyWindow(window);
    EXPECT_EQ(logic.changes.size(), 1u)
        << "a refused logic is not told about the end of a window it never had";
}

TEST(ModelessWindowTest, WindowWithoutLogicEndsAtOnce) {
    SourcePanel panel(nullptr);
    panel.SetAutoDelete(false);
    win::HWND window = panel.Create(nullptr);
    // Without a logic, the window is created but ended at once and nothing is bound; the test
    // still destroys the window.
    EXPECT_TRUE(panel.ended());
    EXPECT_FALSE(panel.IsBound());
    win::DestroyWindow(window);
}

class StartingLogic : public RecordingLogic, public KoShowOnStart<StartingLogic> {
public:
    int starts = 0;
    void Start() { ++starts; }
    bool ProcessWindowMessage(win::HWND window, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam,
                              win::LRESULT& result, uint32_t mapId) override {
        if (RecordingLogic::ProcessWindowMessage(window, msg, wParam, lParam, result, mapId)) return true;
        // Messages the recording part does not take go to the show-on-start mixin, which calls
        // Start.
        return ProcessShowOnStart(window, msg, wParam, lParam, result);
    }
};

TEST(ShowOnStartTest, StartRunsOnceAfterTheFirstShowing) {
    StartingLogic logic;
    SourcePanel panel(&logic);
    panel.SetAutoDelete(false);
    win::HWND window = panel.Create(nullptr);
    // A never-true predicate just runs the message queue for the given time.
    win::PumpUntil([] { return false; }, 20ms);
    EXPECT_EQ(logic.starts, 0) << "not before the window shows";
    win::ShowWindow(window, win::SW_SHOW);
    EXPECT_EQ(logic.starts, 0) << "from the queue, not inside the showing";
    ASSERT_TRUE(win::PumpUntil([&] { return logic.starts == 1; }, 20000ms));
    win::ShowWindow(window, win::SW_HIDE);
    win::ShowWindow(window, win::SW_SHOW);
    win::PumpUntil([] { return false; }, 30ms);
    EXPECT_EQ(logic.starts, 1);
    win::DestroyWindow(window);
}

class OwnerLogic : public KoEmptyLogic, public PanelsContainer<OwnerLogic> {};

TEST(PanelsContainerTest, IdsAreAllocatedFromOneThousandAndOneAndNeverTwice) {
    OwnerLogic owner;
    // NextFreePanelId also uses up the id it gives, so the next logic gets 1003 and 1002 has no
    // logic.
    EXPECT_EQ(owner.AddPanelLogic(std::make_shared<KoEmptyLogic>()), 1001);
    EXPECT_EQ(owner.NextFreePanelId(), 1002);
    EXPECT_EQ(owner.AddPanelLogic(std::make_shared<KoEmptyLogic>()), 1003);
    EXPECT_EQ(owner.NextFreePanelId(), 1004);
    EXPECT_NE(owner.PanelLogic(1003), nullptr);
    EXPECT_EQ(owner.PanelLogic(1002), nullptr);
}

class PanelsFixture : public ::testing::Test {
protected:
    QDialog dialog;
    // Members start in declaration order, so the dialog exists before the placeholder is made its
    // child and before the dialog is attached.
    QWidget* placeholder = new QWidget(&dialog);
    win::HWND dialogWindow = win::AttachWidget(&dialog);
    OwnerLogic owner;
    KoUiMgrEmpty ui;

    void SetUp() override {
        dialog.resize(400, 300);
        placeholder->setGeometry(20, 30, 200, 100);
        win::AttachWidget(placeholder, 1002);
        dialog.show();
        owner.SetWindow(dialogWindow);
    }
};

TEST_F(PanelsFixture, PanelIsFittedOverItsPlaceholderAndFollowsIt) {
    RecordingLogic panelLogic;
    // A no-op deleter, since panelLogic lives on the stack and the shared pointer must not delete
    // it.
    const int32_t id = owner.AddPanelLogic(std::shared_ptr<KoBaseLogic>(&panelLogic, [](KoBaseLogic*) {}));
    ASSERT_TRUE(owner.AddPanel(id, 1002, [this](KoBaseLogic* logic, win::HWND parent) {
        return KoCreatePanelWindow<SourcePanel>(logic, parent, &ui);
    }));
    QWidget* panel = win::WidgetOf(owner.PanelWindow(id));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->parentWidget(), &dialog);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->geometry(), placeholder->geometry());
    EXPECT_EQ(win::GetParent(owner.PanelWindow(id)), dialogWindow);
    EXPECT_EQ(panelLogic.GetWindow(), owner.PanelWindow(id));

    // The dialog's layout moves and sizes the placeholder; the panel follows.
    placeholder->setGeometry(40, 50, 250, 120);
    // The panel follows at once, without a PlacePanel call.
    EXPECT_EQ(panel->geometry(), QRect(40, 50, 250, 120));

    panel->move(0, 0);
    // PlacePanel puts the panel back over the placeholder and reports what it corrected: the
    // position, the size, or nothing when it already fits.
    EXPECT_EQ(owner.PlacePanel(id), kPanelMoved);
    panel->resize(10, 10);
    EXPECT_EQ(owner.PlacePanel(id), kPanelSized);
    EXPECT_EQ(owner.PlacePanel(id), kPanelUnchanged);
    EXPECT_EQ(panel->geometry(), QRect(40, 50, 250, 120));

    // After DestroyPanels, the panel widget still exists but no longer follows the placeholder.
    owner.DestroyPanels();
    placeholder->setGeometry(0, 0, 50, 50);
    EXPECT_EQ(panel->geometry(), QRect(40, 50, 250, 120)) << "no longer fitted";
    win::DestroyWindow(dialogWindow);
    EXPECT_EQ(panelLogic.GetWindow(), nullptr);
}

TEST_F(PanelsFixture, FailedPanelLeavesTheIdWithoutWindow) {
    const int32_t id = owner.AddPanelLogic(std::make_shared<KoEmptyLogic>());
    // With a factory that makes no window, AddPanel fails, the id has no window, and placing it
    // changes nothing.
    EXPECT_FALSE(owner.AddPanel(id, 1002, [](KoBaseLogic*, win::HWND) { return win::HWND(nullptr); }));
    EXPECT_EQ(owner.PanelWindow(id), nullptr);
    EXPECT_EQ(owner.PlacePanel(id), kPanelUnchanged);
}

TEST_F(PanelsFixture, SkinnedPanelWindowReplacesTheBuiltInOne) {
    SkinnedUi skinned;
    QWidget skinWindow(&dialog);
    skinned.window = win::AttachWidget(&skinWindow);
    RecordingLogic logic;
    g_panelsMade = 0;
    // The skin's window wins: it is returned for dialog id 208 and no CountedPanel is constructed.
    EXPECT_EQ(KoCreatePanelWindow<CountedPanel>(&logic, dialogWindow, &skinned), skinned.window);
    EXPECT_EQ(skinned.modelessIds, std::vector<int>{208});
    EXPECT_EQ(g_panelsMade, 0);
    // A null skins service or a null logic gives no window and constructs no panel.
    EXPECT_EQ(KoCreatePanelWindow<CountedPanel>(&logic, dialogWindow, nullptr), nullptr);
    EXPECT_EQ(KoCreatePanelWindow<CountedPanel>(nullptr, dialogWindow, &skinned), nullptr);
    EXPECT_EQ(g_panelsMade, 0);

    // With KoUiMgrEmpty, the built-in CountedPanel is made once, and its window answers the id
    // query with 208.
    win::HWND builtIn = KoCreatePanelWindow<CountedPanel>(&logic, dialogWindow, &ui);
    ASSERT_NE(builtIn, nullptr);
    EXPECT_EQ(g_panelsMade, 1);
    EXPECT_EQ(win::Send(builtIn, kKoMsgDialogIdQuery), 208);
    win::DestroyWindow(builtIn);  // before its logic goes
}

TEST(ModalLaunchTest, SkinResultStandsElseTheBuiltInDialogRuns) {
    RecordingLogic logic;
    SkinnedUi skinned;
    skinned.modalResult = 5;
    // The skin's result 5 stands and the built-in dialog never runs, so the logic sees no message.
    EXPECT_EQ(KoRunModalLogic<TestModal>(&skinned, &logic, nullptr), 5);
    EXPECT_TRUE(logic.messages.empty());

    logic.endWith = 9;
    KoUiMgrEmpty plain;
    // The plain service runs the built-in dialog, which the logic ends with 9 through kEndWith;
    // afterwards the logic holds no window.
    EXPECT_EQ(KoRunModalLogic<TestModal>(&plain, &logic, nullptr), 9);
    EXPECT_TRUE(logic.Received(win::WM_INITDIALOG));
    EXPECT_EQ(logic.GetWindow(), nullptr);
}

}  // namespace
