/*
 * Lets wind zones change particle velocities. Allocate reserves one entry per zone and stores the
 * pulse time, Cache copies the zones into those entries, Update applies them to a range of
 * particles, and FreeCache releases them. The array, its count, its capacity and the time live in
 * ParticleSystemState, which Update only reads. The calls must come in that order, because Cache
 * relies on the capacity and Update on the count.
 */
#include "Runtime/ParticleSystem/Modules/ExternalForcesModule.h"
#include <cmath>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Geometry/Sphere.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/ParticleSystem/Modules/ParticleModuleLanes.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemReadOnlyState.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemState.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemMarkers.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"
#include "Runtime/Terrain/Wind.h"
#include "Runtime/Terrain/WindZone.h"

// The cosine sum stays within ±3 and 0.333 brings it back to about ±1, so the pulse magnitude is
// the largest relative swing. At time 0 each cosine is 1: windMain 2 and magnitude 0.5 give 2 · (1
// + 3 · 0.333 · 0.5) = 2.999.
float WindZoneStrength(float windMain, float pulseMagnitude, float pulseFrequency, float time)
{
    const float a = time * 3.1415927F * pulseFrequency;
    return windMain * (1.0F + (std::cos(a) + std::cos(0.375F * a) + std::cos(0.05F * a)) * 0.333F * pulseMagnitude);
}

void CacheWindZone(ParticleSystemWindZoneEntry& out, const WindZone& zone, const Matrix4x4f& m, float time)
{
    out.position = Vector3f(m[12], m[13], m[14]);
    // The axis column is not normalised here, so its length also scales a directional push.
    out.direction = Vector3f(m[8], m[9], m[10]);
    out.mode = zone.GetMode();
    out.radius = zone.GetRadius();
    out.strength = WindZoneStrength(zone.GetWindMain(), zone.GetWindPulseMagnitude(), zone.GetWindPulseFrequency(), time);
}

void ExternalForcesModule::Allocate(const ParticleSystemReadOnlyState&, ParticleSystemState& state) const
{
    // Releasing first keeps a repeated Allocate from leaking the earlier block, and leaves a null,
    // empty cache behind for the early return below.
    FreeCache(state);
    const size_t count = WindManager::GetInstance().GetList().size_slow();
    TimeManager* time = GetTimeManagerPtr();
    state.windCacheTime = time != nullptr ? float(time->GetTimeSinceLevelLoad()) : 0.0F;
    if (count == 0)
        return;
    state.windCache = static_cast<ParticleSystemWindZoneEntry*>(
        KORVI_MALLOC_ALIGNED(kMemTempAlloc, count * sizeof(ParticleSystemWindZoneEntry), 16));
    state.windCacheCapacity = int(count);
}

void ExternalForcesModule::Cache(const ParticleSystemReadOnlyState&, ParticleSystemState& state) const
{
    state.windCacheCount = 0;
    WindManager::WindZoneList& zones = WindManager::GetInstance().GetList();
    // The capacity test keeps the writes inside the block if the list has grown since Allocate;
    // zones past it are left out.
    for (WindManager::WindZoneList::iterator i = zones.begin(); i != zones.end() && state.windCacheCount < state.windCacheCapacity; ++i)
    {
        const WindZone& zone = **i;
        // A zone without a game object or transform counts as sitting at the origin and facing +z.
        Matrix4x4f m = Matrix4x4f::identity;
        if (GameObject* go = zone.GetGameObjectPtr())
            if (Transform* transform = go->QueryComponent<Transform>())
                m = transform->GetLocalToWorldMatrix();
        CacheWindZone(state.windCache[state.windCacheCount++], zone, m, state.windCacheTime);
    }
}

// Resetting all three fields makes a second call harmless and leaves Update with no entries to
// visit.
void ExternalForcesModule::FreeCache(ParticleSystemState& state)
{
    if (state.windCache != nullptr)
        KORVI_FREE(kMemTempAlloc, state.windCache);
    state.windCache = nullptr;
    state.windCacheCount = 0;
    state.windCacheCapacity = 0;
}

