#pragma once
// Limit velocity over lifetime pulls particles faster than a limit (a curve
// over normalised age, on the speed or on each axis) back toward it; dampen
// is the share of the excess removed per thirtieth of a second. Inherit
// velocity passes on a share of the emitter's velocity: at birth (initial
// mode with a constant share, done by the system's StartVelocity), scaled
// over the lifetime from the velocity at birth (initial mode with a curve),
// or the emitter's velocity in every step (current mode). Both run in the
// pre-simulation stage.
#include "Runtime/ParticleSystem/Modules/MinMaxCurve.h"
#include "Runtime/ParticleSystem/Modules/ParticleModuleCurves.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"

struct ParticleSystemReadOnlyState;
struct ParticleSystemState;
class ParticleSystemParticles;

// |v| pulled toward limit by d when above it, the sign kept.
inline float DampenOutsideLimit(float v, float limit, float d)
{
    const float s = v < 0.0F ? -1.0F : 1.0F;
    float a = v * s;
    if (a > limit)
        a = a * (1.0F - d) + limit * d;
    return a * s;
}

class ClampVelocityModule : public ParticleSystemModule
{
public:
    DECLARE_SERIALIZE(ClampVelocityModule)

    void Update(const ParticleSystemReadOnlyState& readOnly, const ParticleSystemState& state, ParticleSystemParticles& particles,
                size_t fromIndex, size_t toIndex, float dt) const;
    // Dampen to [0, 1], the four limits' scalars to at least 0.
    void CheckConsistency();

    MinMaxCurve x, y, z, magnitude;
    bool inWorldSpace = false;
    bool separateAxis = false;
    float dampen = 1.0F;
};

class InheritVelocityModule : public ParticleSystemModule
{
public:
    DECLARE_SERIALIZE(InheritVelocityModule)
    enum { kInitial = 0, kCurrent = 1 };
    InheritVelocityModule() { m_Curve.SetScalar(0.0F); }

    void Update(const ParticleSystemReadOnlyState& readOnly, const ParticleSystemState& state, ParticleSystemParticles& particles,
                size_t fromIndex, size_t toIndex) const;
    // The share to [−100000, 100000].
    void CheckConsistency();
    // Initial mode with a varying share keeps each particle's emitter velocity at birth.
    bool NeedsInitialVelocity() const
    {
        return m_Enabled && m_Mode == kInitial && (m_Curve.minMaxState == kMMCCurve || m_Curve.minMaxState == kMMCTwoCurves);
    }

    int32_t m_Mode = kInitial;
    MinMaxCurve m_Curve;
};

DECLARE_PARTICLE_MODULE_PROPERTY_BINDINGS(ClampVelocityModulePropertyBindings)

DECLARE_PARTICLE_MODULE_PROPERTY_BINDINGS(InheritVelocityModulePropertyBindings)

template<class TransferFunction>
void ClampVelocityModule::Transfer(TransferFunction& transfer)
{
    TransferEnabled(transfer);
    transfer.Transfer(x, "x");
    transfer.Transfer(y, "y");
    transfer.Transfer(z, "z");
    transfer.Transfer(magnitude, "magnitude");
    transfer.Transfer(separateAxis, "separateAxis");
    transfer.Transfer(inWorldSpace, "inWorldSpace");
    transfer.Align();
    transfer.Transfer(dampen, "dampen");
}

template<class TransferFunction>
void InheritVelocityModule::Transfer(TransferFunction& transfer)
{
    TransferEnabled(transfer);
    transfer.Transfer(m_Mode, "m_Mode");
    transfer.Transfer(m_Curve, "m_Curve");
}
