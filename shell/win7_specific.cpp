/*
 * Stores the taskbar state the program sets and passes its progress to a launcher entry named
 * after the application id, which the constructor builds from the company name and product code.
 * Each progress setter first stores its value in impl and sends only when CanShow holds: features
 * on, a launcher (created only when a session bus exists) and a window. Reapply replays the stored
 * state and value when showing becomes possible again, so calls made before SetTaskbarWindow or
 * while disabled are not lost. Thumb buttons and jump items are only stored and read back through
 * the getters.
 */
#include "shell/win7_specific.h"

#include <QGuiApplication>
#include <algorithm>

#include "core/program_info.h"
#include "core/settings.h"
#include "core/utilities.h"
#include "platform/shell/shell.h"

namespace {

constexpr char kScope[] = "KoWin7Specific";

using LauncherProperties = std::vector<std::pair<std::string, platform::shell::LauncherEntry::Value>>;

// Removes only space characters; tabs and other blanks stay, so "A B.C D" becomes "AB.CD".
std::wstring WithoutBlanks(std::wstring text) {
    text.erase(std::remove(text.begin(), text.end(), L' '), text.end());
    return text;
}

// States in which the taskbar shows the progress value.
bool ShowsValue(int32_t state) {
    return state == kTaskbarNormal || state == kTaskbarError || state == kTaskbarPaused;
}

// How a state looks on the launcher: a bar or none, marked urgent for an error. An
// indeterminate state has no value to show: its bar stands at the start.
LauncherProperties StateProperties(int32_t state) {
    switch (state) {
        case kTaskbarIndeterminate:
            return {{"progress-visible", true}, {"progress", 0.0}, {"urgent", false}};
        case kTaskbarNormal:
        case kTaskbarPaused:
            return {{"progress-visible", true}, {"urgent", false}};
        case kTaskbarError:
            return {{"progress-visible", true}, {"urgent", true}};
        default:
            return {{"progress-visible", false}, {"urgent", false}};
    }
}

// The part done, within 0..1; nothing is done of a total of 0.
double Fraction(uint64_t completed, uint64_t total) {
    if (total == 0) return 0.0;
    // A completed count past the total is held at 1: 5 of 4 gives 1.0, 3 of 4 gives 0.75.
    return std::min(1.0, static_cast<double>(completed) / static_cast<double>(total));
}

// A text of a resource module, as the shell writes a reference to it.
std::wstring ResourceText(const std::wstring& module, uint32_t id) {
    return L"@" + module + L",-" + std::to_wstring(id);
}

}  // namespace

bool KoTaskbarProgressAvailable() {
    return platform::shell::SessionBusAvailable();
}

struct KoWin7Specific::impl {
    explicit impl(IKoQueryInterface& m) : mgr(m) {}

    IKoQueryInterface& mgr;
    std::wstring appId;
    win::HWND window = nullptr;
    std::unique_ptr<platform::shell::LauncherEntry> launcher;  // null: no launcher to show progress on
    bool enabled = true;
    int32_t state = kTaskbarNoProgress;
    uint64_t completed = 0;
    uint64_t total = 0;
    std::vector<KoThumbButton> buttons;
    KoImageList images;
    bool buttonsSet = false;
    std::vector<JumpItem> jumpList;

    std::wstring CompanyName() { return KoInterfaceRef<IKoProgramInfo>(mgr, kScope).Get()->GetCompanyName(); }
    bool CanShow() const { return enabled && launcher && window; }

    // Dereferences launcher, so every caller checks CanShow or launcher first; the result is
    // whether the launcher accepted the update.
    bool Send(const LauncherProperties& properties) { return launcher->Update(properties); }

    void Reapply() {
        if (!CanShow()) return;
        Send(StateProperties(state));
        // The state goes first so the bar is visible before its value; an error state with 3 of 4
        // done sends urgent true, then progress 0.75.
        if (ShowsValue(state)) Send({{"progress", Fraction(completed, total)}});
    }
};

KoWin7Specific::KoWin7Specific(IKoQueryInterface& mgr) : impl_(std::make_unique<impl>(mgr)) {
    auto info = KoInterfaceRef<IKoProgramInfo>(mgr, kScope).Get();
    // Company "A B" and product code "C" give "AB.C"; MakeAppUserModelId returns this same id for
    // an empty name.
    impl_->appId = WithoutBlanks(std::wstring(info->GetCompanyName()) + L"." + info->GetProductCode());
    // The desktop file of the program carries the same name, so the desktop can match the
    // program's windows and launcher updates to it.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QGuiApplication::setDesktopFileName(QString::fromStdWString(impl_->appId));
    impl_->enabled =
        KoInterfaceRef<IKoProgramSettings>(mgr, kScope).Get()->GetInt(kKoSettingTaskbarFeatures, 1) != 0;
    // Without a session bus launcher stays null and nothing is ever sent, while the stored values
    // still answer the getters.
    if (KoTaskbarProgressAvailable())
        impl_->launcher = std::make_unique<platform::shell::LauncherEntry>(WideToUtf8(impl_->appId));
}

KoWin7Specific::~KoWin7Specific() = default;

void KoWin7Specific::MakeAppUserModelId(std::wstring& result, const std::string& name) {
    if (name.empty()) {
        result = impl_->appId;
        return;
    }
    // A named id keeps the company prefix but puts the name, converted from the ANSI code page, in
    // place of the product code.
    result = WithoutBlanks(impl_->CompanyName() + L"." + ToWide(name, CP_ACP));
}

