/*
 * Keeps a cached list of Qt screens, each a device name and a primary flag, and offers window
 * placement over them. The constructor reads the list once and, unless the start-up parameter is 0
 * or no QGuiApplication exists, connects screen and application signals to OnDisplayChange through
 * a watcher object. OnDisplayChange queues one re-read, which then fires the changed signal. Index
 * queries use the cached list, while placement asks QGuiApplication for screens by name each time,
 * so it can see a screen before the list catches up.
 */
#include "shell/multi_monitor.h"

#include <QGuiApplication>
#include <QObject>
#include <QScreen>
#include <QWidget>
#include <vector>

#include "core/utilities.h"
#include "platform/window/widget_window.h"
#include "shell/window_geometry.h"

namespace {

constexpr char kScope[] = "KoMultiMonitor";

struct Monitor {
    std::wstring deviceName;
    bool primary = false;
};

QScreen* ScreenNamed(const std::wstring& deviceName) {
    for (QScreen* screen : QGuiApplication::screens())
        if (Utf8ToWide(screen->name().toStdString()) == deviceName) return screen;
    return nullptr;
}

void MoveWidgetTo(QWidget& window, const KoRect& frame) {
    // Only the top-left corner is compared: a frame at the same position is left alone whatever
    // its size. EnsureWidgetOnMonitor calls SetFrameRect itself when the size must change.
    const KoRect now = ExpectedFrameRect(window);
    if (frame.left != now.left || frame.top != now.top) SetFrameRect(window, frame);
}

}  // namespace

struct KoMultiMonitor::impl {
    KoMonitorsChangedSignal changed;
    std::vector<Monitor> monitors;
    // Receives the screens' signals while the list is watched; deleting it disconnects them.
    std::unique_ptr<QObject> watcher;
    // True from queuing a re-read until it runs; screen events in between add no second read.
    bool readPending = false;

    void Read() {
        monitors.clear();
        QScreen* primary = QGuiApplication::primaryScreen();
        for (QScreen* screen : QGuiApplication::screens())
            monitors.push_back(Monitor{Utf8ToWide(screen->name().toStdString()), screen == primary});
        // The constructor's first read fires too, before any slot can have been connected.
        changed();
    }
};

KoMultiMonitor::KoMultiMonitor(IKoQueryInterface& mgr) : impl_(std::make_unique<impl>()) {
    impl_->Read();
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // Without watching, the watcher stays null, OnDisplayChange returns at once, and the list
    // stays as first read.
    if (!app || mgr.GetInitParam(kScope)->GetInt("UseMessageWnd", 1) == 0) return;
    impl_->watcher = std::make_unique<QObject>();
    QObject* watcher = impl_->watcher.get();
    // The watcher is the context of every connection, so destroying it with impl_ disconnects
    // lambdas that capture this.
    auto watchScreen = [this, watcher](QScreen* screen) {
        QObject::connect(screen, &QScreen::geometryChanged, watcher, [this] { OnDisplayChange(); });
        QObject::connect(screen, &QScreen::availableGeometryChanged, watcher, [this] { OnDisplayChange(); });
    };
    for (QScreen* screen : QGuiApplication::screens()) watchScreen(screen);
    // A new screen is connected before the change is reported, so its later geometry changes count
    // as well.
    QObject::connect(app, &QGuiApplication::screenAdded, watcher, [this, watchScreen](QScreen* screen) {
        watchScreen(screen);
        OnDisplayChange();
    });
    QObject::connect(app, &QGuiApplication::screenRemoved, watcher, [this] { OnDisplayChange(); });
    QObject::connect(app, &QGuiApplication::primaryScreenChanged, watcher, [this] { OnDisplayChange(); });
}

KoMultiMonitor::~KoMultiMonitor() = default;

