#pragma once
// External forces let the scene's wind zones push particles. Once per frame,
// on the main thread before the update jobs, the enabled zones are copied
// into a small cache in the system's state (position, forward axis, mode,
// radius, strength with its pulse at this frame's time); each simulation
// step applies every cached zone: a directional one pushes along its axis,
// a spherical one toward its centre, fading to nothing at its radius, and
// only when its sphere touches the system's bounds. After the jobs the
// cache is freed. A multiplier scales all wind.
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/ParticleSystem/Modules/ParticleModuleCurves.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"

struct ParticleSystemReadOnlyState;
struct ParticleSystemState;
class ParticleSystemParticles;
class WindZone;
class Matrix4x4f;

// One cached zone: nine 32-bit words.
struct ParticleSystemWindZoneEntry
{
    Vector3f position;
    Vector3f direction;
    int32_t mode;
    float radius;
    float strength;
};
static_assert(sizeof(ParticleSystemWindZoneEntry) == 36, "a wind cache entry is nine words");

class ExternalForcesModule : public ParticleSystemModule
{
public:
    DECLARE_SERIALIZE(ExternalForcesModule)

    // Main thread: one temporary entry per zone of the wind manager, the
    // count and the pulse time (time since the scene loaded).
    void Allocate(const ParticleSystemReadOnlyState& readOnly, ParticleSystemState& state) const;
    // Main thread, right after Allocate: fills the entries in list order.
    void Cache(const ParticleSystemReadOnlyState& readOnly, ParticleSystemState& state) const;
    void Update(const ParticleSystemReadOnlyState& readOnly, const ParticleSystemState& state, ParticleSystemParticles& particles,
                size_t fromIndex, size_t toIndex, float dt) const;
    static void FreeCache(ParticleSystemState& state);

    float multiplier = 1.0F;
};

// m_WindMain · (1 + (cos a + cos 0.375a + cos 0.05a) · 0.333 · pulse magnitude),
// a = time · π · pulse frequency.
float WindZoneStrength(float windMain, float pulseMagnitude, float pulseFrequency, float time);
// Fills one entry from a zone's settings and its local-to-world matrix.
void CacheWindZone(ParticleSystemWindZoneEntry& out, const WindZone& zone, const Matrix4x4f& localToWorld, float time);
// Every particle's velocity grows by direction · s.
void ApplyDirectionalForce(ParticleSystemParticles& particles, size_t fromIndex, size_t toIndex, const Vector3f& direction, float s);
// Toward centre by s · (1 − f²), f = distance ÷ radius held to [0, 1].
void ApplyRadialForce(ParticleSystemParticles& particles, size_t fromIndex, size_t toIndex, const Vector3f& centre, float radius, float s);

DECLARE_PARTICLE_MODULE_PROPERTY_BINDINGS(ExternalForcesModulePropertyBindings)

template<class TransferFunction>
void ExternalForcesModule::Transfer(TransferFunction& transfer)
{
    TransferEnabled(transfer);
    transfer.Transfer(multiplier, "multiplier");
}
