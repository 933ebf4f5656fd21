// The active effect queue's data: one snapshot of the queue, replaced as a whole on
// every change, and its store (the protobuf form of active.bin and of SaveToBytes).
// Shared by active_effects_queue.cpp and effects_queue_store.cpp only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/legacy_archive.h"
#include "core/program_mgr.h"
#include "engine/effect_settings.h"
#include "engine/effects_mgr.h"
#include "providers/effect_base.h"

// One effect of the older archive form of the queue (read only): the effect's text id
// and its settings.
struct LegacyEffectItem {
    std::string name;
    KoEffectSettingsPtr settings;
};
// The older form: a vector of (name, map of wide setting name to wide text) records,
// binary in active.bin, text in bytes given to LoadFromBytes. False (and `out` empty)
// when the bytes are not such an archive.
bool ReadLegacyEffectItems(std::string_view bytes, LegacyArchiveReader::Form form, std::vector<LegacyEffectItem>& out,
                           LegacyArchiveWidths widths = {});

class EffectsQueue {
public:
    struct Entry {
        KoEffectPtr effect;
        int id = 0;
        std::shared_ptr<KoEffectBase> chainStage;  // made when a chain was last built
        KoEffectSettingsPtr settings;              // never empty
    };

    struct impl {
        std::shared_ptr<KoEffectBase> chainHead;
        IKoQueryInterface* registry = nullptr;
        std::vector<Entry> entries;
        std::shared_ptr<KoEffectBase> visualizationSink;
        int nextId = 1;
        bool visualization = true;

        // A copy for a change: same entries (settings shared), no chain.
        std::shared_ptr<impl> CopyForChange() const;
        std::shared_ptr<IKoEffectsMgr> EffectsMgr() const;
        static bool IsNullMgr(const std::shared_ptr<IKoEffectsMgr>& mgr);
        int32_t Param(const char* name, int32_t def) const;

        // Inserts at the end (before a last "dzr.Surrounder" when "SurrounderToEnd" is
        // set); `precedingId` gets the id of the entry before it, or 0. Returns the id.
        int Add(const KoEffectPtr& effect, const KoEffectSettingsPtr& settings, int* precedingId);

        // The store.
        bool SerializeQueue(std::string& bytes) const;
        bool ParseQueue(const std::string& bytes);
        void LoadFile(const std::wstring& path);
        void LoadBytes(const std::string& bytes);
        // Adds the items' effects that the effects manager can create.
        void ImportLegacyItems(const std::vector<LegacyEffectItem>& items);
    };
};

// The largest active.bin that is read in the current form.
inline constexpr uint32_t kEffectsStoreLimit = 16u * 1024 * 1024;
// The largest active.bin that is tried as an archive of the older form.
inline constexpr uint32_t kLegacyEffectsStoreLimit = 256u * 1024 * 1024;
