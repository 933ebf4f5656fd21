/*
 * Keeps the effect queue as snapshots of EffectsQueue::impl (entries, the id counter, the
 * visualization switch and sink, the last chain's head), with ActiveEffectsQueue::impl holding the
 * current one under a recursive mutex. Every public method first calls EnsureLoaded, so the first
 * service queue reads the stored queue before anything else happens. Reads take the current
 * snapshot through Current, and changes go through Apply, which makes a changed copy current; each
 * change's signal fires only after the lock is released. BuildChain and ResetChain alone edit the
 * current snapshot in place, filling or dropping its stages and chain head, and the destructor
 * writes the store back.
 */
#include "engine/active_effects_queue.h"

#include "platform/fs.h"
#include "platform/store_report.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "core/settings.h"
#include "core/utilities.h"
#include "engine/effects_queue_data.h"
#include "engine/format_conversion_join.h"
#include "engine/ko_resampler.h"

namespace {

// The one name under which the services (effects manager, program settings) and the start-up
// parameters are looked up.
constexpr char kServiceName[] = "KoActiveEffectsQueue";
// Compared with the effects manager's text id of the last entry, and only while "SurrounderToEnd"
// is not 0.
constexpr char kSurrounderId[] = "dzr.Surrounder";

// The stored queue is read once per run, by the first service queue that is used.
std::atomic<bool> g_storeLoaded{false};

}  // namespace

// ---- Queue data ---------------------------------------------------------------------

std::shared_ptr<EffectsQueue::impl> EffectsQueue::impl::CopyForChange() const {
    // The copy gets every entry with an empty chainStage and no chainHead, so it holds no chain: a
    // chain already built keeps its stages, and the next BuildChain makes new ones. Effect and
    // settings objects are shared with the original, not duplicated.
    auto copy = std::make_shared<impl>();
    copy->registry = registry;
    copy->visualization = visualization;
    copy->visualizationSink = visualizationSink;
    copy->nextId = nextId;
    copy->entries.reserve(entries.size());
    for (const auto& e : entries) copy->entries.push_back(Entry{e.effect, e.id, nullptr, e.settings});
    return copy;
}

std::shared_ptr<IKoEffectsMgr> EffectsQueue::impl::EffectsMgr() const {
    return KoInterfaceRef<IKoEffectsMgr>(registry, kServiceName).Get();
}

bool EffectsQueue::impl::IsNullMgr(const std::shared_ptr<IKoEffectsMgr>& mgr) {
    // The null manager is told apart by its type; callers skip creating effects and applying
    // settings with it.
    return dynamic_cast<KoEffectsMgrEmpty*>(mgr.get()) != nullptr;
}

int32_t EffectsQueue::impl::Param(const char* name, int32_t def) const {
    // Falls back to `def` when the snapshot has no registry and also when the service has no
    // start-up parameters.
    if (!registry) return def;
    auto params = registry->GetInitParam(kServiceName);
    return params ? params->GetInt(name, def) : def;
}

int EffectsQueue::impl::Add(const KoEffectPtr& effect, const KoEffectSettingsPtr& settings,
                            int* precedingId) {
    // Inserts at the end, or one place before it when "SurrounderToEnd" is on and the last entry
    // is the surrounder. Example: ids [1, 5] with 5 the surrounder give position 1, `precedingId`
    // gets 1, and the new entry lands between them so 5 stays last. An empty queue gives position
    // 0 and a preceding id of 0.
    size_t position = entries.size();
    if (!entries.empty() && Param("SurrounderToEnd", 0) != 0 && entries.back().effect &&
        EffectsMgr()->GetEffectId(entries.back().effect) == kSurrounderId)
        position = entries.size() - 1;
    if (precedingId) *precedingId = position == 0 ? 0 : entries[position - 1].id;
    // Each Add takes the next counter value, and copies carry the counter on, so ids grow with
    // every insertion.
    const int id = nextId++;
    // A missing settings object is replaced by a fresh one, so every entry holds settings.
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(position),
                   Entry{effect, id, nullptr, settings ? settings : std::make_shared<KoEffectSettings>()});
    return id;
}

