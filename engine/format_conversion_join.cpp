/*
 * Installs a join that wraps the source in a new KoResampler set to the source's format and the
 * wanted output format; when either format is refused, no join is returned.
 */
#include "engine/format_conversion_join.h"

#include "engine/ko_resampler.h"
#include "providers/conversion_join.h"

void RegisterFormatConversion() {
    KoSetConversionJoin([](const std::shared_ptr<KoEffectBase>& source, const WAVEFORMATEXTENSIBLE& output,
                           int64_t* frames) -> std::shared_ptr<KoEffectBase> {
        auto resampler = std::make_shared<KoResampler>();
        if (!resampler->SetInputFormat(source->GetOutputFormat()) || !resampler->SetOutputFormat(output))
            return {};
        resampler->SetSource(source);
        // A frame count other than -1 is restated in output frames.
        if (frames && *frames != -1) *frames = resampler->ConvertPosition(*frames);
        return resampler;
    });
}
