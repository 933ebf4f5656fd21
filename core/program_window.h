// The program-window service as the rest of the program sees it: secondary windows
// (the log window, the template dialog, the playlist fill dialog) attach themselves
// while they exist so that the main window's behaviours (on top, snapping) reach them
// too; the on-top mode, snapping and transparency settings are kept here. The service
// lives with the application shell; without it, the null object does nothing.
#pragma once

#include <cstdint>

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include "core/interface_ref.h"
#include "platform/window/messages.h"

KO_DECLARE_SERVICE(IKoProgramWindow, "KoProgramWindow", KoProgramWindowEmpty)

enum class OnTopType : int32_t {
    Never = 0,
    Always = 1,
    WhilePlaying = 2,
};

using KoOnTopTypeChangedSignal = boost::signals2::signal<void(const OnTopType&)>;

class IKoProgramWindow {
public:
    virtual void AttachWindow(win::HWND window) = 0;
    virtual void DetachWindow(win::HWND window) = 0;
    virtual bool GetSnapToDesktop() = 0;
    virtual bool ReservedQuery() = 0;  // always false
    virtual void SetSnapToDesktop(bool snap) = 0;
    virtual int32_t ReservedValue() = 0;  // always 0
    virtual OnTopType GetOnTopType() = 0;
    virtual void SetOnTopType(OnTopType type) = 0;
    virtual boost::signals2::connection ConnectOnTopTypeChanged(
        const KoOnTopTypeChangedSignal::slot_type& slot) = 0;
    virtual bool GetTransparency(int32_t* level) = 0;
    virtual bool GetDefaultTransparency(int32_t* level) = 0;
    virtual void SetTransparency(bool enabled, int32_t level) = 0;
    virtual ~IKoProgramWindow() = default;
};

class KoProgramWindowEmpty : public IKoProgramWindow {
public:
    void AttachWindow(win::HWND) override {}
    void DetachWindow(win::HWND) override {}
    bool GetSnapToDesktop() override { return false; }
    bool ReservedQuery() override { return false; }
    void SetSnapToDesktop(bool) override {}
    int32_t ReservedValue() override { return 0; }
    OnTopType GetOnTopType() override { return OnTopType::Never; }
    void SetOnTopType(OnTopType) override {}
    boost::signals2::connection ConnectOnTopTypeChanged(const KoOnTopTypeChangedSignal::slot_type&) override {
        return {};
    }
    bool GetTransparency(int32_t* level) override {
        if (level) *level = 75;
        return false;
    }
    bool GetDefaultTransparency(int32_t* level) override {
        if (level) *level = 75;
        return false;
    }
    void SetTransparency(bool, int32_t) override {}
};
