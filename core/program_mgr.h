// The program manager: the one registry through which every part of the program
// reaches every service by lookup name. Services are created lazily on their first
// lookup (or as soon as a list of other services exists), keep their start-up
// parameters here, and are released dependents first when the manager goes.
#pragma once

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/init_param.h"

class IKoQueryInterface;

// A creator builds a service from the manager and returns it as a type-erased
// pointer to the service's interface.
using KoCreator = std::function<std::shared_ptr<void>(IKoQueryInterface&)>;
using KoNameList = std::list<std::string>;

struct InterfaceInfo {
    KoCreator creator;                 // empty for an object entry
    std::shared_ptr<void> owned;       // the created service of a creator entry
    std::weak_ptr<void> registered;    // the object of an object entry, never owned
    bool lazy = false;                 // true for a creator entry
    KoNameList dependencies;
};

class IKoQueryInterface {
public:
    virtual bool RegisterCreator(const std::string& name, KoCreator creator, const std::string& dependency) = 0;
    virtual bool RegisterCreatorList(const std::string& name, KoCreator creator, const KoNameList& dependencies) = 0;
    virtual bool RegisterInstance(const std::string& name, std::weak_ptr<void> object,
                                  const std::string& dependency) = 0;
    virtual bool RegisterInstanceList(const std::string& name, std::weak_ptr<void> object,
                                      const KoNameList& dependencies) = 0;
    virtual bool IsRegistered(const std::string& name) = 0;
    virtual bool IsCreated(const std::string& name) = 0;
    virtual std::weak_ptr<void> GetInterface(const std::string& name, const std::string& scope) = 0;
    virtual std::shared_ptr<IKoInterfaceInitParam> GetInitParam(const std::string& name) = 0;
    virtual bool CreateWhenReady(const std::string& name, const KoNameList& names) = 0;
    virtual ~IKoQueryInterface() = default;
};

class KoProgramMgr : public IKoQueryInterface {
public:
    KoProgramMgr() = default;
    ~KoProgramMgr() override;
    KoProgramMgr(const KoProgramMgr&) = delete;
    KoProgramMgr& operator=(const KoProgramMgr&) = delete;

    bool RegisterCreator(const std::string& name, KoCreator creator, const std::string& dependency) override;
    bool RegisterCreatorList(const std::string& name, KoCreator creator, const KoNameList& dependencies) override;
    bool RegisterInstance(const std::string& name, std::weak_ptr<void> object,
                          const std::string& dependency) override;
    bool RegisterInstanceList(const std::string& name, std::weak_ptr<void> object,
                              const KoNameList& dependencies) override;
    bool IsRegistered(const std::string& name) override;
    bool IsCreated(const std::string& name) override;
    std::weak_ptr<void> GetInterface(const std::string& name, const std::string& scope) override;
    std::shared_ptr<IKoInterfaceInitParam> GetInitParam(const std::string& name) override;
    bool CreateWhenReady(const std::string& name, const KoNameList& names) override;

    // The names of the created services in the order the destructor releases them.
    std::vector<std::string> ReleaseOrder();

private:
    bool CheckRegistration(const std::string& name, const KoNameList& dependencies);
    void AddClosure(const KoNameList& names, std::set<std::string>& closure);
    void RunReadinessPass();

    // Guards the tables and the creators: the conversion worker may look services up
    // (and create them) while the user-interface thread does the same.
    std::recursive_mutex lock_;
    std::map<std::string, std::shared_ptr<InterfaceInfo>> interfaces_;
    std::map<std::string, std::shared_ptr<KoInterfaceInitParam>> params_;
    std::map<std::string, KoNameList> waiting_;
};

// The process-wide manager for user-interface and shell code that is not a service.
extern KoProgramMgr* GlobalProgramMgr;

// The creator of a lazily registered service: builds Impl from the manager and hands
// it out as a pointer to the service interface Iface.
template <class Impl, class Iface>
struct KoObjDelayCreate {
    std::shared_ptr<void> operator()(IKoQueryInterface& mgr) const {
        std::shared_ptr<Iface> service = std::make_shared<Impl>(mgr);
        return std::static_pointer_cast<void>(service);
    }
};

struct null_deleter {
    template <class T>
    void operator()(T*) const {}
};

// A shared pointer to a static object that never deletes it.
template <class T>
std::shared_ptr<T> create_shared_on_static(T& object) {
    return std::shared_ptr<T>(&object, null_deleter{});
}
