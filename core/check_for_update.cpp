/*
 * Decides whether and how to start the updater. CheckNow and AutoCheck both end in RunUpdater. On
 * the silent path it first reads the last-check time from the settings and stores the new time
 * before it tries to start anything. Both paths then find the companion program's installed path,
 * build the argument vector from its folder and the product code, and pass it to the launcher. The
 * impl holds the service manager together with the launcher and the clock, which SetLauncher and
 * SetClock replace.
 */
#include "core/check_for_update.h"

#include <ctime>

#include "core/our_products.h"
#include "core/program_info.h"
#include "core/settings.h"
#include "core/utilities.h"
#include "platform/process.h"
#include "platform/text.h"

namespace {

const char* const kName = "KoCheckForUpdate";
const wchar_t* const kAutoCheckKey = L"CheckForUpdate\\AutoCheck";
const wchar_t* const kLastCheckKey = L"CheckForUpdate\\LastCheck";

// Writes the value as 8 bytes, least significant first; for example, 3600 (0x0E10) gives 0x10,
// 0x0E and then six zero bytes.
KoByteString EncodeTime(int64_t seconds) {
    KoByteString bytes(8);
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(seconds) >> (8 * i));
    return bytes;
}

// Reverses EncodeTime and reads exactly 8 bytes, so the caller must check the size first, as
// RunUpdater does; negative times come back intact through the unsigned round trip.
int64_t DecodeTime(const KoByteString& bytes) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    return static_cast<int64_t>(v);
}

}  // namespace

struct KoCheckForUpdate::impl {
    explicit impl(IKoQueryInterface& m) : mgr(m) {}

    IKoQueryInterface& mgr;
    Launcher launcher = [](const std::vector<std::string>& argv, const std::string& folder) {
        return platform::StartDetached(argv, folder);
    };
    std::function<int64_t()> now = [] { return static_cast<int64_t>(std::time(nullptr)); };

    // A new reference is built on every call; impl keeps no settings object of its own.
    std::shared_ptr<IKoProgramSettings> Settings() {
        return KoInterfaceRef<IKoProgramSettings>(mgr, kName).Get();
    }
};

KoCheckForUpdate::KoCheckForUpdate(IKoQueryInterface& mgr) : impl_(std::make_unique<impl>(mgr)) {}

KoCheckForUpdate::~KoCheckForUpdate() = default;

void KoCheckForUpdate::CheckNow() {
    RunUpdater(false);
}

void KoCheckForUpdate::AutoCheck() {
    if (GetAutoCheck()) RunUpdater(true);
}

void KoCheckForUpdate::SetAutoCheck(bool enabled) {
    impl_->Settings()->SetInt(kAutoCheckKey, enabled ? 1 : 0);
}

bool KoCheckForUpdate::GetAutoCheck() {
    // The start-up parameter only supplies the default: a stored AutoCheck value overrides it, and
    // any nonzero value means on.
    const int32_t byDefault = impl_->mgr.GetInitParam(kName)->GetInt("EnabledByDefault", 0);
    return impl_->Settings()->GetInt(kAutoCheckKey, byDefault) != 0;
}

void KoCheckForUpdate::RunUpdater(bool silent) {
    if (silent) {
        auto settings = impl_->Settings();
        const int64_t now = impl_->now();
        // A missing or wrongly sized value does not throttle. With a stored time of 1000, a check
        // at 4500 returns early because 3500 < 3600; a check at 4600 goes on.
        const KoByteString last = settings->GetBinary(kLastCheckKey, {});
        // A time in the future (the clock was set back) also counts as recent.
        if (last.size() == 8 && now - DecodeTime(last) < kAutoCheckInterval) return;
        // Counted whether or not the start below succeeds.
        settings->SetBinary(kLastCheckKey, EncodeTime(now));
    }

    // Without the companion program there is no updater: start nothing rather than
    // let a bare program name be looked up anywhere.
    std::wstring companion;
    // A missing product entry or a relative path returns before any start, including on the user's
    // CheckNow.
    if (!KoInterfaceRef<IKoOurProducts>(impl_->mgr, kName)
             .Get()
             ->GetInstalledExePath(kCompanionProduct, companion))
        return;
    if (!IsAbsolutePath(companion)) return;
    const std::wstring folder = DirectoryOf(companion);

    const std::wstring code = KoInterfaceRef<IKoProgramInfo>(impl_->mgr, kName).Get()->GetProductCode();
    // The updater's path and the product code; the silent flag adds a third argument, and the
    // companion's folder is also the working folder.
    std::vector<std::string> argv = {platform::ToUtf8(folder + kUpdaterFileName),
                                     platform::ToUtf8(L"--product=" + code)};
    if (silent) argv.push_back("--silent");
    // The result is not used: a failed start stays silent.
    impl_->launcher(argv, platform::ToUtf8(folder));
}

void KoCheckForUpdate::SetLauncher(Launcher launcher) {
    impl_->launcher = std::move(launcher);
}

void KoCheckForUpdate::SetClock(std::function<int64_t()> now) {
    impl_->now = std::move(now);
}
