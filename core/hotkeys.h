// The global hot-key service. The program registers it with its null object as the
// implementation: nothing looks it up, so it has no operations beyond its existence.
#pragma once

#include "core/interface_ref.h"

KO_DECLARE_SERVICE(IKoHotkeys, "KoHotkeys", KoHotkeysEmpty)

class IKoHotkeys {
public:
    virtual ~IKoHotkeys() = default;
};

class KoHotkeysEmpty : public IKoHotkeys {};
