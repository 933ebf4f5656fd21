#include <cstdio>

#include "core/utilities.h"
#include "engine/effects_queue_data.h"
#include "platform/fs.h"
#include "platform/store_report.h"
#include "protobuf/effects_queue.pb.h"

// Queues written by the program's earliest versions (boost serialization archives)
// are not read: every effect they name would be dropped by this program's effects
// manager anyway. Such a file, like any other that does not parse, is kept aside as
// active.bin.corrupt and the queue starts empty.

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
    const std::string file = WideToUtf8(path);
    if (!platform::PathExists(file)) return;
    if (ReadFileToString(bytes, path, kEffectsStoreLimit) && ParseQueue(bytes)) return;
    // Never written over: the file is kept aside, and the queue starts empty.
    const bool moved = ::rename(file.c_str(), (file + ".corrupt").c_str()) == 0;
    platform::ReportStoreProblem(moved ? platform::StoreProblem::kUnreadable : platform::StoreProblem::kUnreadableLeft,
                                 file);
}

void EffectsQueue::impl::LoadBytes(const std::string& bytes) {
    ParseQueue(bytes);
}
