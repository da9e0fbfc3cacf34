/*
 * Sweeps particles against the trigger shapes and turns the answers into kills and event lists.
 * Update gathers the 3D and 2D colliders, builds one query per particle, lets the physics
 * interfaces mark the overlaps, then applies the four conditions. A bit per particle remembers
 * whether it was inside after the last step; entering and exiting compare the new answer with it,
 * so the bits may change only after those comparisons. A kill just sets the age to 100 percent,
 * which leaves the particle indices in the lists valid throughout.
 */
#include "Runtime/ParticleSystem/Modules/TriggerModule.h"
#include <algorithm>
#include <cfloat>
#include "Runtime/Dynamics/Collider.h"
#include "Runtime/Interfaces/IPhysics2D.h"
#include "Runtime/Interfaces/IRaycast.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemReadOnlyState.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemState.h"
#include "Runtime/ParticleSystem/ParticleSystemMarkers.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"

void TriggerModule::CheckConsistency()
{
    ParticleSettingClamp clamp("TriggerModule");
    radiusScale = clamp(radiusScale, 0.01F, FLT_MAX, 1.0F);
}

void TriggerModule::Update(const ParticleSystemReadOnlyState& readOnly, ParticleSystemState& state, ParticleSystemParticles& particles,
                           size_t fromIndex, float dt) const
{
    TriggerEvents& events = particles.triggerEvents;
    // Cleared before the early return, so a module that ignores everything leaves no old entries
    // in these two lists.
    events.lists[TriggerEvents::kInside].clear();
    events.lists[TriggerEvents::kOutside].clear();
    const size_t count = particles.array_size();
    if (fromIndex >= count || (inside == kIgnore && outside == kIgnore && enter == kIgnore && exit == kIgnore))
        return;
    PROFILER_AUTO(gParticleModuleMarkers[kTriggerModuleMarker], nullptr);
    // Has to come before usesTriggerEvents is read below, since it sets whether the bits are in
    // use.
    particles.SetUsesTriggerEvents(NeedsInsideBits());
    dynamic_bitset& bits = events.particleBits;
    const bool usesBits = particles.usesTriggerEvents;

    Object* components[kMaxShapes];
    Collider* colliders3D[kMaxShapes];
    int num3D = 0;
    for (int i = 0; i < kMaxShapes; ++i)
    {
        Korvi::Component* component = collisionShapes[i];
        components[i] = component;
        if (component != nullptr && component->GetGameObjectPtr() != nullptr)
            if (Collider* collider = component->GetGameObject().QueryComponent<Collider>())
                colliders3D[num3D++] = collider;
    }
    const Object* colliders2D[kMaxShapes];
    IPhysics2D* physics2D = GetIPhysics2D();
    // The 2D side is given all six slots, nulls included, and fills its own collider list. Without
    // 2D physics the count stays 0, which also guards the later call through the pointer.
    const int num2D = physics2D != nullptr ? physics2D->BatchOverlapInit(components, colliders2D, kMaxShapes) : 0;

    if (num3D == 0 && num2D == 0)
    {
        // Nothing to be inside of: whoever was inside has left.
        if (usesBits)
        {
            // Starts at 0 rather than fromIndex, because the bits of all particles are cleared
            // below. The bit set may be shorter than the particle array, so both sizes limit the
            // loop.
            for (size_t i = 0; i < count && i < bits.size(); ++i)
            {
                if (!bits.test_(i))
                    continue;
                if (exit == kCallback)
                    events.lists[TriggerEvents::kExit].push_back(uint32_t(i));
                else if (exit == kKill)
                    particles.agePercent[i] = 100.0F;
            }
            // Without this the same exits would be found again on the next step.
            for (size_t i = 0; i < bits.size(); ++i)
                bits.reset_(i);
        }
        // The outside condition is not applied here, so a module set to kill outside particles
        // kills none while it has no shapes.
        return;
    }

    dynamic_array<BatchedOverlap> overlaps(kMemTempAlloc);
    overlaps.resize_uninitialized(count - fromIndex);
    for (size_t i = fromIndex; i < count; ++i)
    {
        BatchedOverlap& o = overlaps[i - fromIndex];
        const Vector3f p = particles.position.xyz(i);
        const Vector3f v = particles.velocity.xyz(i) + particles.animatedVelocity.xyz(i);
        float s = particles.size[0][i];
        if (particles.uses3DSize)
            s = std::max(s, std::max(particles.size[1][i], particles.size[2][i]));
        o.index = uint32_t(i);
        // Steps back along the combined velocity: at 10 units per second and a step of 0.02, the
        // sweep starts 0.2 behind the particle.
        o.from = p - v * dt;
        o.to = p;
        // The size is a diameter, and with 3D sizes the largest axis counts: sizes 1, 2 and 1 with
        // a scale of 0.5 give a radius of 0.5.
        o.radius = s * 0.5F * radiusScale;
        // The array was resized without initialising, so the flag needs a defined value even if no
        // raycast interface takes the queries.
        o.overlapped = false;
        if (readOnly.moveWithTransform)
        {
            o.from = state.localToWorld.MultiplyPoint3(o.from);
            o.to = state.localToWorld.MultiplyPoint3(o.to);
        }
    }
    if (num3D > 0)
        if (IRaycast* raycast = GetRaycastInterface())
            raycast->BatchOverlap(overlaps, colliders3D, num3D);
    if (num2D > 0)
        physics2D->BatchOverlap(overlaps, colliders2D, num2D);

    // A particle without a bit counts as having been outside, so it can enter but not exit.
    auto wasInside = [&](uint32_t i) { return usesBits && i < bits.size() && bits.test_(i); };
    if (inside == kCallback)
        for (const BatchedOverlap& o : overlaps)
            if (o.overlapped)
                events.lists[TriggerEvents::kInside].push_back(o.index);
    if (outside == kCallback)
        for (const BatchedOverlap& o : overlaps)
            if (!o.overlapped)
                events.lists[TriggerEvents::kOutside].push_back(o.index);
    if (enter == kCallback)
        for (const BatchedOverlap& o : overlaps)
            if (o.overlapped && !wasInside(o.index))
                events.lists[TriggerEvents::kEnter].push_back(o.index);
    if (exit == kCallback)
        for (const BatchedOverlap& o : overlaps)
            if (!o.overlapped && wasInside(o.index))
                events.lists[TriggerEvents::kExit].push_back(o.index);
    if (exit == kKill)
        for (const BatchedOverlap& o : overlaps)
            if (!o.overlapped && wasInside(o.index))
                particles.agePercent[o.index] = 100.0F;
    // The new answers replace the old ones only now; any earlier, wasInside would repeat the
    // current result and no entry or exit would be found.
    if (usesBits)
        for (const BatchedOverlap& o : overlaps)
            if (o.index < bits.size())
            {
                if (o.overlapped)
                    bits.set_(o.index);
                else
                    bits.reset_(o.index);
            }
    // Entering with kill is handled like inside with kill and does not ask wasInside, which is why
    // NeedsInsideBits leaves it out.
    if (inside == kKill || enter == kKill)
        for (const BatchedOverlap& o : overlaps)
            if (o.overlapped)
                particles.agePercent[o.index] = 100.0F;
    if (outside == kKill)
        for (const BatchedOverlap& o : overlaps)
            if (!o.overlapped)
                particles.agePercent[o.index] = 100.0F;
}
