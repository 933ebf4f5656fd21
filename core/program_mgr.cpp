/*
 * Keeps a registry of services by name, each either a creator run on first lookup or a weakly held
 * existing object, with the names it depends on. Registration rejects names that are already live
 * and dependency cycles, so the graph stays acyclic. Lookups create lazily, then rerun a readiness
 * pass that builds the deferred services whose listed names now exist. Start-up parameters are
 * cached per name. On destruction, created services are released so that each goes before anything
 * it depends on.
 */
#include "core/program_mgr.h"

#include <algorithm>

// Null until the program sets it.
KoProgramMgr* GlobalProgramMgr = nullptr;

namespace {
// An empty dependency means none, giving an empty list rather than a list holding "".
KoNameList OneName(const std::string& dependency) {
    if (dependency.empty()) return {};
    return {dependency};
}
}  // namespace

KoProgramMgr::~KoProgramMgr() {
    // Only created creator entries are owned here; object entries are weak and are never destroyed
    // by the manager.
    for (const std::string& name : ReleaseOrder()) {
        std::shared_ptr<void> service;
        {
            std::lock_guard guard(lock_);
            auto it = interfaces_.find(name);
            if (it != interfaces_.end()) service = std::move(it->second->owned);
        }
        // Destroyed outside the lock: a destructor may look other services up.
        service.reset();
    }
    // The tables are moved out under the lock and cleared outside it, so destructors of creators
    // or parameters that reach back into the manager do not run while it is held.
    std::map<std::string, KoNameList> waiting;
    std::map<std::string, std::shared_ptr<KoInterfaceInitParam>> params;
    std::map<std::string, std::shared_ptr<InterfaceInfo>> interfaces;
    {
        std::lock_guard guard(lock_);
        waiting.swap(waiting_);
        params.swap(params_);
        interfaces.swap(interfaces_);
    }
    waiting.clear();
    params.clear();
    interfaces.clear();
}

// Recursion follows registered entries only; a name that is not registered is added but not
// expanded.
void KoProgramMgr::AddClosure(const KoNameList& names, std::set<std::string>& closure) {
    for (const std::string& dep : names) {
        closure.insert(dep);
        auto it = interfaces_.find(dep);
        if (it != interfaces_.end()) AddClosure(it->second->dependencies, closure);
    }
}

// A creator entry can never be replaced, and an object entry only once its object has expired. A
// name that appears in the transitive closure of its own dependencies is rejected: with B
// depending on A, registering A with dependency B gives the closure {B, A}, which holds A, so the
// call fails.
bool KoProgramMgr::CheckRegistration(const std::string& name, const KoNameList& dependencies) {
    auto it = interfaces_.find(name);
    if (it != interfaces_.end()) {
        const InterfaceInfo& info = *it->second;
        if (info.lazy) return false;
        if (!info.registered.expired()) return false;
    }
    std::set<std::string> closure;
    AddClosure(dependencies, closure);
    return closure.count(name) == 0;
}

bool KoProgramMgr::RegisterCreator(const std::string& name, KoCreator creator, const std::string& dependency) {
    return RegisterCreatorList(name, std::move(creator), OneName(dependency));
}

bool KoProgramMgr::RegisterCreatorList(const std::string& name, KoCreator creator,
                                       const KoNameList& dependencies) {
    std::lock_guard guard(lock_);
    if (!CheckRegistration(name, dependencies)) return false;
    auto info = std::make_shared<InterfaceInfo>();
    info->creator = std::move(creator);
    info->lazy = true;
    info->dependencies = dependencies;
    // Replacing an expired object entry drops its old record.
    interfaces_[name] = std::move(info);
    return true;
}

bool KoProgramMgr::RegisterInstance(const std::string& name, std::weak_ptr<void> object,
                                    const std::string& dependency) {
    return RegisterInstanceList(name, std::move(object), OneName(dependency));
}

bool KoProgramMgr::RegisterInstanceList(const std::string& name, std::weak_ptr<void> object,
                                        const KoNameList& dependencies) {
    std::lock_guard guard(lock_);
    if (!CheckRegistration(name, dependencies)) return false;
    auto info = std::make_shared<InterfaceInfo>();
    info->registered = std::move(object);
    info->lazy = false;
    info->dependencies = dependencies;
    interfaces_[name] = std::move(info);
    return true;
}

