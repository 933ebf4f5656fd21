// The update check starts the maker's updater program from the companion program's
// folder, on the user's command or automatically at start-up (at most once an hour, and
// only while the user leaves the automatic check on). The updater does the checking;
// this service only decides whether to start it and with which arguments.
//
// Start-up parameter of "KoCheckForUpdate": "EnabledByDefault" (integer, default 0), the
// automatic check's default. Settings: "CheckForUpdate\AutoCheck" (integer) and
// "CheckForUpdate\LastCheck" (8 bytes: seconds since 1970 UTC, signed, little-endian).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/interface_ref.h"

KO_DECLARE_SERVICE(IKoCheckForUpdate, "KoCheckForUpdate", KoCheckForUpdateEmpty)

class IKoCheckForUpdate {
public:
    // Starts the updater for the user, never throttled.
    virtual void CheckNow() = 0;
    // When the automatic check is on, starts the updater silently, at most once an hour.
    virtual void AutoCheck() = 0;
    virtual void SetAutoCheck(bool enabled) = 0;
    virtual bool GetAutoCheck() = 0;
    virtual ~IKoCheckForUpdate() = default;
};

class KoCheckForUpdate : public IKoCheckForUpdate {
public:
    // Starts a program by argument vector in a working folder; true when it started.
    using Launcher = std::function<bool(const std::vector<std::string>& argv, const std::string& folder)>;

    static constexpr const wchar_t* kUpdaterFileName = L"update_manager.exe";
    static constexpr const char* kCompanionProduct = "DZR";
    static constexpr int64_t kAutoCheckInterval = 3600;  // seconds

    explicit KoCheckForUpdate(IKoQueryInterface& mgr);
    ~KoCheckForUpdate() override;

    void CheckNow() override;
    void AutoCheck() override;
    void SetAutoCheck(bool enabled) override;
    bool GetAutoCheck() override;

    void RunUpdater(bool silent);

    // Replaces how the updater is started (the default starts it detached) and the clock.
    void SetLauncher(Launcher launcher);
    void SetClock(std::function<int64_t()> now);

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

class KoCheckForUpdateEmpty : public IKoCheckForUpdate {
public:
    void CheckNow() override {}
    void AutoCheck() override {}
    void SetAutoCheck(bool) override {}
    bool GetAutoCheck() override { return false; }
};
