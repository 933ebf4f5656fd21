/*
 * Keeps, behind one recursive mutex, a process-wide table from each provider key to its
 * registration function, its mode, whether it has run, its current providers and the manager that
 * loaded it last. The table is built on first use from the keys of ProviderKeyOrder and no others,
 * so KoRegisterProviderKey can only replace entries, never add keys. LoadProviderKey uses the mode
 * to decide whether to call the registration, then hands out a copy of the list.
 * ForgetProviderManager and ResetProviderKeys undo what managers and registrations left behind.
 */
#include "providers/provider_groups.h"

#include <map>
#include <mutex>

#include "providers/koraw_provider.h"
#include "providers/raw_provider.h"
#include "providers/wav_provider.h"

namespace {

struct Group {
    KoProviderRegistration registration;
    KoRegistrationMode mode = KoRegistrationMode::kWhileEmpty;
    // Set before the registration is called, so a kOncePerProcess registration that throws is not
    // tried again.
    bool ran = false;
    KoProviderList providers;
    // Not owned; ForgetProviderManager clears it when that manager goes away.
    IKoProviderManager* manager = nullptr;
};

// The registrations of the providers that live in this folder.
KoProviderRegistration BuiltIn(const std::wstring& key) {
    using Maker = std::list<KoProviderPtr> (*)();
    Maker make = key == L"koraw"    ? &CreateKorawProviders
                 : key == L"raw"    ? &CreateRawProviders
                 : key == L"wavext" ? &CreateWavExtProviders
                                    : nullptr;
    // Every other key starts with an empty registration and loads nothing until a family registers
    // it; "cda" stays that way because KoRegisterProviderKey refuses it.
    if (!make) return {};
    // The maker runs on each call of the registration, so each run builds fresh provider objects
    // and moves them onto the end of the list.
    return [make](KoProviderList& list, IKoQueryInterface&) { list.splice(list.end(), make()); };
}

struct Table {
    // Recursive so that a registration function, which runs while the lock is held, can call back
    // into these functions on the same thread without deadlock.
    std::recursive_mutex lock;
    std::map<std::wstring, Group> groups;

    Table() { Reset(); }

    void Reset() {
        groups.clear();
        for (const auto& key : ProviderKeyOrder()) {
            Group g;
            g.registration = BuiltIn(key);
            groups.emplace(key, std::move(g));
        }
    }
};

Table& Groups() {
    // A function-local static is built on its first call, so the table exists before any
    // registration made at start-up, whatever the order of static initialisation.
    static Table table;
    return table;
}

}  // namespace

const std::vector<std::wstring>& ProviderKeyOrder() {
    // FFmpeg comes last: for an extension that has a provider of its own, that provider
    // is asked first (exact lengths, gapless output, embedded cue sheets), and FFmpeg
    // serves what no other provider opens.
    static const std::vector<std::wstring> keys{L"acm", L"ape",    L"koraw",   L"cda", L"cue",
                                                L"flac", L"id3",   L"mp3",     L"mpc", L"ogg",
                                                L"raw", L"speex",  L"tta",     L"wavext", L"wavpack",
                                                L"wma", L"ffmpeg"};
    return keys;
}

bool KoRegisterProviderKey(const std::wstring& key, KoProviderRegistration registration,
                           KoRegistrationMode mode) {
    if (key == L"cda") return false;
    Table& t = Groups();
    std::lock_guard guard(t.lock);
    auto it = t.groups.find(key);
    if (it == t.groups.end()) return false;
    Group& g = it->second;
    g.registration = std::move(registration);
    g.mode = mode;
    g.ran = false;
    g.providers.clear();
    return true;
}

KoProviderList LoadProviderKey(const std::wstring& key, IKoQueryInterface& mgr, IKoProviderManager* manager) {
    Table& t = Groups();
    std::lock_guard guard(t.lock);
    auto it = t.groups.find(key);
    if (it == t.groups.end()) return {};
    Group& g = it->second;
    if (g.registration) {
        bool call = false;
        switch (g.mode) {
            case KoRegistrationMode::kWhileEmpty:
                // An empty result, whether from a throw or from no provider starting, leaves the
                // list empty, so the next load tries again.
                call = g.providers.empty();
                break;
            case KoRegistrationMode::kOncePerProcess:
                call = !g.ran;
                break;
            case KoRegistrationMode::kEveryLoad:
                g.providers.clear();
                call = true;
                break;
        }
        if (call) {
            g.ran = true;
            try {
                // The registration appends to the kept list in place, so on a throw whatever it
                // appended before the throw stays in the list.
                g.registration(g.providers, mgr);
            } catch (...) {
                // A family that cannot start adds nothing; the other keys still load.
            }
        }
    }
    g.manager = manager;
    // A copy: callers can keep or walk it without the lock, while the provider objects it points
    // to are shared.
    return g.providers;
}

IKoProviderManager* ProviderKeyManager(const std::wstring& key) {
    Table& t = Groups();
    std::lock_guard guard(t.lock);
    auto it = t.groups.find(key);
    return it == t.groups.end() ? nullptr : it->second.manager;
}

void ForgetProviderManager(IKoProviderManager* manager) {
    Table& t = Groups();
    std::lock_guard guard(t.lock);
    for (auto& [key, g] : t.groups) {
        if (g.manager == manager) g.manager = nullptr;
        // This does not depend on which manager went away: the destruction of any manager empties
        // every kEveryLoad list.
        if (g.mode == KoRegistrationMode::kEveryLoad) g.providers.clear();
    }
}

void ResetProviderKeys() {
    Table& t = Groups();
    std::lock_guard guard(t.lock);
    t.Reset();
}
