#include "providers/conversion_join.h"

#include <mutex>

namespace {

std::mutex& JoinLock() {
    static std::mutex lock;
    return lock;
}

KoConversionJoin& Join() {
    static KoConversionJoin join;
    return join;
}

}  // namespace

void KoSetConversionJoin(KoConversionJoin join) {
    std::lock_guard guard(JoinLock());
    Join() = std::move(join);
}

std::shared_ptr<KoEffectBase> KoJoinWithConversion(const std::shared_ptr<KoEffectBase>& source,
                                                   const WAVEFORMATEXTENSIBLE& output, int64_t* frames) {
    KoConversionJoin join;
    {
        std::lock_guard guard(JoinLock());
        join = Join();
    }
    if (!join || !source) return {};
    return join(source, output, frames);
}
