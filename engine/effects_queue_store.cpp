#include "core/utilities.h"
#include "engine/effects_queue_data.h"
#include "protobuf/effects_queue.pb.h"

// Queues written by the program's earliest versions (boost serialization archives)
// are not read: every effect they name would be dropped by this program's effects
// manager anyway, so such a file simply loads as an empty queue.

bool EffectsQueue::impl::SerializeQueue(std::string& bytes) const {
    effects::Queue queue;
    const auto mgr = EffectsMgr();
    for (const auto& entry : entries) {
        if (!entry.effect) continue;
        const std::string id = mgr->GetEffectId(entry.effect);
        if (id.empty()) continue;
        effects::QueueItem* item = queue.add_items();
        item->set_name(id);
        for (const auto& [name, text] : entry.settings->Values()) {
            effects::DataItem* data = item->add_items();
            data->set_key(WideToUtf8(name));
            data->set_value(WideToUtf8(text));
        }
    }
    bytes.clear();
    return queue.SerializeToString(&bytes);
}

bool EffectsQueue::impl::ParseQueue(const std::string& bytes) {
    effects::Queue queue;
    if (!queue.ParseFromString(bytes)) return false;
    const auto mgr = EffectsMgr();
    const bool nullMgr = IsNullMgr(mgr);
    for (const auto& item : queue.items()) {
        KoEffectPtr effect = nullMgr ? nullptr : mgr->CreateEffect(item.name());
        if (!effect) continue;
        auto settings = std::make_shared<KoEffectSettings>();
        for (const auto& data : item.items())
            settings->SetString(Utf8ToWide(data.key()), Utf8ToWide(data.value()));
        Add(effect, settings, nullptr);
    }
    return true;
}

void EffectsQueue::impl::LoadFile(const std::wstring& path) {
    std::string bytes;
    if (ReadFileToString(bytes, path, kEffectsStoreLimit)) ParseQueue(bytes);
}

void EffectsQueue::impl::LoadBytes(const std::string& bytes) {
    ParseQueue(bytes);
}
