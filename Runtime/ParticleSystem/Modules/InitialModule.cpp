#include "Runtime/ParticleSystem/Modules/InitialModule.h"
#include <algorithm>
#include <cmath>
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemReadOnlyState.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemState.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"
#include "Runtime/ParticleSystem/ParticleSystemRandom.h"

InitialModule::InitialModule() : ParticleSystemModule(true) {}

void InitialModule::Start(const ParticleSystemReadOnlyState& readOnly, ParticleSystemParticles& particles, const Matrix4x4f& emitterMatrix,
                          size_t first, float t)
{
    const float nt = readOnly.NormalizedTime(t);
    const Vector3f origin = emitterMatrix.MultiplyPoint3(Vector3f::zero);
    const Vector3f direction = emitterMatrix.MultiplyVector3(Vector3f::zAxis);
    const ColorRGBA32 color(startColor);
    const size_t count = particles.array_size();
    for (size_t i = first; i < count; ++i)
    {
        const uint32_t seed = random.Get();
        particles.randomSeed[i] = seed;
        particles.position.assign(i, origin);
        particles.velocity.assign(i, direction);
        particles.animatedVelocity.assign(i, Vector3f::zero);
        const float lifetime = Evaluate(startLifetime, nt, GenerateRandom(seed + kParticleRandomOffsetStartLifetime));
        // A lifetime that is not positive and finite (or so small that its
        // inverse is not) would never age or age as NaN: such a particle
        // starts past its end, and the kill pass removes it at once.
        if (std::isfinite(lifetime) && lifetime > 0.0F && std::isfinite(1.0F / lifetime))
        {
            particles.agePercent[i] = 0.0F;
            particles.invStartLifetime[i] = 1.0F / lifetime;
        }
        else
        {
            particles.agePercent[i] = 101.0F;
            particles.invStartLifetime[i] = 1.0F;
        }
        const float sizeRandom = GenerateRandom(seed + kParticleRandomOffsetStartSize);
        particles.size[0][i] = Evaluate(startSize, nt, sizeRandom);
        if (particles.uses3DSize)
        {
            particles.size[1][i] = size3D ? Evaluate(startSizeY, nt, sizeRandom) : particles.size[0][i];
            particles.size[2][i] = size3D ? Evaluate(startSizeZ, nt, sizeRandom) : particles.size[0][i];
        }
        const float rotationRandom = GenerateRandom(seed + kParticleRandomOffsetStartRotation);
        particles.rotation[2][i] = Evaluate(startRotation, nt, rotationRandom);
        if (particles.uses3DRotation)
        {
            particles.rotation[0][i] = rotation3D ? Evaluate(startRotationX, nt, rotationRandom) : 0.0F;
            particles.rotation[1][i] = rotation3D ? Evaluate(startRotationY, nt, rotationRandom) : 0.0F;
        }
        if (particles.usesRotationalSpeed)
        {
            particles.rotationalSpeed[2][i] = 0.0F;
            if (particles.uses3DRotation)
                particles.rotationalSpeed[0][i] = particles.rotationalSpeed[1][i] = 0.0F;
        }
        if (particles.usesAxisOfRotation)
            particles.axisOfRotation.assign(i, Vector3f(0.0F, 1.0F, 0.0F));
        if (particles.usesInitialVelocity)
            particles.initialVelocity.assign(i, Vector3f::zero);
        particles.color[i] = color;
        for (int a = 0; a < particles.numEmitAccumulators; ++a)
            particles.emitAccumulator[a][i] = 0.0F;
    }
}

Vector3f InitialModule::GetGravity(const ParticleSystemReadOnlyState& readOnly, const ParticleSystemState& state) const
{
    IPhysics* physics = GetIPhysics();
    const Vector3f gravity = (physics != nullptr ? physics->GetGravity() : Vector3f::zero) * gravityModifier;
    // Local-space particles feel the world's gravity in their own space.
    return readOnly.moveWithTransform ? state.worldToLocal.MultiplyVector3(gravity) : gravity;
}

void InitialModule::Update(const ParticleSystemReadOnlyState& readOnly, const ParticleSystemState& state, ParticleSystemParticles& particles,
                           size_t from, size_t to, float dt, bool) const
{
    if (gravityModifier == 0.0F)
        return;
    const Vector3f dv = GetGravity(readOnly, state) * dt;
    to = std::min(to, particles.array_size());
    for (size_t i = from; i < to; ++i)
        particles.velocity.add(i, dv);
}

void InitialModule::ResetSeed(const ParticleSystemReadOnlyState& readOnly) { random.SetSeed(readOnly.randomSeed); }

void InitialModule::CheckConsistency()
{
    // The working limit (ParticleSystemParticles::kMaxWorkingParticles) is
    // applied where counts are used; the stored value is kept.
}