// ---- Holder of the current snapshot --------------------------------------------------

struct ActiveEffectsQueue::impl {
    impl(IKoQueryInterface& mgr, bool persistent) : registry(mgr), persistence(persistent) {
        // Only the persistent service queue gets the visualization tap; a clone's chains end at
        // their last effect.
        snapshot = std::make_shared<EffectsQueue::impl>();
        snapshot->registry = &mgr;
        snapshot->visualization = persistent;
    }

    int32_t Param(const char* name, int32_t def) const { return snapshot->Param(name, def); }

    // "audio_effects/active.bin" in the local application-data folder; empty when the
    // folder cannot be had.
    std::wstring StorePath() const {
        const std::wstring folder = KoInterfaceRef<IKoProgramSettings>(registry, kServiceName)
                                        .Get()
                                        ->GetLocalAppDataFolder(L"audio_effects\\", true);
        return folder.empty() ? std::wstring() : folder + L"active.bin";
    }

    void EnsureLoaded() {
        // A clone neither reads the store nor uses up the service's one reading of it.
        if (!persistence || g_storeLoaded.exchange(true)) return;
        // readStore is set even when "SaveEffects" is 0 or the folder is missing; SaveOnExit
        // checks both again, so nothing is written in those cases.
        readStore = true;
        if (Param("SaveEffects", 0) == 0) return;
        const std::wstring path = StorePath();
        if (path.empty()) return;
        // LoadFile changes the current snapshot in place rather than through Apply, hence the
        // lock.
        std::lock_guard guard(lock);
        snapshot->LoadFile(path);
    }

    // Only the queue that read the store writes it back, so a stored queue that was
    // never read is never replaced.
    void SaveOnExit() {
        if (!persistence || !readStore || Param("SaveEffects", 0) == 0) return;
        std::string bytes;
        if (!Current()->SerializeQueue(bytes)) return;
        const std::wstring path = StorePath();
        // A failed write is reported with the text of errno and not retried.
        if (!path.empty() && !WriteStringToFile(bytes, path))
            platform::ReportStoreProblem(
                platform::StoreProblem::kWriteFailed, WideToUtf8(path),
                platform::StoreDetail(platform::StoreCause::kSystem, platform::ErrorText(errno)));
    }

    std::shared_ptr<EffectsQueue::impl> Current() {
        // The returned pointer keeps its snapshot alive after the lock is released; later Apply
        // calls replace the snapshot rather than edit it, so the entry list seen by the caller
        // stays as it was.
        std::lock_guard guard(lock);
        return snapshot;
    }

    // Copies the snapshot, lets `change` work on the copy and makes it current.
    template <class Change>
    auto Apply(Change change) {
        // The lock is recursive because RemoveEffect, RemoveAll and SetEffectEnabled call Apply
        // while already holding it, so the check and the change happen in one locked span.
        std::lock_guard guard(lock);
        auto copy = snapshot->CopyForChange();
        auto result = change(*copy);
        snapshot = copy;
        return result;
    }

    std::recursive_mutex lock;
    std::shared_ptr<EffectsQueue::impl> snapshot;
    IKoQueryInterface& registry;
    const bool persistence;
    bool readStore = false;
};

void ActiveEffectsQueue::ForgetStoreLoaded() {
    g_storeLoaded = false;
}

ActiveEffectsQueue::ActiveEffectsQueue(IKoQueryInterface& mgr) : impl_(std::make_unique<impl>(mgr, true)) {
    // Every chain built here may meet an encoder or output of another format.
    RegisterFormatConversion();
}

ActiveEffectsQueue::ActiveEffectsQueue(IKoQueryInterface& mgr, CloneTag)
    : impl_(std::make_unique<impl>(mgr, false)) {}

ActiveEffectsQueue::~ActiveEffectsQueue() {
    impl_->SaveOnExit();
}