void KoWin7Specific::SetTaskbarWindow(win::HWND window) {
    impl_->window = window;
    // A null window only stops further sends; nothing is sent to clear what the launcher already
    // shows.
    if (window) impl_->Reapply();
}

void KoWin7Specific::SetTaskbarFeaturesEnabled(bool enabled) {
    if (enabled == impl_->enabled) return;
    KoInterfaceRef<IKoProgramSettings>(impl_->mgr, kScope)
        .Get()
        ->SetInt(kKoSettingTaskbarFeatures, enabled ? 1 : 0);
    impl_->enabled = enabled;
    // Turning on replays the stored state and value at once; turning off hides the bar even when
    // no window is set.
    if (enabled)
        impl_->Reapply();
    else if (impl_->launcher)
        impl_->Send(StateProperties(kTaskbarNoProgress));  // what is remembered stays for later
}

bool KoWin7Specific::GetTaskbarFeaturesEnabled() {
    return impl_->enabled;
}

void KoWin7Specific::SetProgressState(int32_t state) {
    if (state == impl_->state) return;
    impl_->state = state;
    // Only the look of the state is sent; the value already on the launcher stays as it was.
    if (impl_->CanShow()) impl_->Send(StateProperties(state));
}

void KoWin7Specific::SetProgressValue(uint64_t completed, uint64_t total) {
    if (completed == impl_->completed && total == impl_->total) return;
    impl_->completed = completed;
    impl_->total = total;
    // The values are stored before this check, so Reapply can show them later.
    if (!impl_->CanShow()) return;
    LauncherProperties properties{{"progress", Fraction(completed, total)}};
    // A value shows the bar: the state becomes normal, as on the taskbar.
    const bool becomesNormal = !ShowsValue(impl_->state);
    if (becomesNormal) properties.insert(properties.begin(), {{"progress-visible", true}, {"urgent", false}});
    // The state becomes normal only once the launcher took the update, so after a failed send the
    // next value tries again. Indeterminate counts as not showing a value, so a value turns it
    // normal too.
    if (impl_->Send(properties) && becomesNormal) impl_->state = kTaskbarNormal;
}

void KoWin7Specific::SetThumbButtons(const std::vector<KoThumbButton>& buttons, KoImageList images) {
    // Only the first call with a non-empty list and images is kept; every later call is ignored.
    if (buttons.empty() || !images || impl_->buttonsSet) return;
    impl_->images = std::move(images);
    impl_->buttons = buttons;
    impl_->buttonsSet = true;
}

void KoWin7Specific::UpdateThumbButton(uint32_t commandId, uint32_t flags) {
    auto button = std::find_if(impl_->buttons.begin(), impl_->buttons.end(),
                               [&](const KoThumbButton& b) { return b.commandId == commandId; });
    if (button == impl_->buttons.end()) return;
    // Only the disabled and hidden bits of the given flags survive and dismiss-on-click is always
    // added; only the first button with that command id changes.
    button->flags = (flags & (kThumbDisabled | kThumbHidden)) | kThumbDismissOnClick;
}

void KoWin7Specific::SetJumpList(const std::vector<KoJumpCategory>& categories) {
    // Each call replaces the whole list; a category with title id 0 gets an empty name, which
    // marks the user tasks.
    impl_->jumpList.clear();
    for (const auto& category : categories) {
        const std::wstring name =
            category.titleId != 0 ? ResourceText(category.modulePath, category.titleId) : L"";
        for (const auto& task : category.tasks) {
            JumpItem item;
            item.category = name;
            item.targetPath = task.targetPath;
            item.arguments = task.arguments;
            // Without an icon the path is dropped but the index is still copied.
            item.iconPath = task.iconIndex != kJumpTaskNoIcon ? task.iconPath : L"";
            item.iconIndex = task.iconIndex;
            // Text wins, else a non-zero id becomes a reference, else the description stays empty;
            // the title is always text or a reference, even for id 0.
            if (task.description.useText)
                item.description = task.description.text;
            else if (task.description.id != 0)
                item.description = ResourceText(task.iconPath, task.description.id);
            item.title = task.title.useText ? task.title.text : ResourceText(task.iconPath, task.title.id);
            impl_->jumpList.push_back(std::move(item));
        }
    }
}

int32_t KoWin7Specific::GetProgressState() const {
    return impl_->state;
}

std::pair<uint64_t, uint64_t> KoWin7Specific::GetProgressValue() const {
    return {impl_->completed, impl_->total};
}

std::vector<KoThumbButton> KoWin7Specific::GetThumbButtons() const {
    std::vector<KoThumbButton> shown(
        impl_->buttons.begin(), impl_->buttons.begin() + std::min(impl_->buttons.size(), kKoMaxThumbButtons));
    for (auto& button : shown)
        if (button.tooltip.size() > kKoMaxThumbTooltip) button.tooltip.resize(kKoMaxThumbTooltip);
    return shown;
}

void KoWin7Specific::FlushLauncher() {
    if (impl_->launcher) impl_->launcher->Flush();
}

std::vector<KoWin7Specific::JumpItem> KoWin7Specific::GetJumpList() const {
    return impl_->jumpList;
}
