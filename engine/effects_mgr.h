// The effects manager: the kinds of audio effects, their processing stages and their
// settings. The active effect queue asks it to make a stage for each effect it holds,
// to apply settings and to name effects for storing. This program registers only the
// null object, so no effect can be made and every chain is the source, the format
// conversion and the visualization tap; a real manager plugs in under "KoEffectsMgr".
#pragma once

#include <memory>
#include <string>

#include "core/interface_ref.h"
#include "engine/effect_settings.h"
#include "providers/effect_base.h"

KO_DECLARE_SERVICE(IKoEffectsMgr, "KoEffectsMgr", KoEffectsMgrEmpty)

// An effect as the manager hands it out; only the manager looks inside.
class IKoEffect {
public:
    virtual ~IKoEffect() = default;
};
using KoEffectPtr = std::shared_ptr<IKoEffect>;

class IKoEffectsMgr {
public:
    virtual ~IKoEffectsMgr() = default;
    // A new processing stage of the effect, empty when it has none.
    virtual std::shared_ptr<KoEffectBase> CreateChainStage(const KoEffectPtr& effect) = 0;
    // True when the answer is known; `changes` then tells whether the stage converts the
    // format (it is then a KoResamplerBase given the input format).
    virtual bool ChangesFormat(const KoEffectPtr& effect, bool& changes) = 0;
    // The effect's text id ("dzr.Surrounder"); empty for an effect that is not stored.
    virtual std::string GetEffectId(const KoEffectPtr& effect) = 0;
    virtual KoEffectPtr CreateEffect(const std::string& id) = 0;
    virtual void ApplySettings(const KoEffectPtr& effect, const std::shared_ptr<KoEffectBase>& stage,
                               const KoEffectSettingsPtr& settings) = 0;
};

class KoEffectsMgrEmpty : public IKoEffectsMgr {
public:
    std::shared_ptr<KoEffectBase> CreateChainStage(const KoEffectPtr&) override { return {}; }
    bool ChangesFormat(const KoEffectPtr&, bool&) override { return false; }
    std::string GetEffectId(const KoEffectPtr&) override { return {}; }
    KoEffectPtr CreateEffect(const std::string&) override { return {}; }
    void ApplySettings(const KoEffectPtr&, const std::shared_ptr<KoEffectBase>&,
                       const KoEffectSettingsPtr&) override {}
};
