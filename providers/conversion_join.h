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

// Where a source at `sourceRate` is read from so that its conversion to `outputRate` hands out its
// output frame `frame` as a read from the source's start does. The conversion's output frame j
// lies at the source's frame j * M / L (L / M the ratio of the rates in lowest terms): `from` is a
// source frame on which an output frame lies, `lead` source frames or more before the place, so
// that the conversion's filter has settled when it gets there; `drop` is the output frames that
// come before the place.
struct KoConvertedStart {
    int64_t from = 0;
    int64_t drop = 0;
};
KoConvertedStart KoConvertedStartFor(int64_t frame, uint32_t outputRate, uint32_t sourceRate, int64_t lead);

// The installed join's answer; empty when none is installed.
std::shared_ptr<KoEffectBase> KoJoinWithConversion(const std::shared_ptr<KoEffectBase>& source,
                                                   const WAVEFORMATEXTENSIBLE& output, int64_t* frames);
