/*
 * Places and launches new particles of an emitter shaped like an ellipsoid. Each one starts
 * somewhere along the emitter's path since its last position, is pushed out to a random point of
 * the ellipsoid, and then gets its velocity and its look. All draws come from one shared
 * generator, so changing their number or order changes each particle that follows. That generator
 * is reseeded through a scene load callback, which class setup registers and cleanup removes.
 */
#include "Runtime/ParticlesLegacy/EllipsoidParticleEmitter.h"
#include <cmath>
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Math/Random/Random.h"
#include "Runtime/ParticleSystem/ParticleSystemStaticData.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

namespace
{
    enum { kFlowStyleMetaFlag = 0x200000 };

    // The fixed seed restarts the same sequence after each single scene load.
    void ResetEllipsoidRand() { gEllipsoidEmitterRand.SetSeed(3); }

    Vector3f NormalizeOrZero(const Vector3f& v)
    {
        const float length = Magnitude(v);
        // A zero vector has no direction; dividing by its length would give NaN.
        return length > 0.0F ? v / length : Vector3f::zero;
    }
}

void SetupParticleStart(const ParticleEmitter& emitter, Rand& rand, Particle& p, const Vector3f& velocityOffset, float deltaTime)
{
    emitter.InitParticleEnergy(rand, p, deltaTime);
    SetupParticlePosition(emitter, rand, p, velocityOffset, deltaTime);
}

// Spreads the births over the frame: a random share of the emitter's movement plus up to deltaTime
// of travel at velocityOffset. Moving from x = 0 to 10 with a draw of 0.3 adds 3.
void SetupParticlePosition(const ParticleEmitter& emitter, Rand& rand, Particle& p, const Vector3f& velocityOffset, float deltaTime)
{
    const Vector3f& p0 = emitter.previousEmitterPosition;
    const Vector3f& p1 = emitter.emitterPosition;
    p.position = p0 + velocityOffset * RangedRandom(rand, 0.0F, deltaTime);
    p.position += (p1 - p0) * rand.GetFloat();
}

void SetupParticleLook(const ParticleEmitter& emitter, Rand& rand, Particle& p)
{
    // Without rndRotation nothing is drawn, so the flag also shifts the random values that follow.
    p.rotation = emitter.rndRotation ? RangedRandom(rand, 0.0F, kRandomTwoPi) : 0.0F;
    const float spread = emitter.GetRndAngularVelocity();
    // A base of 90 with a spread of 30 gives 60 to 120 degrees, stored as radians.
    p.angularVelocity = (emitter.angularVelocity + RangedRandom(rand, -spread, spread)) * kLegacyParticleDegreesToRadians;
    p.color = ColorRGBA32(255, 255, 255, 255);
    p.size = RangedRandom(rand, emitter.GetMinSize(), emitter.GetMaxSize());
}

EllipsoidParticleEmitter::EllipsoidParticleEmitter(const MemLabelId& label, ObjectCreationMode mode) : Super(label, mode)
{
}

EllipsoidParticleEmitter::~EllipsoidParticleEmitter()
{
}

void EllipsoidParticleEmitter::InitializeClass()
{
    GlobalCallbacks::Get().didLoadSingleScene.Register(&ResetEllipsoidRand);
}

void EllipsoidParticleEmitter::CleanupClass()
{
    GlobalCallbacks::Get().didLoadSingleScene.Unregister(&ResetEllipsoidRand);
}

template<class TransferFunction>
void EllipsoidParticleEmitter::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Align();
    transfer.Transfer(m_Ellipsoid, "m_Ellipsoid", kLegacyParticleNotEditableMetaFlag | kFlowStyleMetaFlag);
    transfer.Transfer(m_MinEmitterRange, "m_MinEmitterRange");
}

IMPLEMENT_OBJECT_SERIALIZE(EllipsoidParticleEmitter)

void EllipsoidParticleEmitter::SetupParticles(ParticleArray& particles, const Vector3f& velocityOffset,
                                              const Matrix3x3f& rotation, int firstIndex)
{
    const float deltaTime = FrameDelta();
    // Particles before firstIndex are already alive and must not be set up again.
    for (size_t i = size_t(firstIndex); i < particles.size(); ++i)
    {
        SetupParticle(particles[i], velocityOffset, rotation, deltaTime);
        AddToBounds(particles[i].position);
    }
}

void EllipsoidParticleEmitter::SetupParticle(Particle& p, const Vector3f& velocityOffset, const Matrix3x3f& rotation, float deltaTime)
{
    Rand& rand = gEllipsoidEmitterRand;
    SetupParticleStart(*this, rand, p, velocityOffset, deltaTime);

    const Vector3f u = RandomUnitVector(rand);
    // The cube root spreads points evenly through the volume: a draw of 0.125 gives half the
    // radius, which encloses an eighth of it. The minimum goes in before the root, so 0.5 keeps
    // points beyond about 0.79 of the radius, and 1 leaves only the surface.
    const float s = std::pow(RangedRandom(rand, m_MinEmitterRange, 1.0F), 1.0F / 3.0F);
    const Vector3f o(u.x * m_Ellipsoid.x * s, u.y * m_Ellipsoid.y * s, u.z * m_Ellipsoid.z * s);
    p.position += rotation.MultiplyVector3(o);

    p.velocity = velocityOffset;
    const Vector3f w = RandomUnitVector(rand);
    // Fills an ellipsoid of velocities evenly in the same way, down to zero.
    const float k = std::pow(rand.GetFloat(), 1.0F / 3.0F);
    p.velocity += rotation.MultiplyVector3(Vector3f(w.x * k * rndVelocity.x, w.y * k * rndVelocity.y, w.z * k * rndVelocity.z));

    // Around the centre (x, y) and away from it (z).
    const Vector3f a = NormalizeOrZero(Vector3f(o.z, 0.0F, -o.x));
    const Vector3f b = NormalizeOrZero(Vector3f(o.x, 0.0F, -o.y));
    const Vector3f c = NormalizeOrZero(o);
    // The directions come from the offset before rotation, so each needs the same rotation as the
    // position had.
    p.velocity += rotation.MultiplyVector3(a * tangentVelocity.x);
    p.velocity += rotation.MultiplyVector3(b * tangentVelocity.y);
    p.velocity += rotation.MultiplyVector3(c * tangentVelocity.z);
    // The tangent directions draw nothing, so the look's draws follow the
    // random velocity's as they would before them.
    SetupParticleLook(*this, rand, p);
}

void RegisterClass_EllipsoidParticleEmitter()
{
    RegisterInitializeClassCallback(EllipsoidParticleEmitter::GetClassIDStatic(), &EllipsoidParticleEmitter::RegisterClass,
                                    &EllipsoidParticleEmitter::InitializeClass, nullptr, &EllipsoidParticleEmitter::CleanupClass);
}