bool KoProgramMgr::IsRegistered(const std::string& name) {
    std::lock_guard guard(lock_);
    return interfaces_.count(name) != 0;
}

bool KoProgramMgr::IsCreated(const std::string& name) {
    std::lock_guard guard(lock_);
    auto it = interfaces_.find(name);
    if (it == interfaces_.end()) return false;
    const InterfaceInfo& info = *it->second;
    // A creator entry counts once its service is owned; an object entry counts while its object is
    // alive.
    return info.lazy ? static_cast<bool>(info.owned) : !info.registered.expired();
}

std::weak_ptr<void> KoProgramMgr::GetInterface(const std::string& name, const std::string& /*scope*/) {
    std::lock_guard guard(lock_);
    auto it = interfaces_.find(name);
    if (it == interfaces_.end()) return {};
    // The copy keeps the record alive through the creator call. The recursive lock lets the
    // creator look up its own dependencies on the same thread.
    std::shared_ptr<InterfaceInfo> info = it->second;
    if (!info->lazy) return info->registered;
    if (info->owned) return info->owned;
    // Calling an empty creator throws std::bad_function_call, as does any creator's own
    // exception: both pass to the caller and leave the entry without a service.
    std::shared_ptr<void> created = info->creator(*this);
    // A creator that returns null leaves the entry uncreated, so the next lookup runs it again.
    info->owned = created;
    // A new service may complete the list of a deferred one, so pending requests are checked here.
    RunReadinessPass();
    return created;
}

std::shared_ptr<IKoInterfaceInitParam> KoProgramMgr::GetInitParam(const std::string& name) {
    std::lock_guard guard(lock_);
    auto it = interfaces_.find(name);
    // An unknown name gets a fresh parameter bound to nothing, which is not cached.
    if (it == interfaces_.end()) return std::make_shared<KoInterfaceInitParam>(std::weak_ptr<InterfaceInfo>());
    auto& slot = params_[name];
    // Each later call for the name returns this same object.
    if (!slot) slot = std::make_shared<KoInterfaceInitParam>(it->second);
    return slot;
}

bool KoProgramMgr::CreateWhenReady(const std::string& name, const KoNameList& names) {
    std::lock_guard guard(lock_);
    // The target name need not be registered yet. If it is not when its list is met, the lookup
    // returns empty and the request is gone.
    if (name.empty() || waiting_.count(name) != 0) return false;
    waiting_[name] = names;
    // When every listed name already exists, the target is created at once.
    RunReadinessPass();
    return true;
}

void KoProgramMgr::RunReadinessPass() {
    std::vector<std::string> ready;
    // A copy is iterated because GetInterface below reruns this pass and changes the table.
    const auto waiting = waiting_;
    for (const auto& [name, names] : waiting) {
        bool isReady = true;
        for (const std::string& dep : names) {
            auto it = interfaces_.find(dep);
            // An object entry counts whether or not its object is still alive; a creator entry
            // counts only once created.
            if (it == interfaces_.end() || (it->second->lazy && !it->second->owned)) {
                isReady = false;
                break;
            }
        }
        if (isReady) ready.push_back(name);
    }
    for (const std::string& name : ready) {
        // Erased before the lookup, so the nested pass that the lookup starts cannot create it
        // twice.
        waiting_.erase(name);
        GetInterface(name, "GlobalUse");
    }
}

std::vector<std::string> KoProgramMgr::ReleaseOrder() {
    std::lock_guard guard(lock_);
    std::map<std::string, std::set<std::string>> closures;
    for (const auto& [name, info] : interfaces_) {
        if (!info->lazy || !info->owned) continue;
        // Closures cover the whole dependency graph, but only created creator entries are ordered.
        AddClosure(info->dependencies, closures[name]);
    }
    // A service may go once no remaining service depends on it, directly or through others.
    std::vector<std::string> order;
    while (!closures.empty()) {
        // Example: A depends on B and B on C, all created; the closures are A {B, C}, B {C}, C {}.
        // No closure holds A, so A goes first, then B, then C. Ties fall to name order.
        auto next = std::find_if(closures.begin(), closures.end(), [&](const auto& candidate) {
            return std::none_of(closures.begin(), closures.end(), [&](const auto& other) {
                return other.first != candidate.first && other.second.count(candidate.first) != 0;
            });
        });
        if (next == closures.end()) next = closures.begin();  // unreachable: the graph has no cycle
        order.push_back(next->first);
        closures.erase(next);
    }
    return order;
}
