#include <cstdio>

#include "core/utilities.h"
#include "engine/effects_queue_data.h"
#include "platform/fs.h"
#include "platform/store_report.h"
#include "protobuf/effects_queue.pb.h"

// Queues written by the program's older versions (serialization archives) are read,
// never written. A file in neither form is kept aside as active.bin.corrupt and the
// queue starts empty.

namespace {

// The record and the library's classes at the versions the older form holds.
constexpr uint32_t kLegacyItemVersion = 0;
constexpr uint32_t kLibraryClassVersion = 0;
constexpr std::string_view kTextArchiveStart = "22 serialization::archive ";

}  // namespace

bool ReadLegacyEffectItems(std::string_view bytes, LegacyArchiveReader::Form form, std::vector<LegacyEffectItem>& out,
                           LegacyArchiveWidths widths) {
    out.clear();
    std::vector<LegacyEffectItem> items;
    try {
        LegacyArchiveReader ar(bytes, form, widths);
        ar.BeginObject("vector<EffectStoreItem>", kLibraryClassVersion);
        for (size_t n = ar.ReadCollectionSize(); n > 0; --n) {
            ar.BeginObject("EffectStoreItem", kLegacyItemVersion);
            LegacyEffectItem item{ar.ReadString(), std::make_shared<KoEffectSettings>()};
            ar.BeginObject("map<wstring,wstring>", kLibraryClassVersion);
            for (size_t values = ar.ReadCollectionSize(); values > 0; --values) {
                ar.BeginObject("pair<const wstring,wstring>", kLibraryClassVersion);
                std::wstring name = ar.ReadWideString();
                item.settings->SetString(name, ar.ReadWideString());
            }
            items.push_back(std::move(item));
        }
    } catch (const LegacyArchiveError&) {
        return false;
    }
    out = std::move(items);
    return true;
}

void EffectsQueue::impl::ImportLegacyItems(const std::vector<LegacyEffectItem>& items) {
    const auto mgr = EffectsMgr();
    if (IsNullMgr(mgr)) return;
    for (const auto& item : items)
        if (KoEffectPtr effect = mgr->CreateEffect(item.name)) Add(effect, item.settings, nullptr);
}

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
    std::vector<LegacyEffectItem> items;
    if (ReadFileToString(bytes, path, kLegacyEffectsStoreLimit) &&
        ReadLegacyEffectItems(bytes, LegacyArchiveReader::Form::kBinary, items)) {
        ImportLegacyItems(items);
        return;
    }
    // Never written over: the file is kept aside, and the queue starts empty.
    platform::SetAsideUnreadableStore(file);
}

void EffectsQueue::impl::LoadBytes(const std::string& bytes) {
    // A text archive is recognised by its start first: its digits and blanks could
    // also pass as fields of a message that this program never writes.
    const bool text = std::string_view(bytes).substr(0, kTextArchiveStart.size()) == kTextArchiveStart;
    if (!text && ParseQueue(bytes)) return;
    std::vector<LegacyEffectItem> items;
    if (!bytes.empty() && ReadLegacyEffectItems(bytes, LegacyArchiveReader::Form::kText, items))
        ImportLegacyItems(items);
}
