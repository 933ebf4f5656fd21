// The format conversion between two stages of a chain. The conversion stages live in
// engine/, which builds on this folder; engine installs its join here at start-up
// (RegisterFormatConversion in engine/format_conversion_join.h), and the provider
// manager calls it whenever a source and a sink disagree on the format.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "providers/effect_base.h"

// A new stage that reads `source` and hands out `output`; empty when no conversion
// joins the two formats. `frames` (when not null and not -1) becomes the count at
// the output's rate.
using KoConversionJoin = std::function<std::shared_ptr<KoEffectBase>(
    const std::shared_ptr<KoEffectBase>& source, const WAVEFORMATEXTENSIBLE& output, int64_t* frames)>;

void KoSetConversionJoin(KoConversionJoin join);

// The installed join's answer; empty when none is installed.
std::shared_ptr<KoEffectBase> KoJoinWithConversion(const std::shared_ptr<KoEffectBase>& source,
                                                   const WAVEFORMATEXTENSIBLE& output, int64_t* frames);
