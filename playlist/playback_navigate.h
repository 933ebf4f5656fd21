// The navigation mode service's interface: which way playback moves through the
// playing playlist. The playlist manager reads the mode at every move; the service
// itself (settings-backed) lives with the playback engine.
#pragma once

#include <boost/signals2.hpp>

#include "core/interface_ref.h"
#include "playlist/playlist_model.h"

KO_DECLARE_SERVICE(IKoPlaybackNavigate, "KoPlaybackNavigate", KoPlaybackNavigateEmpty)

class IKoPlaybackNavigate {
public:
    using ModeChangedSlot = boost::signals2::signal<void(const Navigation&)>::slot_type;

    virtual void SetMode(Navigation mode) = 0;
    virtual Navigation GetMode() = 0;
    virtual boost::signals2::connection ConnectModeChanged(const ModeChangedSlot& slot) = 0;
    virtual ~IKoPlaybackNavigate() = default;
};

// Mode 0, changes nothing.
class KoPlaybackNavigateEmpty : public IKoPlaybackNavigate {
public:
    void SetMode(Navigation) override {}
    Navigation GetMode() override { return Navigation::InOrder; }
    boost::signals2::connection ConnectModeChanged(const ModeChangedSlot&) override { return {}; }
};
