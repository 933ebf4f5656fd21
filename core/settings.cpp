/*
 * Stores program settings in a registry hive under a key built from the company and product names.
 * Each value is read and written through a short-lived KoRegistry that splits names at their last
 * backslash. Per-name change signals are kept behind a recursive lock. Writes to a watched name
 * first compare the stored value and fire the signal only on a change. Widget placement and state
 * go through optional operations installed at run time. Per-user, local and shared data folders
 * are built from the platform's known folders plus company, product and an optional subfolder.
 */
#include "core/settings.h"

#include <atomic>
#include <bit>
#include <functional>
#include <map>
#include <mutex>

#include "core/multi_monitor.h"
#include "core/program_info.h"
#include "core/utilities.h"
#include "platform/folders.h"
#include "platform/fs.h"

using platform::RegValue;

// ---- KoRegistry ----

KoRegistry::KoRegistry(platform::Hive root, std::wstring path) : path_(std::move(path)), root_(root) {
    // A trailing backslash lets names append as subkeys; an empty path stays empty.
    if (!path_.empty() && path_.back() != L'\\') path_ += L'\\';
}

// With path "A\B\" and name "C\D", the key is "A\B\C" and the value "D"; with an empty path and no
// backslash in the name, the key is empty and the whole name is the value.
void KoRegistry::Split(const std::wstring& name, std::wstring& key, std::wstring& value) const {
    std::wstring full = path_ + name;
    auto slash = full.rfind(L'\\');
    if (slash == std::wstring::npos) {
        key.clear();
        value = full;
    } else {
        key = full.substr(0, slash);
        value = full.substr(slash + 1);
    }
}

bool KoRegistry::QueryValue(const std::wstring& name, RegValue& out) const {
    std::wstring key, value;
    Split(name, key, value);
    return platform::RegQueryValue(root_, key, value, out);
}

bool KoRegistry::SetValue(const std::wstring& name, const RegValue& v) const {
    std::wstring key, value;
    Split(name, key, value);
    return platform::RegSetValue(root_, key, value, v);
}

bool KoRegistry::QueryDword(const std::wstring& name, uint32_t& out) const {
    RegValue v;
    if (!QueryValue(name, v)) return false;
    auto dw = platform::RegAsDword(v);
    // On a missing value or one that does not convert, out keeps its old contents.
    if (dw) out = *dw;
    return dw.has_value();
}

bool KoRegistry::SetDword(const std::wstring& name, uint32_t value) const {
    return SetValue(name, platform::RegDword(value));
}

bool KoRegistry::QueryString(const std::wstring& name, std::wstring& out) const {
    RegValue v;
    if (!QueryValue(name, v)) return false;
    auto s = platform::RegAsString(v);
    if (s) out = *s;
    return s.has_value();
}

bool KoRegistry::SetString(const std::wstring& name, const std::wstring& value) const {
    return SetValue(name, platform::RegString(value));
}

bool KoRegistry::QueryMultiString(const std::wstring& name, std::vector<std::wstring>& out) const {
    RegValue v;
    if (!QueryValue(name, v)) return false;
    auto list = platform::RegAsMultiString(v);
    if (list) out = std::move(*list);
    return list.has_value();
}

bool KoRegistry::SetMultiString(const std::wstring& name, const std::vector<std::wstring>& value) const {
    return SetValue(name, platform::RegMultiString(value));
}

bool KoRegistry::QueryBinary(const std::wstring& name, KoByteString& out) const {
    RegValue v;
    // Only a value stored with the binary type is accepted; other types are not converted.
    if (!QueryValue(name, v) || v.type != platform::kRegBinary) return false;
    out = std::move(v.data);
    return true;
}

bool KoRegistry::SetBinary(const std::wstring& name, const KoByteString& value) const {
    return SetValue(name, platform::RegBinary(value));
}

bool KoRegistry::DeleteValue(const std::wstring& name) const {
    std::wstring key, value;
    Split(name, key, value);
    return platform::RegDeleteValue(root_, key, value);
}

bool KoRegistry::KeyExists(const std::wstring& subKey) const {
    return platform::RegKeyExists(root_, path_ + subKey);
}

