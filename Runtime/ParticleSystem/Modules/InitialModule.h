#pragma once
// The start values of every new particle (lifetime, size, rotation, colour,
// seed), gravity and the particle limit. Start places new particles at the
// emitter's origin heading along its +z axis with unit speed; the start speed
// is applied afterwards (StartVelocity) and the shape module may move them.
// Every new particle draws, from the module's generator and in this order: a
// word for its colour byte, the size, lifetime and rotation factors, and a
// word that becomes its random seed.
#include <cstdint>
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Random/Rand.h"
#include "Runtime/ParticleSystem/Modules/MinMaxCurve.h"
#include "Runtime/ParticleSystem/Modules/MinMaxGradient.h"
#include "Runtime/ParticleSystem/Modules/ParticleModuleCurves.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include <type_traits>

struct ParticleSystemReadOnlyState;
struct ParticleSystemState;
struct ParticleSystemEmitReplay;
struct ParticleSystemEmitParams;
struct ParticleSystemParticle;
class ParticleSystemParticles;
class ParticleSystem;

// The rotation sign of a particle: its own generator, seeded from the
// particle seed with this offset.
const uint32_t kParticleRandomOffsetRotationDirection = uint32_t(-13913692);

class InitialModule : public ParticleSystemModule
{
public:
    DECLARE_SERIALIZE(InitialModule)
    InitialModule();

    // Starts the particles from first to the particle count, emitted at cycle time t.
    void Start(const ParticleSystemReadOnlyState& readOnly, ParticleSystemParticles& particles, const Matrix4x4f& emitterMatrix,
               size_t first, float t);
    // Fills what params leaves to the module in count script-emitted records,
    // at curve time 0, one field for all records before the next (position,
    // velocity, axis, rotation, angular velocity, size, colour, seed, lifetime).
    void StartExternal(const ParticleSystemReadOnlyState& readOnly, const ParticleSystemParticles& particles, const Matrix4x4f& emitterMatrix,
                       const ParticleSystemEmitParams& params, ParticleSystemParticle* out, unsigned count);
    // Gravity over [from, to) for dt seconds, then the per-step velocities cleared.
    void Update(const ParticleSystemReadOnlyState& readOnly, const ParticleSystemState& state, ParticleSystemParticles& particles,
                size_t from, size_t to, float dt, bool rotationModulesEnabled) const;
    // Appends the particles of one recorded emission that are still alive;
    // dead ones still consume their draws.
    void GenerateProcedural(const ParticleSystemReadOnlyState& readOnly, const ParticleSystemState& state, ParticleSystemParticles& particles,
                            const ParticleSystemEmitReplay& replay);
    // Zero without a modifier (physics is then never asked); otherwise the
    // physics gravity (a default one when the physics module is absent)
    // times the modifier, in emitter space for a local simulation.
    Vector3f GetGravity(const ParticleSystemReadOnlyState& readOnly, const ParticleSystemState& state) const;
    void ResetSeed(const ParticleSystemReadOnlyState& readOnly);
    void AwakeFromLoad(const ParticleSystemReadOnlyState& readOnly) { ResetSeed(readOnly); }
    void CheckConsistency();

    MinMaxCurve startLifetime{5.0F};
    MinMaxCurve startSpeed{5.0F};
    MinMaxGradient startColor;
    MinMaxCurve startSize{1.0F};
    MinMaxCurve startSizeY{1.0F};
    MinMaxCurve startSizeZ{1.0F};
    MinMaxCurve startRotationX{0.0F};
    MinMaxCurve startRotationY{0.0F};
    MinMaxCurve startRotation{0.0F};
    float randomizeRotationDirection = 0.0F;
    float gravityModifier = 0.0F;
    // What the first stored form kept here and later forms keep in the
    // inherit-velocity module: read by the safe reader only, never written.
    float inheritVelocity = 0.0F;
    int32_t maxNumParticles = 1000;
    bool size3D = false;
    bool rotation3D = false;
    Rand random;

private:
    struct Draws
    {
        uint32_t colorWord;
        float size, lifetime, rotation;
    };
    // The four draws of a new particle, from the given generator.
    static Draws Draw(Rand& rand);
    void StartOne(ParticleSystemParticles& particles, size_t i, const Draws& d, uint32_t seed, float n, const Vector3f& position,
                  const Vector3f& direction) const;
};

// The animatable values of the initial module, by row: 0 looping, 1 start
// delay, 2-9 the curve scalars, 10-17 the colour channels as bytes 0 to 255,
// 18 the rotation direction, 19 the gravity modifier. An index outside 0 to 19
// reads 0 and writes nothing.
class InitialModulePropertyBindings : public ParticleModulePropertyBindings
{
public:
    enum { kPropertyCount = 20 };
    InitialModulePropertyBindings();

protected:
    float Get(const ParticleSystem& system, int index) const override;
    void Set(ParticleSystem& system, int index, float value) const override;
};

// The stripped-physics warning is logged once per process; tests start over.
void ResetStrippedPhysicsWarningForTests();

template<class TransferFunction>
void InitialModule::Transfer(TransferFunction& transfer)
{
    // The main module cannot be switched off.
    m_Enabled = true;
    transfer.SetVersion(2);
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
    if constexpr (std::is_same<TransferFunction, SafeBinaryRead>::value)
    {
        inheritVelocity = 0.0F;
        if (transfer.IsVersionSmallerOrEqual(1))
            transfer.Transfer(inheritVelocity, "inheritVelocity");
    }
    transfer.Align();
}
