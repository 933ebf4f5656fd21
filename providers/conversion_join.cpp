/*
 * Holds the installed conversion join under a mutex, and works out where a rate conversion must
 * start reading its source to reproduce a chosen output frame.
 */
#include "providers/conversion_join.h"

#include <algorithm>
#include <mutex>
#include <numeric>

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
    // The join is copied under the lock and called outside it.
    KoConversionJoin join;
    {
        std::lock_guard guard(JoinLock());
        join = Join();
    }
    if (!join || !source) return {};
    return join(source, output, frames);
}

KoConvertedStart KoConvertedStartFor(int64_t frame, uint32_t outputRate, uint32_t sourceRate, int64_t lead) {
    if (outputRate == 0 || sourceRate == 0) return {frame, 0};
    const int64_t common = std::gcd<int64_t>(outputRate, sourceRate);
    const int64_t l = outputRate / common, m = sourceRate / common;
    // For example, frame 1000 at 48000 from 44100 gives l 160 and m 147. Then 1000*147/160 is 918,
    // less a lead of 10 is 908, and rounding down to a multiple of 147 gives 882. The drop is 1000
    // - 6*160 = 40.
    const int64_t from = std::max<int64_t>(frame * m / l - lead, 0) / m * m;
    return {from, frame - from / m * l};
}
