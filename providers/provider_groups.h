// The provider keys: one process-wide list of providers per key ("acm", "ape",
// "koraw", ... "wma"), filled by the key's registration function on first use and kept
// for the whole run, so that every provider manager shares the same provider objects.
// The providers of this folder (WAV, headerless PCM, koraw) are built in; the codec
// families, which live above this folder, install their registration functions at
// start-up with KoRegisterProviderKey.
#pragma once

#include <functional>
#include <list>
#include <string>
#include <vector>

#include "core/program_mgr.h"
#include "providers/provider_base.h"

class IKoProviderManager;

using KoProviderList = std::list<KoProviderPtr>;

// Appends the key's providers to `list`; a provider that cannot start is left out.
using KoProviderRegistration = std::function<void(KoProviderList& list, IKoQueryInterface& mgr)>;

enum class KoRegistrationMode {
    kWhileEmpty,      // called on every load that finds the list empty
    kOncePerProcess,  // called on the first load only, whatever it produced
    kEveryLoad,       // the list is emptied and filled again on every load
};

// The keys in loading order, "cda" (which never loads anything) included; "ffmpeg" last.
const std::vector<std::wstring>& ProviderKeyOrder();

// Installs the registration function of a key of ProviderKeyOrder. False for another
// key, and for "cda". Replaces an earlier function and empties the key's list.
bool KoRegisterProviderKey(const std::wstring& key, KoProviderRegistration registration,
                           KoRegistrationMode mode = KoRegistrationMode::kWhileEmpty);

// The key's providers for this load: runs the registration as its mode says, records
// `manager` as the one that loaded the list last, and returns a copy of the list.
KoProviderList LoadProviderKey(const std::wstring& key, IKoQueryInterface& mgr, IKoProviderManager* manager);

// The manager that loaded the key's list last (null when none, or when it has gone).
// Codec providers that open other files through the manager (cue sheets) ask for it.
IKoProviderManager* ProviderKeyManager(const std::wstring& key);

// A manager that goes away: forgets it wherever it was recorded, and empties the lists
// whose mode is kEveryLoad.
void ForgetProviderManager(IKoProviderManager* manager);

// Back to the built-in registrations with every list empty (tests).
void ResetProviderKeys();
