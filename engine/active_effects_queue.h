// The active effect queue: the ordered list of effects the user has switched on, and
// the builder of the processing chain every decoded stream passes through on its way
// to an encoder or the sound output. A chain hands out the samples of its last stage in
// that stage's format: the source's own format when no effect is active, 32-bit float
// after effects. The encoder and the sound output bring them to their own formats, once.
// The service's chains end in the visualization tap, which passes the samples on
// unchanged (a sink attached to it sees a 16-bit copy); a queue made by Clone ends at
// its last effect.
//
// Changes never touch a chain in use: each one copies the queue, changes the copy and
// makes it current (copy-on-write); a chain keeps the stages it was built with.
//
// Start-up parameters of "KoActiveEffectsQueue": "SaveEffects" (integer, 0; not 0:
// the queue is read from and written to "audio_effects/active.bin" in the local
// application-data folder) and "SurrounderToEnd" (integer, 0; not 0: an effect with
// the text id "dzr.Surrounder" stays last).
#pragma once

#include <memory>
#include <string>

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include "core/interface_ref.h"
#include "engine/effect_settings.h"
#include "engine/effects_mgr.h"
#include "providers/effect_base.h"

KO_DECLARE_SERVICE(IKoActiveEffectsQueue, "KoActiveEffectsQueue", KoActiveEffectsQueueEmpty)

using KoEffectAddedSignal = boost::signals2::signal<void(int id, int previousId)>;
using KoEffectRemovedSignal = boost::signals2::signal<void(int id)>;
using KoQueueClearedSignal = boost::signals2::signal<void()>;
using KoEffectMovedSignal = boost::signals2::signal<void(int id, bool up)>;
using KoEffectUpdatedSignal = boost::signals2::signal<void(int id, bool rebuilt)>;
using KoQueueLoadedSignal = boost::signals2::signal<void()>;

class IKoActiveEffectsQueue {
public:
    // The chain on `source`; `format` receives its output format. Empty when a stage
    // refuses its formats.
    virtual std::shared_ptr<KoEffectBase> BuildChain(const std::shared_ptr<KoEffectBase>& source,
                                                     WAVEFORMATEXTENSIBLE& format) = 0;
    // Drops the queue's references to the last chain's stages.
    virtual void ResetChain() = 0;
    virtual int AddEffectByName(const std::string& effectId, const KoEffectSettingsPtr& settings) = 0;
    virtual int InsertEffect(const KoEffectPtr& effect, const KoEffectSettingsPtr& settings) = 0;
    virtual boost::signals2::connection ConnectEffectAdded(const KoEffectAddedSignal::slot_type& slot) = 0;
    // `id` (when given) gets the id of the first entry holding the effect, or 0.
    virtual bool FindIdByEffect(const KoEffectPtr& effect, int* id) = 0;
    virtual bool RemoveEffect(int id) = 0;
    virtual boost::signals2::connection ConnectEffectRemoved(
        const KoEffectRemovedSignal::slot_type& slot) = 0;
    virtual void RemoveAll() = 0;
    virtual boost::signals2::connection ConnectQueueCleared(const KoQueueClearedSignal::slot_type& slot) = 0;
    // Moves the entry one place up (towards the source) or down.
    virtual bool SetEffectEnabled(int id, bool up) = 0;
    virtual boost::signals2::connection ConnectEffectEnabled(const KoEffectMovedSignal::slot_type& slot) = 0;
    virtual KoEffectSettingsPtr GetEffect(int id) = 0;
    // rebuild: the next chain is built anew; otherwise the settings reach the live stage.
    virtual void UpdateEffect(int id, bool rebuild) = 0;
    virtual boost::signals2::connection ConnectEffectUpdated(
        const KoEffectUpdatedSignal::slot_type& slot) = 0;
    virtual int GetCount() = 0;
    virtual KoEffectPtr FindEffectById(int id) = 0;
    // 0 for an index outside the queue.
    virtual int GetIdAt(int index) = 0;
    virtual void SetVisualizationSink(const std::shared_ptr<KoEffectBase>& sink) = 0;
    // A new empty queue that is never stored and has no visualization tap.
    virtual std::shared_ptr<IKoActiveEffectsQueue> Clone() = 0;
    // Adds the effects the bytes describe after the existing ones.
    virtual void LoadFromBytes(const std::string& bytes) = 0;
    virtual boost::signals2::connection ConnectQueueLoaded(const KoQueueLoadedSignal::slot_type& slot) = 0;
    virtual bool SaveToBytes(std::string& bytes) = 0;
    virtual ~IKoActiveEffectsQueue() = default;
};

class ActiveEffectsQueue : public IKoActiveEffectsQueue {
public:
    explicit ActiveEffectsQueue(IKoQueryInterface& mgr);
    ~ActiveEffectsQueue() override;
    ActiveEffectsQueue(const ActiveEffectsQueue&) = delete;
    ActiveEffectsQueue& operator=(const ActiveEffectsQueue&) = delete;

