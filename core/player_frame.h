// The player-frame service: the window that owns the player's outputs and the
// playlist fill dialogs. The program has no separate player frame; its stand-in
// answers with the host window (see app/program_entry.h). Without the service, the
// null object gives no window and everything it owns is made without an owner.
#pragma once

#include "core/interface_ref.h"
#include "platform/window/messages.h"

KO_DECLARE_SERVICE(IKoPlayerFrame, "KoPlayerFrame", KoPlayerFrameEmpty)

class IKoPlayerFrame {
public:
    virtual win::HWND GetFrameWindow() = 0;
    virtual ~IKoPlayerFrame() = default;
};

class KoPlayerFrameEmpty : public IKoPlayerFrame {
public:
    win::HWND GetFrameWindow() override { return nullptr; }
};
