// active.bin: the effect queue's store, parsed as the queue loads it, and its items'
// settings read the way the queue hands them to the effects.
#include <cstdint>
#include <string>

#include "core/utilities.h"
#include "engine/effect_settings.h"
#include "engine/effects_queue_data.h"
#include "protobuf/effects_queue.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static KoProgramMgr mgr;  // no effects manager: the queue keeps no effect
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    EffectsQueue::impl queue;
    queue.registry = &mgr;
    queue.LoadBytes(bytes);
    std::string again;
    queue.SerializeQueue(again);

    effects::Queue message;
    if (!message.ParseFromString(bytes)) return 0;
    for (const auto& item : message.items()) {
        auto settings = std::make_shared<KoEffectSettings>();
        for (const auto& value : item.items())
            settings->SetString(Utf8ToWide(value.key()), Utf8ToWide(value.value()));
    }
    return 0;
}