    std::shared_ptr<KoEffectBase> BuildChain(const std::shared_ptr<KoEffectBase>& source,
                                             WAVEFORMATEXTENSIBLE& format) override;
    void ResetChain() override;
    int AddEffectByName(const std::string& effectId, const KoEffectSettingsPtr& settings) override;
    int InsertEffect(const KoEffectPtr& effect, const KoEffectSettingsPtr& settings) override;
    boost::signals2::connection ConnectEffectAdded(const KoEffectAddedSignal::slot_type& slot) override;
    bool FindIdByEffect(const KoEffectPtr& effect, int* id) override;
    bool RemoveEffect(int id) override;
    boost::signals2::connection ConnectEffectRemoved(const KoEffectRemovedSignal::slot_type& slot) override;
    void RemoveAll() override;
    boost::signals2::connection ConnectQueueCleared(const KoQueueClearedSignal::slot_type& slot) override;
    bool SetEffectEnabled(int id, bool up) override;
    boost::signals2::connection ConnectEffectEnabled(const KoEffectMovedSignal::slot_type& slot) override;
    KoEffectSettingsPtr GetEffect(int id) override;
    void UpdateEffect(int id, bool rebuild) override;
    boost::signals2::connection ConnectEffectUpdated(const KoEffectUpdatedSignal::slot_type& slot) override;
    int GetCount() override;
    KoEffectPtr FindEffectById(int id) override;
    int GetIdAt(int index) override;
    void SetVisualizationSink(const std::shared_ptr<KoEffectBase>& sink) override;
    std::shared_ptr<IKoActiveEffectsQueue> Clone() override;
    void LoadFromBytes(const std::string& bytes) override;
    boost::signals2::connection ConnectQueueLoaded(const KoQueueLoadedSignal::slot_type& slot) override;
    bool SaveToBytes(std::string& bytes) override;

    // The stored queue is read once per run; tests start a new "run" with this.
    static void ForgetStoreLoaded();

    struct impl;

private:
    struct CloneTag {};
    ActiveEffectsQueue(IKoQueryInterface& mgr, CloneTag);

    KoEffectAddedSignal effectAdded_;
    KoEffectRemovedSignal effectRemoved_;
    KoQueueClearedSignal queueCleared_;
    KoEffectMovedSignal effectMoved_;
    KoEffectUpdatedSignal effectUpdated_;
    KoQueueLoadedSignal queueLoaded_;
    std::unique_ptr<impl> impl_;
};

class KoActiveEffectsQueueEmpty : public IKoActiveEffectsQueue {
public:
    // Without a queue the source plays and converts as it is: no effects are put in.
    std::shared_ptr<KoEffectBase> BuildChain(const std::shared_ptr<KoEffectBase>& source,
                                             WAVEFORMATEXTENSIBLE& format) override {
        if (source) format = source->GetOutputFormat();
        return source;
    }
    void ResetChain() override {}
    int AddEffectByName(const std::string&, const KoEffectSettingsPtr&) override { return 0; }
    int InsertEffect(const KoEffectPtr&, const KoEffectSettingsPtr&) override { return 0; }
    boost::signals2::connection ConnectEffectAdded(const KoEffectAddedSignal::slot_type&) override {
        return {};
    }
    bool FindIdByEffect(const KoEffectPtr&, int* id) override {
        if (id) *id = 0;
        return false;
    }
    bool RemoveEffect(int) override { return false; }
    boost::signals2::connection ConnectEffectRemoved(const KoEffectRemovedSignal::slot_type&) override {
        return {};
    }
    void RemoveAll() override {}
    boost::signals2::connection ConnectQueueCleared(const KoQueueClearedSignal::slot_type&) override {
        return {};
    }
    bool SetEffectEnabled(int, bool) override { return false; }
    boost::signals2::connection ConnectEffectEnabled(const KoEffectMovedSignal::slot_type&) override {
        return {};
    }
    KoEffectSettingsPtr GetEffect(int) override { return {}; }
    void UpdateEffect(int, bool) override {}
    boost::signals2::connection ConnectEffectUpdated(const KoEffectUpdatedSignal::slot_type&) override {
        return {};
    }
    int GetCount() override { return 0; }
    KoEffectPtr FindEffectById(int) override { return {}; }
    int GetIdAt(int) override { return 0; }
    void SetVisualizationSink(const std::shared_ptr<KoEffectBase>&) override {}
    std::shared_ptr<IKoActiveEffectsQueue> Clone() override {
        return std::make_shared<KoActiveEffectsQueueEmpty>();
    }
    void LoadFromBytes(const std::string&) override {}
    boost::signals2::connection ConnectQueueLoaded(const KoQueueLoadedSignal::slot_type&) override {
        return {};
    }
    bool SaveToBytes(std::string& bytes) override {
        bytes.clear();
        return false;
    }
};
