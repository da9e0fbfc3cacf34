#include "Runtime/ParticleSystem/Modules/ShapeModule.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemReadOnlyState.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"

void ShapeModule::Start(const ParticleSystemReadOnlyState&, const ParticleSystemState&, ParticleSystemParticles& particles,
                        const Matrix4x4f& emitterMatrix, size_t first, bool)
{
    const Vector3f origin = emitterMatrix.MultiplyPoint3(Vector3f::zero);
    const Vector3f direction = emitterMatrix.MultiplyVector3(Vector3f::zAxis);
    for (size_t i = first; i < particles.array_size(); ++i)
    {
        particles.position.assign(i, origin);
        particles.velocity.assign(i, direction);
    }
}

void ShapeModule::ResetSeed(const ParticleSystemReadOnlyState& readOnly) { random.SetSeed(readOnly.randomSeed + 2u); }
