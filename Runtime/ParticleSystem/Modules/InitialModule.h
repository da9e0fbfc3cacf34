#pragma once
// The start values of every new particle (lifetime, speed, size, rotation,
// colour, seed), gravity and the particle limit. Start places new particles
// at the emitter's origin heading along its +z axis with unit speed; the
// start speed is applied afterwards (StartVelocity) and the shape module may
// move them.
#include <cstdint>
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Random/Rand.h"
#include "Runtime/ParticleSystem/Modules/MinMaxCurve.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include <type_traits>

struct ParticleSystemReadOnlyState;
struct ParticleSystemState;
class ParticleSystemParticles;

class InitialModule : public ParticleSystemModule
{
public:
    DECLARE_SERIALIZE(InitialModule)
    InitialModule();

    void Start(const ParticleSystemReadOnlyState& readOnly, ParticleSystemParticles& particles, const Matrix4x4f& emitterMatrix,
               size_t first, float t);
    // Gravity over [from, to) for dt seconds.
    void Update(const ParticleSystemReadOnlyState& readOnly, const ParticleSystemState& state, ParticleSystemParticles& particles,
                size_t from, size_t to, float dt, bool rotationEnabled) const;
    Vector3f GetGravity(const ParticleSystemReadOnlyState& readOnly, const ParticleSystemState& state) const;
    void ResetSeed(const ParticleSystemReadOnlyState& readOnly);
    void AwakeFromLoad(const ParticleSystemReadOnlyState& readOnly) { ResetSeed(readOnly); }
    void CheckConsistency();

    MinMaxCurve startLifetime{5.0F};
    MinMaxCurve startSpeed{5.0F};
    ColorRGBAf startColor{1.0F, 1.0F, 1.0F, 1.0F};
    MinMaxCurve startSize{1.0F};
    MinMaxCurve startSizeY{1.0F};
    MinMaxCurve startSizeZ{1.0F};
    MinMaxCurve startRotationX{0.0F};
    MinMaxCurve startRotationY{0.0F};
    MinMaxCurve startRotation{0.0F};
    float randomizeRotationDirection = 0.0F;
    float gravityModifier = 0.0F;
    int32_t maxNumParticles = 1000;
    bool size3D = false;
    bool rotation3D = false;
    Rand random;
    // What the first stored form kept here and later forms keep in the
    // inherit-velocity module: read by the safe reader only, never written.
    float oldInheritVelocity = 0.0F;
};

template<class TransferFunction>
void InitialModule::Transfer(TransferFunction& transfer)
{
    TransferEnabled(transfer);
    transfer.Transfer(startLifetime, "startLifetime");
    transfer.Transfer(startSpeed, "startSpeed");
    transfer.Transfer(startColor, "startColor");
    transfer.Transfer(startSize, "startSize");
    transfer.Transfer(startSizeY, "startSizeY");
    transfer.Transfer(startSizeZ, "startSizeZ");
    transfer.Transfer(startRotationX, "startRotationX");
    transfer.Transfer(startRotationY, "startRotationY");
    transfer.Transfer(startRotation, "startRotation");
    transfer.Transfer(randomizeRotationDirection, "randomizeRotationDirection");
    transfer.Transfer(gravityModifier, "gravityModifier");
    transfer.Transfer(maxNumParticles, "maxNumParticles");
    transfer.Transfer(size3D, "size3D");
    transfer.Transfer(rotation3D, "rotation3D");
    transfer.Align();
    if constexpr (std::is_same<TransferFunction, SafeBinaryRead>::value)
    {
        oldInheritVelocity = 0.0F;
        transfer.Transfer(oldInheritVelocity, "inheritVelocity");
    }
}