std::shared_ptr<KoEffectBase> ActiveEffectsQueue::BuildChain(const std::shared_ptr<KoEffectBase>& source,
                                                             WAVEFORMATEXTENSIBLE& formatOut) {
    // EnsureLoaded comes before the null check, so even a call without a source triggers the one
    // reading of the store.
    impl_->EnsureLoaded();
    if (!source) return {};
    // The whole build holds the lock because it writes chainStage and chainHead of the current
    // snapshot in place.
    std::lock_guard guard(impl_->lock);
    EffectsQueue::impl& snap = *impl_->snapshot;
    const auto mgr = snap.EffectsMgr();
    const bool nullMgr = EffectsQueue::impl::IsNullMgr(mgr);

    WAVEFORMATEXTENSIBLE format = source->GetOutputFormat();
    std::shared_ptr<KoEffectBase> cur = source;

    // Effects work on float samples.
    if (!snap.entries.empty()) {
        // Only a non-empty queue converts to float; with no entries the source's own format goes
        // out unchanged.
        WAVEFORMATEXTENSIBLE floatFormat = MakeWaveFormat(format.samplesPerSec, format.channels, 32, false);
        floatFormat.channelMask = format.channelMask;  // the same speakers
        // The bytes of the two descriptions are compared, so a source already in this float layout
        // with the same channel mask gets no resampler.
        if (WaveFormatToBytes(format) != WaveFormatToBytes(floatFormat)) {
            auto toFloat = std::make_shared<KoResampler>();
            // A format the resampler refuses ends the build with an empty chain; chainHead keeps
            // whatever it held before.
            if (!toFloat->SetInputFormat(format) || !toFloat->SetOutputFormat(floatFormat)) return {};
            toFloat->SetSource(cur);
            format = floatFormat;
            cur = toFloat;
        }
    }

    for (auto& entry : snap.entries) {
        // An entry without an effect, or whose stage cannot be made, gets no stage and is left out
        // of the chain.
        entry.chainStage = entry.effect ? mgr->CreateChainStage(entry.effect) : nullptr;
        if (!entry.chainStage) continue;
        if (!nullMgr) mgr->ApplySettings(entry.effect, entry.chainStage, entry.settings);
        bool changes = false;
        // A format-changing stage must be a resampler: it takes the current format as input, and
        // its output format is passed on. Any other stage keeps the format, so only its output
        // format is set.
        if (mgr->ChangesFormat(entry.effect, changes) && changes) {
            auto converter = std::dynamic_pointer_cast<KoResamplerBase>(entry.chainStage);
            if (!converter || !converter->SetInputFormat(format)) return {};
            format = converter->GetOutputFormat();
        } else if (!entry.chainStage->SetOutputFormat(format)) {
            return {};
        }
        entry.chainStage->SetSource(cur);
        cur = entry.chainStage;
    }

    // Without the tap (a clone), the last stage, or the source itself when no stage was made, is
    // the chain's head.
    if (!snap.visualization) {
        snap.chainHead = cur;
        formatOut = format;
        return cur;
    }

    // The tap hands the chain's samples on as they are; only a sink's copy becomes 16-bit.
    auto tap = std::make_shared<VisualizationWrapper>();
    // The tap's output format is the chain's format, so the format handed out is the same as
    // without the tap.
    if (!tap->SetOutputFormat(format)) return {};
    tap->SetSource(cur);
    tap->SetSink(snap.visualizationSink);
    snap.chainHead = tap;
    formatOut = format;
    return tap;
}

void ActiveEffectsQueue::ResetChain() {
    impl_->EnsureLoaded();
    std::lock_guard guard(impl_->lock);
    impl_->snapshot->chainHead.reset();
    for (auto& e : impl_->snapshot->entries) e.chainStage.reset();
}