void KoMultiMonitor::OnDisplayChange() {
    if (!impl_->watcher || impl_->readPending) return;
    impl_->readPending = true;
    // One change of the setup comes as several screen events in a row: read once they are in.
    QMetaObject::invokeMethod(
        impl_->watcher.get(),
        [this] {
            impl_->readPending = false;
            impl_->Read();
        },
        Qt::QueuedConnection);
}

boost::signals2::connection KoMultiMonitor::ConnectMonitorsChanged(
    const KoMonitorsChangedSignal::slot_type& slot) {
    return impl_->changed.connect(slot);
}

int KoMultiMonitor::GetCount() {
    return static_cast<int>(impl_->monitors.size());
}

const wchar_t* KoMultiMonitor::GetDeviceName(int index) {
    if (index < 0 || index >= GetCount()) return nullptr;
    // The pointer stays valid only until the next Read clears the list.
    return impl_->monitors[static_cast<size_t>(index)].deviceName.c_str();
}

bool KoMultiMonitor::IsPrimary(int index) {
    return index >= 0 && index < GetCount() && impl_->monitors[static_cast<size_t>(index)].primary;
}

void KoMultiMonitor::MoveWindowToMonitor(const std::wstring& deviceName, win::HWND window) {
    QWidget* widget = win::WidgetOf(window);
    QScreen* screen = ScreenNamed(deviceName);
    if (!widget || !screen) return;
    // The window keeps its frame and is moved into the screen's available area; nothing happens
    // when the handle has no widget or no screen has that name.
    MoveWidgetTo(*widget, MoveInside(ExpectedFrameRect(*widget), ToKoRect(screen->availableGeometry())));
}

void KoMultiMonitor::GetMonitorRect(const std::wstring& deviceName, KoRect& rect) {
    // Fallbacks in order: an empty rectangle, then the primary screen's size at the origin, then
    // the named screen's full geometry rather than its available area.
    rect = KoRect{};
    if (QScreen* primary = QGuiApplication::primaryScreen())
        rect = KoRect{0, 0, primary->size().width(), primary->size().height()};
    if (QScreen* screen = ScreenNamed(deviceName)) rect = ToKoRect(screen->geometry());
}

void KoMultiMonitor::EnsureWindowOnMonitor(win::HWND window) {
    EnsureWidgetOnMonitor(win::WidgetOf(window));
}

void KoMultiMonitor::EnsureWidgetOnMonitor(QWidget* window) {
    // The cached list only decides whether any monitor exists; the placement itself asks Qt.
    if (!window || impl_->monitors.empty()) return;
    // A window not shown yet is measured with the frame it is going to get.
    const KoRect frame = ExpectedFrameRect(*window);
    // The monitor it lies on most, else the nearest: a monitor that is gone hands its windows to
    // its neighbour, and a window from a larger screen shrinks to the one it is on.
    QScreen* screen = NearestScreen(frame);
    if (!screen) return;
    const KoRect work = ToKoRect(screen->availableGeometry());
    const bool tooLarge = frame.Width() > work.Width() || frame.Height() > work.Height();
    // A window that is on some screen and fits is kept. One 2560 wide on a 1920-wide work area is
    // resized to the fitted frame; one that fits but lies off every screen is only moved.
    if (OnAnyScreen(frame) && !tooLarge) return;
    const KoRect fitted = FitInside(frame, work);
    if (tooLarge) {
        SetFrameRect(*window, fitted);
    } else {
        MoveWidgetTo(*window, fitted);
    }
}

void KoMultiMonitor::FitRectToMonitor(const wchar_t* deviceName, const KoRect& anchor, KoRect& rect) {
    QScreen* screen = deviceName ? ScreenNamed(deviceName) : nullptr;
    const KoRect work = screen ? ToKoRect(screen->availableGeometry()) : KoRect{};
    // A null or unknown name hands PlaceBesideAnchor no work area.
    rect = PlaceBesideAnchor(rect, anchor, screen ? &work : nullptr);
}