// ---- widget operations ----

namespace {
// Null until KoSetWidgetStateOps runs; until then the widget load and save calls below do nothing.
std::atomic<const KoWidgetStateOps*> widgetOps{nullptr};

KoByteString FloatBytes(float value) {
    // Bytes are laid out least significant first whatever the host order, and GetFloat reads them
    // back in the same order: 1.0f (bits 0x3F800000) becomes 00 00 80 3F.
    auto bits = std::bit_cast<uint32_t>(value);
    return {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits >> 16),
            static_cast<uint8_t>(bits >> 24)};
}
}  // namespace

void KoSetWidgetStateOps(const KoWidgetStateOps* ops) {
    widgetOps.store(ops);
}

// ---- KoProgramSettings ----

struct KoProgramSettings::impl {
    struct Watch {
        // Held by pointer so that a caller can fire it after the map entry is erased.
        std::shared_ptr<KoSettingChangedSignal> signal;
        // Kept only to tell when every subscriber to the name has disconnected.
        std::list<boost::signals2::connection> connections;
    };

    // Guards the map: services write settings from the conversion worker as well.
    std::recursive_mutex lock;
    std::map<std::wstring, Watch> watches;
    IKoQueryInterface& mgr;
    std::wstring keyPath;
    platform::Hive root = platform::Hive::CurrentUser;

    explicit impl(IKoQueryInterface& m) : mgr(m) {}

    // A new registry object is built on every read and write, always from the current root and key
    // path.
    std::shared_ptr<KoRegistry> Registry() const { return KoRegistry::Create(root, keyPath); }

    std::shared_ptr<KoSettingChangedSignal> SignalOf(const std::wstring& name) {
        std::lock_guard<std::recursive_mutex> guard(lock);
        auto it = watches.find(name);
        // The signal is returned outside the lock, so it fires without holding it.
        return it == watches.end() ? nullptr : it->second.signal;
    }

    // A watched name is compared before it is written, and its signal fires only on a real change.
    bool CheckedWrite(const std::wstring& name, const RegValue& value,
                      const std::function<bool(const RegValue& stored)>& equal) {
        auto signal = SignalOf(name);
        auto reg = Registry();
        // An unwatched name is written without reading it first.
        if (!signal) return reg->SetValue(name, value);
        RegValue stored;
        // An equal stored value counts as success, with no write and no signal.
        if (reg->QueryValue(name, stored) && equal(stored)) return true;
        if (!reg->SetValue(name, value)) return false;
        (*signal)(name);
        return true;
    }

    std::wstring DataFolder(platform::KnownFolder which, const std::wstring& subFolder, bool create) {
        // The base folder itself is always made, as the shell does for these folders.
        std::string base = platform::KnownFolderPath(which, true);
        if (base.empty()) return {};
        auto info = KoInterfaceRef<IKoProgramInfo>(mgr, "KoProgramSettings").Get();
        std::string path = base;
        // The company folder comes before the product folder. With base "/h/data" and no
        // subfolder, the result is "/h/data/<company>/<product>/", always ending in a slash.
        for (const wchar_t* level : {info->GetCompanyName(), info->GetProductName()}) {
            path += "/" + WideToUtf8(level);
            if (create && !platform::DirectoryExists(path)) platform::MakeFolder(path);
        }
        path += "/";
        if (!subFolder.empty()) {
            path += platform::TemplateToPath(WideToUtf8(subFolder));
            if (create) {
                std::string folder = path;
                while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
                platform::MakeFolders(folder);
            }
        }
        return Utf8ToWide(path);
    }
};

KoProgramSettings::KoProgramSettings(IKoQueryInterface& mgr) : impl_(std::make_unique<impl>(mgr)) {
    // The program-info service must be reachable when this runs. Its names form
    // "Software\<company>\<product>".
    auto info = KoInterfaceRef<IKoProgramInfo>(mgr, "KoProgramSettings").Get();
    impl_->keyPath = std::wstring(L"Software\\") + info->GetCompanyName() + L"\\" + info->GetProductName();
    auto param = mgr.GetInitParam("KoProgramSettings");
    impl_->root =
        param->GetInt("CurrentUser", 1) != 0 ? platform::Hive::CurrentUser : platform::Hive::LocalMachine;
}