int ActiveEffectsQueue::AddEffectByName(const std::string& effectId, const KoEffectSettingsPtr& settings) {
    impl_->EnsureLoaded();
    const auto mgr = impl_->Current()->EffectsMgr();
    // With the null manager no effect is made, yet an entry with an empty effect is still added
    // and its id returned; BuildChain skips it.
    KoEffectPtr effect = EffectsQueue::impl::IsNullMgr(mgr) ? nullptr : mgr->CreateEffect(effectId);
    return InsertEffect(effect, settings);
}

int ActiveEffectsQueue::InsertEffect(const KoEffectPtr& effect, const KoEffectSettingsPtr& settings) {
    impl_->EnsureLoaded();
    int preceding = 0;
    // `preceding` is filled inside Apply and read after it, so the signal carries the position
    // computed under the lock.
    const int id = impl_->Apply([&](EffectsQueue::impl& q) { return q.Add(effect, settings, &preceding); });
    // The signal fires outside the lock, so its slots may call back into the queue.
    effectAdded_(id, preceding);
    return id;
}

boost::signals2::connection ActiveEffectsQueue::ConnectEffectAdded(
    const KoEffectAddedSignal::slot_type& slot) {
    return effectAdded_.connect(slot);
}

bool ActiveEffectsQueue::FindIdByEffect(const KoEffectPtr& effect, int* id) {
    impl_->EnsureLoaded();
    const auto snap = impl_->Current();
    for (const auto& e : snap->entries)
        if (e.effect == effect) {
            if (id) *id = e.id;
            return true;
        }
    if (id) *id = 0;
    return false;
}

bool ActiveEffectsQueue::RemoveEffect(int id) {
    impl_->EnsureLoaded();
    const bool removed = [&] {
        std::lock_guard guard(impl_->lock);
        const auto& entries = impl_->snapshot->entries;
        // The check runs under the same lock that Apply takes again, so an absent id makes no copy
        // and fires no signal.
        if (std::none_of(entries.begin(), entries.end(), [id](const auto& e) { return e.id == id; }))
            return false;
        return impl_->Apply([id](EffectsQueue::impl& q) {
            std::erase_if(q.entries, [id](const auto& e) { return e.id == id; });
            return true;
        });
    }();
    if (removed) effectRemoved_(id);
    return removed;
}

boost::signals2::connection ActiveEffectsQueue::ConnectEffectRemoved(
    const KoEffectRemovedSignal::slot_type& slot) {
    return effectRemoved_.connect(slot);
}

void ActiveEffectsQueue::RemoveAll() {
    impl_->EnsureLoaded();
    const bool cleared = [&] {
        std::lock_guard guard(impl_->lock);
        // An already empty queue makes no copy and fires no signal.
        if (impl_->snapshot->entries.empty()) return false;
        return impl_->Apply([](EffectsQueue::impl& q) {
            q.entries.clear();
            return true;
        });
    }();
    if (cleared) queueCleared_();
}

boost::signals2::connection ActiveEffectsQueue::ConnectQueueCleared(
    const KoQueueClearedSignal::slot_type& slot) {
    return queueCleared_.connect(slot);
}

bool ActiveEffectsQueue::SetEffectEnabled(int id, bool up) {
    impl_->EnsureLoaded();
    const bool moved = [&] {
        std::lock_guard guard(impl_->lock);
        const auto& entries = impl_->snapshot->entries;
        auto it = std::find_if(entries.begin(), entries.end(), [id](const auto& e) { return e.id == id; });
        if (it == entries.end()) return false;
        const size_t index = static_cast<size_t>(it - entries.begin());
        // Moving the first entry up or the last one down does nothing. Example: ids [3, 7, 9] and
        // SetEffectEnabled(7, true): index 1 swaps with 0, giving [7, 3, 9], and the signal
        // reports (7, true).
        if (up ? index == 0 : index + 1 == entries.size()) return false;
        const size_t other = up ? index - 1 : index + 1;
        return impl_->Apply([&](EffectsQueue::impl& q) {
            std::swap(q.entries[index], q.entries[other]);
            return true;
        });
    }();
    if (moved) effectMoved_(id, up);
    return moved;
}

