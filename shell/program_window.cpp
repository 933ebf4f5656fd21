/*
 * Keeps the main window's on-top mode, per-window snapping and the keep-awake hold in step with
 * the settings and the player. The constructor reads the stored on-top mode and subscribes to
 * playback state changes. Each change re-applies on-top in the while-playing mode and takes or
 * drops the keep-awake hold. Snapping is a SnapFilter child of each window, tracked in impl's
 * records by handle through a QPointer, so a destroyed window leaves a null entry rather than a
 * dangling one. Settings, playback and the main window are looked up through the service manager
 * at each use.
 */
#include "shell/program_window.h"

#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <map>
#include <set>

#include "core/base_program_stuff.h"
#include "core/program_info.h"
#include "core/settings.h"
#include "core/utilities.h"
#include "engine/playback.h"
#include "platform/shell/shell.h"
#include "platform/window/message_loop.h"
#include "platform/window/widget_window.h"
#include "shell/window_geometry.h"

namespace {

constexpr char kScope[] = "KoProgramWindow";
constexpr char kKeepAwakeReason[] = "Playing";
// The level GetTransparency reports; SetTransparency stores nothing when asked to disable at this
// level.
constexpr int32_t kOpaqueLevel = 100;
constexpr int32_t kDefaultLevel = 75;

// One window's snapping: moves the window onto the edges of its screen's work area as it
// moves near them. A child of the window, so it goes with it; while inactive it is not
// installed and does nothing.
class SnapFilter : public QObject {
public:
    // Starts inactive: no event filter is installed until SetActive(true).
    explicit SnapFilter(QWidget* window) : QObject(window), window_(window) {}

    void SetActive(bool active) {
        // Repeated calls with the same state do nothing, so the filter is never installed twice on
        // the window.
        if (active == active_) return;
        active_ = active;
        if (active)
            window_->installEventFilter(this);
        else
            window_->removeEventFilter(this);
    }
    bool active() const { return active_; }

    // The record a window already has, if any.
    static SnapFilter* Of(QWidget* window) {
        // Searching the window's children lets a window that was deactivated and is made to snap
        // again reuse its filter instead of gaining a second one.
        for (QObject* child : window->children())
            if (auto* filter = dynamic_cast<SnapFilter*>(child)) return filter;
        return nullptr;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Never consumes the event: the move still reaches the window, and snapping only follows
        // it with a second move.
        if (active_ && !moving_ && watched == window_ && event->type() == QEvent::Move) Snap();
        return false;
    }

private:
    void Snap() {
        // Snapping compares the frame rectangle with the available geometry of the screen nearest
        // to it; with no screen there is no snap.
        const KoRect frame = FrameRect(*window_);
        QScreen* screen = NearestScreen(frame);
        if (!screen) return;
        const KoRect snapped = SnapToWorkArea(frame, ToKoRect(screen->availableGeometry()));
        // Equal rectangles end here, so a window away from the edges is never moved.
        if (snapped == frame) return;
        moving_ = true;  // our own move comes back as a move event
        window_->move(snapped.left, snapped.top);
        moving_ = false;
    }

    QWidget* window_;
    bool active_ = false;
    bool moving_ = false;
};

void SetStaysOnTop(QWidget& window, bool onTop) {
    Qt::WindowFlags flags = window.windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, onTop);
    // Unchanged flags return early, leaving the native window untouched.
    if (flags == window.windowFlags()) return;
    // Through the window itself, so that a shown window is not hidden and re-created.
    window.overrideWindowFlags(flags);
    // The QWindow exists only once the widget has a native window; before that only the widget's
    // flags are set.
    if (QWindow* handle = window.windowHandle()) handle->setFlags(flags);
}

}  // namespace

struct ProgramWindow::impl {
    explicit impl(IKoQueryInterface& m)
        : mgr(m),
          keepAwake(WideToUtf8(KoInterfaceRef<IKoProgramInfo>(m, kScope).Get()->GetProductName()),
                    kKeepAwakeReason) {}

    IKoQueryInterface& mgr;
    // Windows given to AttachWindow, each held once; SetSnapToDesktop subclasses the main window
    // without listing it here.
    std::set<win::HWND> attached;
    OnTopType onTop = OnTopType::Never;
    // Snap records by handle; an entry's pointer goes null when its window, and with it the child
    // filter, is destroyed.
    std::map<win::HWND, QPointer<SnapFilter>> records;
    KoOnTopTypeChangedSignal onTopChanged;
    boost::signals2::scoped_connection playbackState;
    platform::shell::KeepAwake keepAwake;

    std::shared_ptr<IKoProgramSettings> Settings() {
        return KoInterfaceRef<IKoProgramSettings>(mgr, kScope).Get();
    }
    std::shared_ptr<IKoPlayback> Playback() { return KoInterfaceRef<IKoPlayback>(mgr, kScope).Get(); }
    QWidget* MainWidget() {
        return win::WidgetOf(KoInterfaceRef<IKoBaseProgramStuff>(mgr, kScope).Get()->GetMainWindow());
    }

    void ApplyOnTop() {
        QWidget* main = MainWidget();
        if (!main) return;
        // Topmost when the mode is Always, or WhilePlaying while the player's state is Playing;
        // every other case clears the hint.
        const bool topmost = onTop == OnTopType::Always || (onTop == OnTopType::WhilePlaying &&
                                                            Playback()->GetState() == KoPlayerState::Playing);
        SetStaysOnTop(*main, topmost);
    }

    void OnPlaybackStateChanged(KoPlayerState state) {
        win::ExpectUiThread();
        if (onTop == OnTopType::WhilePlaying) ApplyOnTop();
        uint32_t id = 0;
        // The hold needs a current item: Playing with no item releases it. Whether the item has
        // the HasVideo tech is passed to Hold.
        PlaylistItemPtr item = Playback()->GetCurrentItem(&id);
        if (state == KoPlayerState::Playing && item)
            keepAwake.Hold(item->HasTech("HasVideo"));
        else
            keepAwake.Release();
    }

