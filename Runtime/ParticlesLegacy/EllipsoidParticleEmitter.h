#pragma once
// EllipsoidParticleEmitter (class 15): legacy particles start inside an
// ellipsoid shell around the emitter (half-axes m_Ellipsoid in the
// emitter's axes, the inner share m_MinEmitterRange of its volume left
// empty), with the emitter's start, random and tangent velocities.
#include "Runtime/ParticlesLegacy/ParticleEmitter.h"

class EllipsoidParticleEmitter : public ParticleEmitter
{
    REGISTER_DERIVED_CLASS(EllipsoidParticleEmitter, ParticleEmitter, 15, false, false)
    DECLARE_OBJECT_SERIALIZE()
public:
    EllipsoidParticleEmitter(const MemLabelId& label, ObjectCreationMode mode);
    ~EllipsoidParticleEmitter() override;

    static void InitializeClass();
    static void CleanupClass();

    Vector3f m_Ellipsoid = Vector3f(1.0F, 1.0F, 1.0F);
    float m_MinEmitterRange = 0.0F;

    void SetupParticle(Particle& p, const Vector3f& velocityOffset, const Matrix3x3f& rotation, float deltaTime);

protected:
    void SetupParticles(ParticleArray& particles, const Vector3f& velocityOffset, const Matrix3x3f& rotation,
                        int firstIndex) override;
};

// The steps every legacy emitter starts a particle with: its energy from
// rand, then its place on the emitter's path within the frame.
void SetupParticleStart(const ParticleEmitter& emitter, Rand& rand, Particle& p, const Vector3f& velocityOffset, float deltaTime);
// The second of them alone: the particle has flown part of the frame.
void SetupParticlePosition(const ParticleEmitter& emitter, Rand& rand, Particle& p, const Vector3f& velocityOffset, float deltaTime);
// Rotation, angular velocity (degrees to radians), white colour and size.
void SetupParticleLook(const ParticleEmitter& emitter, Rand& rand, Particle& p);

void RegisterClass_EllipsoidParticleEmitter();
