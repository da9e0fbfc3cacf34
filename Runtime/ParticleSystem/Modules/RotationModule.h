#pragma once
// Rotation over lifetime sets each particle's angular velocity (radians per
// second) from a curve over its normalised age; rotation by speed from a
// curve over its speed mapped from a range to 0 … 1. Without separate axes
// one curve turns particles about z, otherwise x, y and curve drive the three
// axes. Each particle turns the curve's way or the opposite one, chosen once
// from its seed with the initial module's randomizeRotationDirection as the
// chance of the opposite turn. Pre-simulation modules; rotation over
// lifetime also has a closed form.
#include "Runtime/Math/Vector2.h"
#include "Runtime/ParticleSystem/Modules/MinMaxCurve.h"
#include "Runtime/ParticleSystem/Modules/ParticleModuleCurves.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"

struct ParticleSystemReadOnlyState;
struct ParticleSystemState;
class ParticleSystemParticles;

// x and y constant 0, curve constant π/4 (45° per second).
struct ParticleRotationCurves
{
    ParticleRotationCurves()
    {
        x.SetScalar(0.0F);
        y.SetScalar(0.0F);
        curve.SetScalar(0.7853982F);
    }
    // The three curves and the axes flag, as both modules store them.
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer, bool& separateAxes)
    {
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
        transfer.Transfer(curve, "curve");
        transfer.Transfer(separateAxes, "separateAxes");
        transfer.Align();
    }
    MinMaxCurve x, y, curve;
};

class RotationModule : public ParticleSystemModule
{
public:
    DECLARE_SERIALIZE(RotationModule)
    void Update(const ParticleSystemReadOnlyState& readOnly, const ParticleSystemState& state, ParticleSystemParticles& particles,
                float randomizeRotationDirection, size_t fromIndex, size_t toIndex) const;
    void UpdateProcedural(const ParticleSystemState& state, ParticleSystemParticles& particles, float randomizeRotationDirection) const;

    ParticleRotationCurves curves;
    bool separateAxes = false;
};

class RotationBySpeedModule : public ParticleSystemModule
{
public:
    DECLARE_SERIALIZE(RotationBySpeedModule)
    void Update(const ParticleSystemReadOnlyState& readOnly, const ParticleSystemState& state, ParticleSystemParticles& particles,
                float randomizeRotationDirection, size_t fromIndex, size_t toIndex) const;
    // range.y to at least range.x + 0.001.
    void CheckConsistency();

    ParticleRotationCurves curves;
    bool separateAxes = false;
    Vector2f range{0.0F, 1.0F};
};

// +1 when randomizeRotationDirection is below the particle's direction draw, else −1.
float ParticleRotationSign(uint32_t seed, float randomizeRotationDirection);

DECLARE_PARTICLE_MODULE_PROPERTY_BINDINGS(RotationModulePropertyBindings)

DECLARE_PARTICLE_MODULE_PROPERTY_BINDINGS(RotationBySpeedModulePropertyBindings)

template<class TransferFunction>
void RotationModule::Transfer(TransferFunction& transfer)
{
    TransferEnabled(transfer);
    curves.Transfer(transfer, separateAxes);
}

template<class TransferFunction>
void RotationBySpeedModule::Transfer(TransferFunction& transfer)
{
    TransferEnabled(transfer);
    curves.Transfer(transfer, separateAxes);
    transfer.Transfer(range, "range");
}