boost::signals2::connection ActiveEffectsQueue::ConnectEffectEnabled(
    const KoEffectMovedSignal::slot_type& slot) {
    return effectMoved_.connect(slot);
}

KoEffectSettingsPtr ActiveEffectsQueue::GetEffect(int id) {
    impl_->EnsureLoaded();
    for (const auto& e : impl_->Current()->entries)
        if (e.id == id) return e.settings;
    return {};
}

void ActiveEffectsQueue::UpdateEffect(int id, bool rebuild) {
    impl_->EnsureLoaded();
    if (rebuild) {
        // A copy with no changes still drops the stages from the current snapshot, so the next
        // BuildChain makes new stages from the settings.
        impl_->Apply([](EffectsQueue::impl&) { return true; });
    } else {
        // Without rebuild, the settings go to the live stage under the lock; an entry without a
        // stage, or the null manager, gets nothing.
        std::lock_guard guard(impl_->lock);
        const auto& snap = *impl_->snapshot;
        const auto mgr = snap.EffectsMgr();
        for (const auto& e : snap.entries)
            if (e.id == id && e.chainStage && !EffectsQueue::impl::IsNullMgr(mgr))
                mgr->ApplySettings(e.effect, e.chainStage, e.settings);
    }
    // The signal fires even when no entry has this id.
    effectUpdated_(id, rebuild);
}

boost::signals2::connection ActiveEffectsQueue::ConnectEffectUpdated(
    const KoEffectUpdatedSignal::slot_type& slot) {
    return effectUpdated_.connect(slot);
}

int ActiveEffectsQueue::GetCount() {
    impl_->EnsureLoaded();
    return static_cast<int>(impl_->Current()->entries.size());
}

KoEffectPtr ActiveEffectsQueue::FindEffectById(int id) {
    impl_->EnsureLoaded();
    for (const auto& e : impl_->Current()->entries)
        if (e.id == id) return e.effect;
    return {};
}

int ActiveEffectsQueue::GetIdAt(int index) {
    impl_->EnsureLoaded();
    const auto snap = impl_->Current();
    if (index < 0 || static_cast<size_t>(index) >= snap->entries.size()) return 0;
    return snap->entries[static_cast<size_t>(index)].id;
}

void ActiveEffectsQueue::SetVisualizationSink(const std::shared_ptr<KoEffectBase>& sink) {
    impl_->EnsureLoaded();
    std::lock_guard guard(impl_->lock);
    auto& snap = *impl_->snapshot;
    // The sink is kept for chains built later; a running tap is reached only while it is the
    // current snapshot's chain head, which any change made since the last BuildChain drops.
    snap.visualizationSink = sink;
    if (snap.visualization && snap.chainHead)
        if (auto tap = std::dynamic_pointer_cast<VisualizationWrapper>(snap.chainHead)) tap->SetSink(sink);
}

std::shared_ptr<IKoActiveEffectsQueue> ActiveEffectsQueue::Clone() {
    // The constructor taking CloneTag is private, so the object is made with new rather than
    // make_shared; the clone shares this queue's registry.
    return std::shared_ptr<ActiveEffectsQueue>(new ActiveEffectsQueue(impl_->registry, CloneTag{}));
}

void ActiveEffectsQueue::LoadFromBytes(const std::string& bytes) {
    impl_->EnsureLoaded();
    // LoadBytes works on a copy, so chains in use keep their stages; queueLoaded fires whatever
    // the bytes held.
    impl_->Apply([&](EffectsQueue::impl& q) {
        q.LoadBytes(bytes);
        return true;
    });
    queueLoaded_();
}

boost::signals2::connection ActiveEffectsQueue::ConnectQueueLoaded(
    const KoQueueLoadedSignal::slot_type& slot) {
    return queueLoaded_.connect(slot);
}

bool ActiveEffectsQueue::SaveToBytes(std::string& bytes) {
    impl_->EnsureLoaded();
    return impl_->Current()->SerializeQueue(bytes);
}
