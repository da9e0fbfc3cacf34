#pragma once
// Size over lifetime scales each particle's size by a curve over its
// normalised age; size by speed by a curve over its speed mapped from a
// range to 0 … 1. With separate axes each of the three components has its
// own curve, otherwise one curve scales all. Both work at render preparation
// on copies of the sizes, never below 0, and answer the script API's
// one-particle size query.
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/ParticleSystem/Modules/MinMaxCurve.h"
#include "Runtime/ParticleSystem/Modules/ParticleModuleCurves.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"

class ParticleSystemParticles;
struct ParticleSystemParticle;

// Three freshly made curves (constant 1) in the curve state.
struct ParticleSizeCurves
{
    ParticleSizeCurves()
    {
        curve.SetState(kMMCCurve);
        y.SetState(kMMCCurve);
        z.SetState(kMMCCurve);
    }
    const MinMaxCurve& Axis(int k, bool separateAxes) const { return !separateAxes || k == 0 ? curve : (k == 1 ? y : z); }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(curve, "curve");
        transfer.Transfer(y, "y");
        transfer.Transfer(z, "z");
    }
    MinMaxCurve curve, y, z;
};

class SizeModule : public ParticleSystemModule
{
public:
    DECLARE_SERIALIZE(SizeModule)
    // sizes: the x, y and z arrays; only x unless the particles have 3D sizes.
    void Update(const ParticleSystemParticles& particles, float** sizes) const;
    void UpdateSingle(const ParticleSystemParticle& particle, bool threeComponents, Vector3f& size) const;

    ParticleSizeCurves curves;
    bool separateAxes = false;
};

class SizeBySpeedModule : public ParticleSystemModule
{
public:
    DECLARE_SERIALIZE(SizeBySpeedModule)
    void Update(const ParticleSystemParticles& particles, float** sizes) const;
    void UpdateSingle(const ParticleSystemParticle& particle, bool threeComponents, Vector3f& size) const;
    // range.x to at most range.y − 0.001.
    void CheckConsistency();

    ParticleSizeCurves curves;
    Vector2f range{0.0F, 1.0F};
    bool separateAxes = false;
};

DECLARE_PARTICLE_MODULE_PROPERTY_BINDINGS(SizeModulePropertyBindings)

DECLARE_PARTICLE_MODULE_PROPERTY_BINDINGS(SizeBySpeedModulePropertyBindings)

template<class TransferFunction>
void SizeModule::Transfer(TransferFunction& transfer)
{
    TransferEnabled(transfer);
    curves.Transfer(transfer);
    transfer.Transfer(separateAxes, "separateAxes");
    transfer.Align();
}

template<class TransferFunction>
void SizeBySpeedModule::Transfer(TransferFunction& transfer)
{
    TransferEnabled(transfer);
    curves.Transfer(transfer);
    transfer.Transfer(range, "range");
    transfer.Transfer(separateAxes, "separateAxes");
    transfer.Align();
}
