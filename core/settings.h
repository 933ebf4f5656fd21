// The settings store: every persistent user setting of the program, kept in the registry under the
// key of the maker and the program (Software\Brenmoor\Quillet of the current user's hive).
//
// A value name is a relative path whose last backslash separates the sub-key from the value
// ("Destination\IfExist" is the value IfExist of Software\Brenmoor\Quillet\Destination). Nothing is
// cached here: each typed call reads or writes the registry through a fresh KoRegistry.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include "core/interface_ref.h"
#include "platform/registry.h"

class QWidget;

KO_DECLARE_SERVICE(IKoProgramSettings, "KoProgramSettings", KoProgramSettingsEmpty)

using KoByteString = std::vector<uint8_t>;
using KoSettingChangedSignal = boost::signals2::signal<void(const std::wstring& name)>;
using KoSettingChangedSlot = KoSettingChangedSignal::slot_type;

// Kinds of control state.
enum KoControlStateKind : int {
    kControlColumnWidths = 0,  // the column widths of a list view
    kControlSelection = 1,     // the selected row of a list box
};

// The show command that LoadWindowPlacement stores for a window that was maximised.
constexpr int kShowMaximized = 3;

// A known-folder identifier (a GUID, in its usual field layout).
struct KoKnownFolderId {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
    bool operator==(const KoKnownFolderId&) const = default;
};
inline constexpr KoKnownFolderId kFolderIdMusic{
    0x4BD8D571, 0x6D19, 0x48D3, {0xBE, 0x97, 0x42, 0x22, 0x20, 0x08, 0x0E, 0x43}};