    // Makes the window snap; a window without a widget cannot, and is left as it is.
    void Subclass(win::HWND window) {
        auto known = records.find(window);
        // A known record whose filter still lives is just reactivated; a null one, from a
        // destroyed window, falls through and the widget is looked up afresh.
        if (known != records.end() && known->second) {
            known->second->SetActive(true);
            return;
        }
        QWidget* widget = win::WidgetOf(window);
        if (!widget) return;
        SnapFilter* filter = SnapFilter::Of(widget);
        if (!filter) filter = new SnapFilter(widget);
        filter->SetActive(true);
        records[window] = filter;
    }

    void Unsubclass(win::HWND window) {
        auto record = records.find(window);
        if (record == records.end()) return;
        if (record->second) record->second->SetActive(false);
        // The filter stays a child of the window, inactive, until the window is destroyed.
        records.erase(record);
    }
};

ProgramWindow::ProgramWindow(IKoQueryInterface& mgr) : impl_(std::make_unique<impl>(mgr)) {
    const auto stored = static_cast<uint32_t>(impl_->Settings()->GetInt(kKoSettingOnTopType, 0));
    // Out-of-range stored values become Never; casting to unsigned first sends negatives there
    // too, e.g. -1 becomes 4294967295, which is above 2.
    impl_->onTop = stored > 2 ? OnTopType::Never : static_cast<OnTopType>(stored);
    auto playback = impl_->Playback();
    // The slot reaches impl_ through this, so the connection must end before impl_ does; the
    // destructor disconnects first.
    impl_->playbackState = playback->ConnectStateChanged(
        [this](const KoPlayerState& state) { impl_->OnPlaybackStateChanged(state); });
    // Applies the current state at once, so a player already playing holds the keep-awake from
    // construction on, not from its next change.
    impl_->OnPlaybackStateChanged(playback->GetState());
}

ProgramWindow::~ProgramWindow() {
    impl_->playbackState.disconnect();
    // The filters belong to the windows and may outlive this object, so they are deactivated
    // rather than deleted.
    for (auto& [window, record] : impl_->records)
        if (record) record->SetActive(false);
    impl_->keepAwake.Release();
}

void ProgramWindow::AttachWindow(win::HWND window) {
    // Null handles and windows already attached are ignored; set insertion reports the duplicate.
    if (!window || !impl_->attached.insert(window).second) return;
    if (GetSnapToDesktop()) impl_->Subclass(window);
}

void ProgramWindow::DetachWindow(win::HWND window) {
    impl_->attached.erase(window);
    impl_->Unsubclass(window);
}

bool ProgramWindow::GetSnapToDesktop() {
    return impl_->Settings()->GetInt(kKoSettingSnapToDesktop, 0) != 0;
}

void ProgramWindow::SetSnapToDesktop(bool snap) {
    // Only a real change is stored and acted on.
    if (snap == GetSnapToDesktop()) return;
    impl_->Settings()->SetInt(kKoSettingSnapToDesktop, snap ? 1 : 0);
    if (snap) {
        for (win::HWND window : impl_->attached) impl_->Subclass(window);
        if (win::HWND main = KoInterfaceRef<IKoBaseProgramStuff>(impl_->mgr, kScope).Get()->GetMainWindow())
            impl_->Subclass(main);
        return;
    }
    // Turning snapping off forgets every record, the main window's too; the filters stay inactive
    // on their windows for later reuse.
    for (auto& [window, record] : impl_->records)
        if (record) record->SetActive(false);
    impl_->records.clear();
}

OnTopType ProgramWindow::GetOnTopType() {
    return impl_->onTop;
}

void ProgramWindow::SetOnTopType(OnTopType type) {
    if (type == impl_->onTop) return;
    impl_->onTop = type;
    impl_->Settings()->SetInt(kKoSettingOnTopType, static_cast<int32_t>(type));
    // The window is updated before listeners hear of the change.
    impl_->ApplyOnTop();
    impl_->onTopChanged(type);
}

boost::signals2::connection ProgramWindow::ConnectOnTopTypeChanged(
    const KoOnTopTypeChangedSignal::slot_type& slot) {
    return impl_->onTopChanged.connect(slot);
}

bool ProgramWindow::GetTransparency(int32_t* level) {
    // Always reports opaque and disabled, whatever the stored settings say.
    if (level) *level = kOpaqueLevel;
    return false;
}

bool ProgramWindow::GetDefaultTransparency(int32_t* level) {
    if (level) *level = kDefaultLevel;
    return false;
}

void ProgramWindow::SetTransparency(bool enabled, int32_t level) {
    // Disabling at the opaque level stores nothing.
    if (!enabled && level == kOpaqueLevel) return;
    auto settings = impl_->Settings();
    settings->SetInt(kKoSettingTranspLevel, level);
    settings->SetInt(kKoSettingTranspEnabled, enabled ? 1 : 0);
    // No window is made translucent: the main window stays opaque.
    if (QWidget* main = impl_->MainWidget()) main->setWindowOpacity(1.0);
}

bool ProgramWindow::IsSnapping(win::HWND window) const {
    auto record = impl_->records.find(window);
    // False for an unknown handle, a destroyed window or a deactivated record.
    return record != impl_->records.end() && record->second && record->second->active();
}

bool ProgramWindow::KeepsSystemAwake() const {
    return impl_->keepAwake.HoldsSleep();
}

bool ProgramWindow::KeepsDisplayAwake() const {
    return impl_->keepAwake.HoldsDisplay();
}