KoProgramSettings::~KoProgramSettings() = default;

float KoProgramSettings::GetFloat(const std::wstring& name, float def) const {
    KoByteString bytes;
    // A missing value, a non-binary one or any size other than 4 bytes returns the default.
    if (!impl_->Registry()->QueryBinary(name, bytes) || bytes.size() != 4) return def;
    // The top byte is widened to unsigned, so a byte of 0x80 or more does not shift into the sign
    // bit of an int.
    uint32_t bits = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    return std::bit_cast<float>(bits);
}

bool KoProgramSettings::SetFloat(const std::wstring& name, float value) {
    // Goes through SetBinary, so watchers fire only when the bytes change.
    return SetBinary(name, FloatBytes(value));
}

int32_t KoProgramSettings::GetInt(const std::wstring& name, int32_t def) const {
    uint32_t v = 0;
    // The stored 32-bit value is reinterpreted as signed: 0xFFFFFFFF reads as -1.
    return impl_->Registry()->QueryDword(name, v) ? static_cast<int32_t>(v) : def;
}

bool KoProgramSettings::SetInt(const std::wstring& name, int32_t value) {
    auto v = platform::RegDword(static_cast<uint32_t>(value));
    return impl_->CheckedWrite(name, v, [&](const RegValue& stored) {
        auto dw = platform::RegAsDword(stored);
        // Both sides are compared as signed 32-bit values.
        return dw && static_cast<int32_t>(*dw) == value;
    });
}

std::wstring KoProgramSettings::GetString(const std::wstring& name, const std::wstring& def) const {
    std::wstring out;
    return impl_->Registry()->QueryString(name, out) ? out : def;
}

bool KoProgramSettings::SetString(const std::wstring& name, const std::wstring& value) {
    std::wstring text = value.c_str();  // up to the first NUL, as it is stored
    return impl_->CheckedWrite(name, platform::RegString(text), [&](const RegValue& stored) {
        auto s = platform::RegAsString(stored);
        return s && *s == text;
    });
}

bool KoProgramSettings::SetStringList(const std::wstring& name, const std::vector<std::wstring>& list) {
    // No comparison here: a watched name's signal fires after every successful write, even an
    // unchanged one.
    if (!impl_->Registry()->SetMultiString(name, list)) return false;
    if (auto signal = impl_->SignalOf(name)) (*signal)(name);
    return true;
}

bool KoProgramSettings::GetStringList(const std::wstring& name, std::vector<std::wstring>& list) const {
    // On failure the list keeps its old contents.
    return impl_->Registry()->QueryMultiString(name, list);
}

KoByteString KoProgramSettings::GetBinary(const std::wstring& name, const KoByteString& def) const {
    KoByteString out;
    return impl_->Registry()->QueryBinary(name, out) ? out : def;
}

bool KoProgramSettings::SetBinary(const std::wstring& name, const KoByteString& value) {
    return impl_->CheckedWrite(name, platform::RegBinary(value), [&](const RegValue& stored) {
        // A stored value of another type is never equal, so it is rewritten and watchers are told.
        return stored.type == platform::kRegBinary && stored.data == value;
    });
}

void KoProgramSettings::LoadWindowPlacement(const std::wstring& name, QWidget* window, int* showCommand,
                                            bool keepSize) {
    auto ops = widgetOps.load();
    // The window is moved onto an attached monitor only when a placement was actually loaded.
    if (!ops || !ops->loadWindowPlacement(*this, name, window, showCommand, keepSize)) return;
    // A stored rectangle may lie on a monitor that is no longer attached.
    KoInterfaceRef<IKoMultiMonitor>(impl_->mgr, "KoProgramSettings").Get()->EnsureWidgetOnMonitor(window);
}

void KoProgramSettings::SaveWindowPlacement(const std::wstring& name, QWidget* window) {
    if (auto ops = widgetOps.load()) ops->saveWindowPlacement(*this, name, window);
}

