// Lookup holders: typed access to a service by its lookup name. `Get` never returns an
// empty pointer; when the manager has nothing under the name, a fresh null object of
// the interface stands in, so callers never test for a service's presence.
//
// Each service interface declares its lookup name and null object once, next to the
// interface, with KO_DECLARE_SERVICE(IKoX, "KoX", KoXEmpty).
#pragma once

#include <memory>
#include <string>

#include "core/program_mgr.h"

template <class Iface>
struct KoServiceTraits;  // specialised by KO_DECLARE_SERVICE

#define KO_DECLARE_SERVICE(Iface, LookupName, EmptyClass) \
    class Iface;                                          \
    class EmptyClass;                                     \
    template <>                                           \
    struct KoServiceTraits<Iface> {                       \
        static constexpr const char* name = LookupName;   \
        using Empty = EmptyClass;                         \
    };

class KoInterfaceRefBase {
public:
    KoInterfaceRefBase(IKoQueryInterface* mgr, std::string name, std::string scope)
        : name_(std::move(name)), scope_(std::move(scope)), mgr_(mgr) {}

    const std::string& Name() const { return name_; }
    const std::string& Scope() const { return scope_; }

protected:
    std::shared_ptr<void> Lookup() const {
        if (!mgr_) return nullptr;
        return mgr_->GetInterface(name_, scope_).lock();
    }

private:
    std::string name_;
    std::string scope_;
    IKoQueryInterface* mgr_;
};

template <class Iface>
class KoInterfaceRef : public KoInterfaceRefBase {
public:
    using Traits = KoServiceTraits<Iface>;

    KoInterfaceRef(IKoQueryInterface& mgr, const std::string& scope = "GlobalUse")
        : KoInterfaceRefBase(&mgr, Traits::name, scope) {}
    KoInterfaceRef(IKoQueryInterface* mgr, const std::string& scope = "GlobalUse")
        : KoInterfaceRefBase(mgr, Traits::name, scope) {}

    std::shared_ptr<Iface> Get() const {
        // The registrations guarantee the type behind the name.
        if (auto found = std::static_pointer_cast<Iface>(Lookup())) return found;
        return std::make_shared<typename Traits::Empty>();
    }

    // The plain pointer to the registered service, or null; no null object.
    Iface* GetRaw() const { return std::static_pointer_cast<Iface>(Lookup()).get(); }
};

// Registration helpers that keep the type erasure in one place.
template <class Iface, class Impl>
bool KoRegisterService(IKoQueryInterface& mgr, const KoNameList& dependencies) {
    return mgr.RegisterCreatorList(KoServiceTraits<Iface>::name, KoObjDelayCreate<Impl, Iface>{}, dependencies);
}

template <class Iface>
bool KoRegisterObject(IKoQueryInterface& mgr, const std::shared_ptr<Iface>& object, const KoNameList& dependencies) {
    return mgr.RegisterInstanceList(KoServiceTraits<Iface>::name,
                                    std::weak_ptr<void>(std::static_pointer_cast<void>(object)), dependencies);
}