inline constexpr KoKnownFolderId kFolderIdNone{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// Folder numbers of the shell (CSIDL) that GetKnownFolder understands.
enum KoFolderNumber : int {
    kCsidlPersonal = 0x05,
    kCsidlMyMusic = 0x0D,
    kCsidlMyVideo = 0x0E,
    kCsidlDesktopDirectory = 0x10,
    kCsidlAppData = 0x1A,
    kCsidlLocalAppData = 0x1C,
    kCsidlCommonAppData = 0x23,
    kCsidlMyPictures = 0x27,
};

// Typed named settings. Integers are DWORDs, floats the 4 little-endian bytes of a binary value,
// texts SZ (EXPAND_SZ is read too, never expanded), text lists MULTI_SZ, bytes BINARY.
class IKoSettings {
public:
    virtual float GetFloat(const std::wstring& name, float def) const = 0;
    virtual bool SetFloat(const std::wstring& name, float value) = 0;
    virtual int32_t GetInt(const std::wstring& name, int32_t def) const = 0;
    virtual bool SetInt(const std::wstring& name, int32_t value) = 0;
    virtual std::wstring GetString(const std::wstring& name, const std::wstring& def) const = 0;
    virtual bool SetString(const std::wstring& name, const std::wstring& value) = 0;
    virtual bool SetStringList(const std::wstring& name, const std::vector<std::wstring>& list) = 0;
    // On success the list is replaced; on failure it is left as it was.
    virtual bool GetStringList(const std::wstring& name, std::vector<std::wstring>& list) const = 0;
    virtual KoByteString GetBinary(const std::wstring& name, const KoByteString& def) const = 0;
    virtual bool SetBinary(const std::wstring& name, const KoByteString& value) = 0;
    virtual ~IKoSettings() = default;
};

class IKoProgramSettings : public IKoSettings {
public:
    // Window placement under "Controls\<name>\": WinPosX0, WinPosY0, WinPosX1, WinPosY1, WinMaximized.
    virtual void LoadWindowPlacement(const std::wstring& name, QWidget* window, int* showCommand,
                                     bool keepSize) = 0;
    virtual void SaveWindowPlacement(const std::wstring& name, QWidget* window) = 0;
    // List state under "Controls\<control id>\": ColumnsCount and Column00.. (kind 0), CurrentSel (kind 1).
    virtual void LoadControlState(QWidget* control, int kind) = 0;
    virtual void SaveControlState(QWidget* control, int kind) = 0;
    // <base>/Brenmoor/Quillet/<sub-folder>, ending in '/'; with create, each missing level is made.
    virtual std::wstring GetAppDataFolder(const std::wstring& subFolder, bool create) = 0;
    virtual std::wstring GetLocalAppDataFolder(const std::wstring& subFolder, bool create) = 0;
    virtual std::wstring GetCommonAppDataFolder(const std::wstring& subFolder, bool create) = 0;
    // "Software\Brenmoor\Quillet"; *machine (when given) is always set to false.
    virtual std::wstring GetRegistryKeyPath(bool* machine) const = 0;
    // The slot runs on the writing thread after every real change of the name's value. Tracked objects
    // of the slot end the connection; so does disconnecting the returned connection.
    virtual boost::signals2::connection ConnectSettingChanged(const KoSettingChangedSlot& slot,
                                                              const std::wstring& name) = 0;
    virtual std::wstring GetKnownFolder(int csidl, const KoKnownFolderId& id) = 0;
    // The name the file manager shows for a path (its last part), or the path itself.
    virtual std::wstring GetDisplayPath(const std::wstring& path) = 0;
    virtual std::wstring GetKnownFolderDisplayName(int csidl, const KoKnownFolderId& id) = 0;
};

// A registry accessor for a key path of either hive. A value name may hold backslashes: everything
// up to its last backslash is a sub-key below the path, the rest the value name ("" is the default
// value). Reads of a missing key fail; writes create missing keys.
class KoRegistry {
public:
    KoRegistry(platform::Hive root, std::wstring path);
    static std::shared_ptr<KoRegistry> Create(platform::Hive root, const std::wstring& path) {
        return std::make_shared<KoRegistry>(root, path);
    }

    const std::wstring& Path() const { return path_; }
    platform::Hive Root() const { return root_; }

    bool QueryValue(const std::wstring& name, platform::RegValue& out) const;
    bool SetValue(const std::wstring& name, const platform::RegValue& value) const;

    bool QueryDword(const std::wstring& name, uint32_t& out) const;
    bool SetDword(const std::wstring& name, uint32_t value) const;
    // SZ or EXPAND_SZ (unexpanded) ending in a NUL, cut at its first NUL.
    bool QueryString(const std::wstring& name, std::wstring& out) const;
    bool SetString(const std::wstring& name, const std::wstring& value) const;
    bool QueryMultiString(const std::wstring& name, std::vector<std::wstring>& out) const;
    bool SetMultiString(const std::wstring& name, const std::vector<std::wstring>& value) const;
    bool QueryBinary(const std::wstring& name, KoByteString& out) const;
    bool SetBinary(const std::wstring& name, const KoByteString& value) const;

    bool DeleteValue(const std::wstring& name) const;
    bool KeyExists(const std::wstring& subKey = {}) const;

private:
    void Split(const std::wstring& name, std::wstring& key, std::wstring& value) const;

    std::wstring path_;  // ends with a backslash unless empty
    platform::Hive root_;
};

// The settings service. Start-up parameter of "KoProgramSettings": "CurrentUser" (integer, default 1;
// 0 selects the machine's hive, which is read-only).
class KoProgramSettings : public IKoProgramSettings {
public:
    explicit KoProgramSettings(IKoQueryInterface& mgr);
    ~KoProgramSettings() override;
    KoProgramSettings(const KoProgramSettings&) = delete;
    KoProgramSettings& operator=(const KoProgramSettings&) = delete;

    float GetFloat(const std::wstring& name, float def) const override;
    bool SetFloat(const std::wstring& name, float value) override;
    int32_t GetInt(const std::wstring& name, int32_t def) const override;
    bool SetInt(const std::wstring& name, int32_t value) override;
    std::wstring GetString(const std::wstring& name, const std::wstring& def) const override;
    bool SetString(const std::wstring& name, const std::wstring& value) override;
    bool SetStringList(const std::wstring& name, const std::vector<std::wstring>& list) override;
    bool GetStringList(const std::wstring& name, std::vector<std::wstring>& list) const override;
    KoByteString GetBinary(const std::wstring& name, const KoByteString& def) const override;
    bool SetBinary(const std::wstring& name, const KoByteString& value) override;

    void LoadWindowPlacement(const std::wstring& name, QWidget* window, int* showCommand,
                             bool keepSize) override;
    void SaveWindowPlacement(const std::wstring& name, QWidget* window) override;
    void LoadControlState(QWidget* control, int kind) override;
    void SaveControlState(QWidget* control, int kind) override;
    std::wstring GetAppDataFolder(const std::wstring& subFolder, bool create) override;
    std::wstring GetLocalAppDataFolder(const std::wstring& subFolder, bool create) override;
    std::wstring GetCommonAppDataFolder(const std::wstring& subFolder, bool create) override;
    std::wstring GetRegistryKeyPath(bool* machine) const override;
    boost::signals2::connection ConnectSettingChanged(const KoSettingChangedSlot& slot,
                                                      const std::wstring& name) override;
    std::wstring GetKnownFolder(int csidl, const KoKnownFolderId& id) override;
    std::wstring GetDisplayPath(const std::wstring& path) override;
    std::wstring GetKnownFolderDisplayName(int csidl, const KoKnownFolderId& id) override;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

class KoProgramSettingsEmpty : public IKoProgramSettings {
public:
    float GetFloat(const std::wstring&, float def) const override { return def; }
    bool SetFloat(const std::wstring&, float) override { return false; }
    int32_t GetInt(const std::wstring&, int32_t def) const override { return def; }
    bool SetInt(const std::wstring&, int32_t) override { return false; }
    std::wstring GetString(const std::wstring&, const std::wstring& def) const override { return def; }
    bool SetString(const std::wstring&, const std::wstring&) override { return false; }
    bool SetStringList(const std::wstring&, const std::vector<std::wstring>&) override { return false; }
    bool GetStringList(const std::wstring&, std::vector<std::wstring>& list) const override {
        list.clear();
        return false;
    }
    KoByteString GetBinary(const std::wstring&, const KoByteString& def) const override { return def; }
    bool SetBinary(const std::wstring&, const KoByteString&) override { return false; }
    void LoadWindowPlacement(const std::wstring&, QWidget*, int*, bool) override {}
    void SaveWindowPlacement(const std::wstring&, QWidget*) override {}
    void LoadControlState(QWidget*, int) override {}
    void SaveControlState(QWidget*, int) override {}
    std::wstring GetAppDataFolder(const std::wstring&, bool) override { return {}; }
    std::wstring GetLocalAppDataFolder(const std::wstring&, bool) override { return {}; }
    std::wstring GetCommonAppDataFolder(const std::wstring&, bool) override { return {}; }
    std::wstring GetRegistryKeyPath(bool* machine) const override {
        if (machine) *machine = false;
        return {};
    }
    boost::signals2::connection ConnectSettingChanged(const KoSettingChangedSlot&,
                                                      const std::wstring&) override {
        return {};
    }
    std::wstring GetKnownFolder(int, const KoKnownFolderId&) override { return {}; }
    std::wstring GetDisplayPath(const std::wstring& path) override { return path; }
    std::wstring GetKnownFolderDisplayName(int, const KoKnownFolderId&) override { return {}; }
};

// The window and list operations work on widgets, which core does not link: quillet_core_widgets
// (core/widgets/widget_state.h) installs them at start-up. Until then they do nothing.
struct KoWidgetStateOps {
    // True when the window was moved to a stored rectangle (not centred).
    bool (*loadWindowPlacement)(IKoSettings& settings, const std::wstring& name, QWidget* window,
                                int* showCommand, bool keepSize);
    void (*saveWindowPlacement)(IKoSettings& settings, const std::wstring& name, QWidget* window);
    void (*loadControlState)(IKoSettings& settings, QWidget* control, int kind);
    void (*saveControlState)(IKoSettings& settings, QWidget* control, int kind);
};
void KoSetWidgetStateOps(const KoWidgetStateOps* ops);