void KoProgramSettings::LoadControlState(QWidget* control, int kind) {
    if (auto ops = widgetOps.load()) ops->loadControlState(*this, control, kind);
}

void KoProgramSettings::SaveControlState(QWidget* control, int kind) {
    if (auto ops = widgetOps.load()) ops->saveControlState(*this, control, kind);
}

std::wstring KoProgramSettings::GetAppDataFolder(const std::wstring& subFolder, bool create) {
    return impl_->DataFolder(platform::KnownFolder::RoamingAppData, subFolder, create);
}

std::wstring KoProgramSettings::GetLocalAppDataFolder(const std::wstring& subFolder, bool create) {
    return impl_->DataFolder(platform::KnownFolder::LocalAppData, subFolder, create);
}

std::wstring KoProgramSettings::GetCommonAppDataFolder(const std::wstring& subFolder, bool create) {
    return impl_->DataFolder(platform::KnownFolder::CommonAppData, subFolder, create);
}

std::wstring KoProgramSettings::GetRegistryKeyPath(bool* machine) const {
    if (machine) *machine = false;
    return impl_->keyPath;
}

boost::signals2::connection KoProgramSettings::ConnectSettingChanged(const KoSettingChangedSlot& slot,
                                                                     const std::wstring& name) {
    std::lock_guard<std::recursive_mutex> guard(impl_->lock);
    auto& watch = impl_->watches[name];
    // A name's signal is created with its first subscriber.
    if (!watch.signal) watch.signal = std::make_shared<KoSettingChangedSignal>();
    auto connection = watch.signal->connect(slot);
    watch.connections.push_back(connection);
    // Forget the names whose subscribers are all gone, so that their writes are no longer compared.
    for (auto it = impl_->watches.begin(); it != impl_->watches.end();) {
        it->second.connections.remove_if([](const boost::signals2::connection& c) { return !c.connected(); });
        // The new connection is still live, so its own name is never dropped by this sweep.
        it = it->second.connections.empty() ? impl_->watches.erase(it) : std::next(it);
    }
    return connection;
}

std::wstring KoProgramSettings::GetKnownFolder(int csidl, const KoKnownFolderId& id) {
    std::optional<platform::KnownFolder> which;
    // The music folder ID wins over csidl; any other ID falls back to csidl.
    if (id == kFolderIdMusic) which = platform::KnownFolder::Music;
    if (!which) {
        // Only the low 8 bits of csidl are used, so higher bits do not change the result. An
        // unlisted value gives an empty string.
        switch (csidl & 0xFF) {
            case kCsidlPersonal:
                which = platform::KnownFolder::Documents;
                break;
            case kCsidlMyMusic:
                which = platform::KnownFolder::Music;
                break;
            case kCsidlMyVideo:
                which = platform::KnownFolder::Videos;
                break;
            case kCsidlDesktopDirectory:
                which = platform::KnownFolder::Desktop;
                break;
            case kCsidlAppData:
                which = platform::KnownFolder::RoamingAppData;
                break;
            case kCsidlLocalAppData:
                which = platform::KnownFolder::LocalAppData;
                break;
            case kCsidlCommonAppData:
                which = platform::KnownFolder::CommonAppData;
                break;
            case kCsidlMyPictures:
                which = platform::KnownFolder::Pictures;
                break;
            default:
                return {};
        }
    }
    return Utf8ToWide(platform::KnownFolderPath(*which, true));
}

std::wstring KoProgramSettings::GetDisplayPath(const std::wstring& path) {
    std::string p = WideToUtf8(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    // An empty, missing or root path comes back unchanged, trailing slashes included.
    if (p.empty() || !platform::PathExists(p)) return path;
    if (p == "/") return path;
    return Utf8ToWide(p.substr(p.rfind('/') + 1));
}

std::wstring KoProgramSettings::GetKnownFolderDisplayName(int csidl, const KoKnownFolderId& id) {
    // An unknown folder gives an empty path, which comes back empty.
    return GetDisplayPath(GetKnownFolder(csidl, id));
}
