#pragma once
// Velocity over lifetime adds a velocity from three curves over the
// particle's normalised age to its per-step (animated) velocity; force over
// lifetime accelerates it by three curves. Both step incrementally in the
// pre-simulation stage and also have a closed form (the integrals of their
// curves) for systems simulated procedurally, with the displacement bounds
// that form needs. Curves may be given in the system's local axes or in
// world axes.
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Random/Rand.h"
#include "Runtime/ParticleSystem/Modules/MinMaxCurve.h"
#include "Runtime/ParticleSystem/Modules/ParticleModuleCurves.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"

struct ParticleSystemReadOnlyState;
struct ParticleSystemState;
class ParticleSystemParticles;

class VelocityModule : public ParticleSystemModule
{
public:
    DECLARE_SERIALIZE(VelocityModule)
    VelocityModule();

    void Update(const ParticleSystemReadOnlyState& readOnly, const ParticleSystemState& state, ParticleSystemParticles& particles,
                size_t fromIndex, size_t toIndex) const;
    void UpdateProcedural(const ParticleSystemReadOnlyState& readOnly, const ParticleSystemState& state,
                          ParticleSystemParticles& particles) const;
    void CalculateProceduralBounds(MinMaxAABB& out, const Matrix4x4f& worldToLocal, float maxLifetime) const;

    MinMaxCurve x, y, z;
    bool inWorldSpace = false;
};

class ForceModule : public ParticleSystemModule
{
public:
    DECLARE_SERIALIZE(ForceModule)
    ForceModule();

    // Not const: with randomizePerFrame the module's generator advances.
    void Update(const ParticleSystemReadOnlyState& readOnly, const ParticleSystemState& state, ParticleSystemParticles& particles,
                size_t fromIndex, size_t toIndex, float dt);
    void UpdateProcedural(const ParticleSystemReadOnlyState& readOnly, const ParticleSystemState& state,
                          ParticleSystemParticles& particles) const;
    void CalculateProceduralBounds(MinMaxAABB& out, const Matrix4x4f& worldToLocal, float maxLifetime) const;

    MinMaxCurve x, y, z;
    bool inWorldSpace = false;
    bool randomizePerFrame = false;
    // Never stored and never reseeded: successive steps draw new values.
    Rand random{0};
};

DECLARE_PARTICLE_MODULE_PROPERTY_BINDINGS(VelocityModulePropertyBindings)

DECLARE_PARTICLE_MODULE_PROPERTY_BINDINGS(ForceModulePropertyBindings)

// The closed-form bounds of three curves over the maximum lifetime T: the
// single integrals times T, or the double ones times T² (twice), in the
// system's own axes: curves given in world space (inWorld) are turned into
// them by worldToLocal without its translation.
void CalculateCurveProceduralBounds(MinMaxAABB& out, const MinMaxCurve& x, const MinMaxCurve& y, const MinMaxCurve& z, bool twice,
                                    bool inWorld, const Matrix4x4f& worldToLocal, float maxLifetime);

template<class TransferFunction>
void VelocityModule::Transfer(TransferFunction& transfer)
{
    TransferEnabled(transfer);
    transfer.Transfer(x, "x");
    transfer.Transfer(y, "y");
    transfer.Transfer(z, "z");
    transfer.Transfer(inWorldSpace, "inWorldSpace");
    transfer.Align();
}

template<class TransferFunction>
void ForceModule::Transfer(TransferFunction& transfer)
{
    TransferEnabled(transfer);
    transfer.Transfer(x, "x");
    transfer.Transfer(y, "y");
    transfer.Transfer(z, "z");
    transfer.Transfer(inWorldSpace, "inWorldSpace");
    transfer.Transfer(randomizePerFrame, "randomizePerFrame");
    transfer.Align();
}