void ApplyDirectionalForce(ParticleSystemParticles& particles, size_t fromIndex, size_t toIndex, const Vector3f& direction, float s)
{
    const Vector3f add = direction * s;
    const ParticleLanes::Vec3 add4 = ParticleLanes::Splat(add);
    size_t i = fromIndex;
    // Whole blocks run only while they fit, so nothing at or past toIndex is written. With four
    // lanes, a range of 0 to 10 takes blocks at 0 and 4, then 8 and 9 singly.
    for (; i + ParticleLanes::kLanes <= toIndex; i += ParticleLanes::kLanes)
        ParticleLanes::Add(particles.velocity, i, add4);
    for (; i < toIndex; ++i)
        particles.velocity.add(i, add);
}

void ApplyRadialForce(ParticleSystemParticles& particles, size_t fromIndex, size_t toIndex, const Vector3f& centre, float radius, float s)
{
    using namespace ParticleLanes;
    const float invRadius = 1.0F / radius;
    size_t i = fromIndex;
    const Vec3 c4 = Splat(centre);
    const f4 zero = Splat(0.0F), one = Splat(1.0F);
    for (; i + kLanes <= toIndex; i += kLanes)
    {
        const Vec3 d = c4 - Load(particles.position, i);
        const f4 length = Magnitude(d);
        // A particle at the centre has no direction. The division still runs in its lane, and
        // Select replaces the unusable result with zero.
        const i4 away = length > Splat(Vector3f::epsilon);
        const Vec3 u{Select(away, d.x / length, zero), Select(away, d.y / length, zero), Select(away, d.z / length, zero)};
        f4 f = length * Splat(invRadius);
        // Without the upper limit a particle outside the radius would be pushed away: at distance
        // 15 and radius 10, 1 − 1.5² is −1.25. At distance 5 the factor is 0.75.
        f = Select(f < zero, zero, Select(f > one, one, f));
        Add(particles.velocity, i, u * (Splat(s) * (one - f * f)));
    }
    // The remaining particles need the same formula as the lanes, or the push would depend on
    // where the range was split.
    for (; i < toIndex; ++i)
    {
        const Vector3f d = centre - particles.position.xyz(i);
        const float length = Magnitude(d);
        const Vector3f u = length > Vector3f::epsilon ? d / length : Vector3f::zero;
        float f = length * invRadius;
        f = f < 0.0F ? 0.0F : (f > 1.0F ? 1.0F : f);
        particles.velocity.add(i, u * (s * (1.0F - f * f)));
    }
}

void ExternalForcesModule::Update(const ParticleSystemReadOnlyState& readOnly, const ParticleSystemState& state,
                                  ParticleSystemParticles& particles, size_t fromIndex, size_t toIndex, float dt) const
{
    PROFILER_AUTO(gParticleModuleMarkers[kExternalForcesModuleMarker], nullptr);
    const Matrix4x4f& m = readOnly.moveWithTransform ? state.worldToLocal : Matrix4x4f::identity;
    const AABB bounds(state.bounds);
    for (int k = 0; k < state.windCacheCount; ++k)
    {
        const ParticleSystemWindZoneEntry& zone = state.windCache[k];
        // The position is transformed as a point and the axis as a vector, so the matrix's
        // translation affects only the position.
        const Vector3f p = m.MultiplyPoint3(zone.position);
        const Vector3f w = m.MultiplyVector3(zone.direction);
        const float s = zone.strength * multiplier * dt;
        if (zone.mode == WindZone::kSpherical)
        {
            // A zone without a positive radius reaches no particle.
            if (zone.radius > 0.0F && IntersectAABBSphere(bounds, Sphere(p, zone.radius)))
                ApplyRadialForce(particles, fromIndex, toIndex, p, zone.radius, s);
        }
        else if (zone.mode == WindZone::kDirectional)
            ApplyDirectionalForce(particles, fromIndex, toIndex, w, s);
    }
}

// ---- Bindings -------------------------------------------------------------------

namespace
{
    // The row count passed to the constructor below must match this table; with one row, Get and
    // Set can ignore the index.
    const ParticlePropertyRow kExternalForcesRows[] = {
        {"ExternalForcesModule.multiplier", kParticlePropertyFloat},
    };
}

ExternalForcesModulePropertyBindings::ExternalForcesModulePropertyBindings() : ParticleModulePropertyBindings(kExternalForcesRows, 1) {}

float ExternalForcesModulePropertyBindings::Get(const ParticleSystem& system, int) const
{
    return const_cast<ParticleSystem&>(system).GetExternalForcesModule().multiplier;
}

void ExternalForcesModulePropertyBindings::Set(ParticleSystem& system, int, float value) const
{
    system.GetExternalForcesModule().multiplier = value;
}
