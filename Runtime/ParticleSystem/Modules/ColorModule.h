#pragma once
// Colour over lifetime tints each particle by a gradient over its normalised
// age; colour by speed by a gradient over its speed mapped from a range to
// 0 … 1. Both work at render preparation on a copy of the colours (never on
// the stored particles) and answer the script API's one-particle query.
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/ParticleSystem/Modules/MinMaxGradient.h"
#include "Runtime/ParticleSystem/Modules/ParticleModuleCurves.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"

class ParticleSystemParticles;
struct ParticleSystemParticle;

class ColorModule : public ParticleSystemModule
{
public:
    DECLARE_SERIALIZE(ColorModule)
    ColorModule() { gradient.minMaxState = kMMGGradient; }

    void Update(const ParticleSystemParticles& particles, ColorRGBA32* colors) const;
    void UpdateSingle(const ParticleSystemParticle& particle, ColorRGBA32& color) const;

    MinMaxGradient gradient;
};

class ColorBySpeedModule : public ParticleSystemModule
{
public:
    DECLARE_SERIALIZE(ColorBySpeedModule)
    ColorBySpeedModule() { gradient.minMaxState = kMMGGradient; }

    void Update(const ParticleSystemParticles& particles, ColorRGBA32* colors) const;
    void UpdateSingle(const ParticleSystemParticle& particle, ColorRGBA32& color) const;
    // range.x to at most range.y − 0.001.
    void CheckConsistency();

    MinMaxGradient gradient;
    Vector2f range{0.0F, 1.0F};
};

// Colours of a gradient pair in one evaluation mode: 0 the fast max
// gradient, 1 the fast pair mixed by the random byte, 2 the general form.
enum MinMaxGradientEvalMode
{
    kGEMGradient = 0,
    kGEMGradientMinMax = 1,
    kGEMSlow = 2
};
inline MinMaxGradientEvalMode GetGradientEvalMode(const MinMaxGradient& g)
{
    return g.minMaxState == kMMGGradient ? kGEMGradient : (g.minMaxState == kMMGRandomBetweenTwoGradients ? kGEMGradientMinMax : kGEMSlow);
}

DECLARE_PARTICLE_MODULE_PROPERTY_BINDINGS(ColorModulePropertyBindings)

DECLARE_PARTICLE_MODULE_PROPERTY_BINDINGS(ColorBySpeedModulePropertyBindings)

template<class TransferFunction>
void ColorModule::Transfer(TransferFunction& transfer)
{
    TransferEnabled(transfer);
    transfer.Transfer(gradient, "gradient");
}

template<class TransferFunction>
void ColorBySpeedModule::Transfer(TransferFunction& transfer)
{
    TransferEnabled(transfer);
    transfer.Transfer(gradient, "gradient");
    transfer.Transfer(range, "range");
}
