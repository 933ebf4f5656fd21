/*
 * Exercises the named-service registry and its typed reference. Registration refuses taken names
 * and dependency cycles, and objects that have died free their names. Creation happens once, on
 * the first lookup or when waited-on names become created, and concurrent lookups create only
 * once. Init-parameter bags attach only to registered names. Destroying the manager releases
 * dependents before what they depend on, and a reference with no registered service yields a fresh
 * null object on each call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "core/interface_ref.h"
#include "core/program_mgr.h"

// A tiny service family for the registry: each test service records its destruction.
// Service declarations live at namespace scope, as in the program.
KO_DECLARE_SERVICE(IKoTestService, "KoTestService", KoTestServiceEmpty)

class IKoTestService {
public:
    virtual ~IKoTestService() = default;
    virtual int Value() const = 0;
};

// What a reference hands out when nothing is registered under the service's name; it answers 0,
// where a registered Recorder answers 42.
class KoTestServiceEmpty : public IKoTestService {
public:
    int Value() const override { return 0; }
};

namespace {
// When set, each Recorder appends its name here as it is destroyed; it is null outside the
// release-order test, so other tests record nothing.
std::vector<std::string>* g_destroyed = nullptr;

}  // namespace

class Recorder : public IKoTestService {
public:
    explicit Recorder(std::string name) : name_(std::move(name)) {}
    // Matches the creator signature, so KoRegisterService can build a Recorder from the registry.
    explicit Recorder(IKoQueryInterface&) : name_("registered") {}
    ~Recorder() override {
        if (g_destroyed) g_destroyed->push_back(name_);
    }
    int Value() const override { return 42; }

private:
    std::string name_;
};

namespace {

// Builds a creator that counts its calls when given a counter. It upcasts the Recorder to
// IKoTestService before erasing the type, so the stored void pointer addresses the interface part.
KoCreator Make(const std::string& name, int* calls = nullptr) {
    return [name, calls](IKoQueryInterface&) -> std::shared_ptr<void> {
        if (calls) ++*calls;
        return std::static_pointer_cast<void>(std::shared_ptr<IKoTestService>(std::make_shared<Recorder>(name)));
    };
}

TEST(ProgramMgr, RefusesTakenNamesAndCycles) {
    KoProgramMgr mgr;
    // A second creator under a taken name is refused, and the first one stays.
    EXPECT_TRUE(mgr.RegisterCreator("A", Make("A1"), ""));
    EXPECT_FALSE(mgr.RegisterCreator("A", Make("A2"), ""));

    auto object = std::make_shared<int>(1);
    EXPECT_TRUE(mgr.RegisterInstance("O", object, ""));
    EXPECT_FALSE(mgr.RegisterInstance("O", std::make_shared<int>(2), ""));
    // Dropping the only owner leaves the manager with no live object, so the name can be
    // registered again.
    object.reset();
    EXPECT_TRUE(mgr.RegisterInstance("O", std::make_shared<int>(3), "")) << "a gone object frees its name";

    // A service depending on itself is refused, as is each registration that would close a loop,
    // such as X to Y to X or P to Q to R to P.
    EXPECT_FALSE(mgr.RegisterCreator("Self", Make("S"), "Self"));
    EXPECT_TRUE(mgr.RegisterCreator("X", Make("X"), "Y"));
    EXPECT_FALSE(mgr.RegisterCreator("Y", Make("Y"), "X"));
    EXPECT_TRUE(mgr.RegisterCreator("P", Make("P"), "Q"));
    EXPECT_TRUE(mgr.RegisterCreator("Q", Make("Q"), "R"));
    EXPECT_FALSE(mgr.RegisterCreator("R", Make("R"), "P")) << "a cycle through two others";
    // Dependencies may name services that are never registered.
    EXPECT_TRUE(mgr.RegisterCreatorList("Z", Make("Z"), {"NeverRegistered", "A"}));
}

TEST(ProgramMgr, CreatesOnceOnFirstLookup) {
    KoProgramMgr mgr;
    int calls = 0;
    mgr.RegisterCreator("A", Make("A", &calls), "");
    EXPECT_FALSE(mgr.IsCreated("A"));
    EXPECT_FALSE(mgr.IsCreated("Missing"));
    // The scope string does not select a different instance: both lookups return the one object,
    // made by one creator call.
    auto first = mgr.GetInterface("A", "GlobalUse").lock();
    auto second = mgr.GetInterface("A", "SomeOtherScope").lock();
    EXPECT_EQ(first, second);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(mgr.IsCreated("A"));
    // An unknown name gives an expired weak pointer rather than an exception.
    EXPECT_TRUE(mgr.GetInterface("Missing", "GlobalUse").expired());
}

TEST(ProgramMgr, ThrowingCreatorLeavesEntryEmpty) {
    KoProgramMgr mgr;
    int calls = 0;
    mgr.RegisterCreator("T", [&](IKoQueryInterface&) -> std::shared_ptr<void> {
        if (++calls == 1) throw std::runtime_error("first try fails");
        return std::make_shared<int>(7);
    }, "");
    // The creator's exception passes out of GetInterface and leaves the entry uncreated, so the
    // next lookup calls the creator again (calls becomes 2) and succeeds.
    EXPECT_THROW(mgr.GetInterface("T", "GlobalUse"), std::runtime_error);
    EXPECT_FALSE(mgr.IsCreated("T"));
    EXPECT_FALSE(mgr.GetInterface("T", "GlobalUse").expired());
    EXPECT_EQ(calls, 2);
    // An empty creator is accepted at registration and fails only when called, with
    // std::bad_function_call.
    mgr.RegisterCreator("Empty", KoCreator{}, "");
    EXPECT_THROW(mgr.GetInterface("Empty", "GlobalUse"), std::bad_function_call);
}

TEST(ProgramMgr, CreateWhenReady) {
    KoProgramMgr mgr;
    mgr.RegisterCreator("Now", Make("Now"), "");
    // With nothing to wait for, the service is created at once; an empty name is refused.
    EXPECT_TRUE(mgr.CreateWhenReady("Now", {}));
    EXPECT_TRUE(mgr.IsCreated("Now"));
    EXPECT_FALSE(mgr.CreateWhenReady("", {}));

    mgr.RegisterCreator("Later", Make("Later"), "");
    mgr.RegisterCreator("Trigger", Make("Trigger"), "");
    // Later waits for Trigger; a second request for the same name is refused while the first still
    // waits.
    EXPECT_TRUE(mgr.CreateWhenReady("Later", {"Trigger"}));
    EXPECT_FALSE(mgr.CreateWhenReady("Later", {"Trigger"})) << "already waiting";
    EXPECT_FALSE(mgr.IsCreated("Later"));
    mgr.GetInterface("Trigger", "GlobalUse");
    EXPECT_TRUE(mgr.IsCreated("Later")) << "created within the lookup that made it ready";

    mgr.RegisterCreator("Waits", Make("Waits"), "");
    // Waiting on a name that is never registered is accepted, but the service is never created.
    EXPECT_TRUE(mgr.CreateWhenReady("Waits", {"Unregistered"}));
    EXPECT_FALSE(mgr.IsCreated("Waits"));
}

TEST(ProgramMgr, InitParamsAttachOnlyToRegisteredNames) {
    KoProgramMgr mgr;
    // Before the name is registered, each call returns a new detached bag that drops what is
    // written to it, so the read gives the default -1.
    auto early = mgr.GetInitParam("Svc");
    early->SetInt("x", 5);
    EXPECT_EQ(early->GetInt("x", -1), -1);
    EXPECT_NE(mgr.GetInitParam("Svc"), early) << "unregistered names get a new bag each time";

    mgr.RegisterCreator("Svc", Make("Svc"), "");
    auto bag = mgr.GetInitParam("Svc");
    bag->SetInt("x", 5);
    bag->SetInt("x", 6);
    bag->SetString("s", L"text");
    EXPECT_EQ(mgr.GetInitParam("Svc"), bag);
    EXPECT_EQ(bag->GetInt("x", -1), 6);
    // Ints, strings and objects are kept in separate maps: a string under "s" is not seen by
    // GetInt.
    EXPECT_EQ(bag->GetInt("s", -1), -1) << "each getter sees only its own map";
    EXPECT_EQ(bag->GetString("s", L""), L"text");
    EXPECT_EQ(bag->GetObject("none"), nullptr);
}

// Registering a new object under a freed name detaches the bag taken for the old entry, so later
// writes to it are lost.
TEST(ProgramMgr, ReplacedObjectEntryDetachesOldBag) {
    KoProgramMgr mgr;
    auto object = std::make_shared<int>(1);
    mgr.RegisterInstance("O", object, "");
    auto bag = mgr.GetInitParam("O");
    object.reset();
    auto again = std::make_shared<int>(2);
    mgr.RegisterInstance("O", again, "");
    bag->SetInt("late", 1);
    EXPECT_EQ(bag->GetInt("late", 0), 0);
}

// Of the seven registered services only the six looked up are created, so only six are destroyed.
// The lookup order deliberately differs from the dependency order, to show that dependencies and
// not creation order decide the release.
TEST(ProgramMgr, ReleasesDependentsFirst) {
    std::vector<std::string> destroyed;
    g_destroyed = &destroyed;
    {
        KoProgramMgr mgr;
        // Settings <- Providers <- Encoding; Playlist <- Playback; Playlist <- Fill
        mgr.RegisterCreator("Settings", Make("Settings"), "");
        mgr.RegisterCreator("Providers", Make("Providers"), "Settings");
        mgr.RegisterCreatorList("Encoding", Make("Encoding"), {"Providers", "Settings"});
        mgr.RegisterCreator("Playlist", Make("Playlist"), "Settings");
        mgr.RegisterCreator("Playback", Make("Playback"), "Playlist");
        mgr.RegisterCreator("Fill", Make("Fill"), "Playlist");
        mgr.RegisterCreator("NeverUsed", Make("NeverUsed"), "");
        for (const char* name : {"Settings", "Fill", "Playlist", "Encoding", "Providers", "Playback"})
            mgr.GetInterface(name, "GlobalUse");
    }
    g_destroyed = nullptr;
    // The index of a name in the destruction order; a name never destroyed would give the vector's
    // size.
    auto pos = [&](const std::string& n) { return std::find(destroyed.begin(), destroyed.end(), n) - destroyed.begin(); };
    ASSERT_EQ(destroyed.size(), 6u);
    EXPECT_LT(pos("Encoding"), pos("Providers"));
    EXPECT_LT(pos("Playback"), pos("Playlist"));
    EXPECT_LT(pos("Fill"), pos("Playlist"));
    for (const char* n : {"Providers", "Encoding", "Playlist", "Playback", "Fill"}) EXPECT_LT(pos(n), pos("Settings"));
}

TEST(InterfaceRef, FallsBackToFreshNullObjects) {
    KoProgramMgr mgr;
    KoInterfaceRef<IKoTestService> ref(mgr);
    auto a = ref.Get();
    auto b = ref.Get();
    EXPECT_EQ(a->Value(), 0);
    // Each miss builds a separate null object, and GetRaw has none to give, so it returns null.
    EXPECT_NE(a, b) << "each miss makes its own null object";
    EXPECT_EQ(ref.GetRaw(), nullptr);

    KoRegisterService<IKoTestService, Recorder>(mgr, {});
    // The reference keeps nothing between calls, so a service registered after the misses is found
    // at once.
    EXPECT_EQ(ref.Get()->Value(), 42) << "holders keep nothing between calls";
    // A reference given a scope name resolves to the same instance as the unscoped one.
    KoInterfaceRef<IKoTestService> scoped(mgr, "KoPlayerFrame");
    EXPECT_EQ(scoped.Get(), ref.Get());
    EXPECT_EQ(scoped.GetRaw(), ref.Get().get());
}

// Eight threads race the first lookup, and the creator yields to widen the gap between them;
// exactly one creator call must happen.
TEST(ProgramMgr, ConcurrentLookupsCreateOnce) {
    KoProgramMgr mgr;
    std::atomic<int> calls{0};
    mgr.RegisterCreator("Slow", [&](IKoQueryInterface&) -> std::shared_ptr<void> {
        ++calls;
        std::this_thread::yield();
        return std::make_shared<int>(1);
    }, "");
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] { mgr.GetInterface("Slow", "GlobalUse"); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(calls.load(), 1);
}

}  // namespace
