// Advancing a system by a given time at once (prewarm, catch-up after
// culling), procedural mode, bounds and the transform-derived state.
#include <algorithm>
#include <cmath>
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Graphics/Transform/TransformHierarchy.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemMarkers.h"
#include "Runtime/ParticleSystem/ParticleSystemRandom.h"
#include "Runtime/ParticleSystem/ParticleSystemRenderer.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // The share of a particle's start size that reaches past its centre.
    const float kParticleSizeMargin = 0.71F;

    // Without a time manager the step falls back to 0.02 s, so the prewarm arithmetic still has a
    // positive step to divide by.
    float FixedDeltaTime()
    {
        TimeManager* time = GetTimeManagerPtr();
        return time != nullptr ? time->GetFixedDeltaTime() : 0.02F;
    }

    // Returns 0 when there is no time manager. Cull and RendererBecameVisible only use differences
    // of this clock, so the absence then comes out as 0 s.
    double CurrentTime()
    {
        TimeManager* time = GetTimeManagerPtr();
        return time != nullptr ? time->GetCurTime() : 0.0;
    }

    // Null when the system has no game object or the object carries no renderer, so callers test
    // the result before reading its data.
    const ParticleSystemRenderer* FindRenderer(const ParticleSystem& system)
    {
        GameObject* go = system.GetGameObjectPtr();
        return go != nullptr ? go->QueryComponent<ParticleSystemRenderer>() : nullptr;
    }

    // The largest factor a size curve set can give (its three axes when the
    // particles have 3D sizes); sizes are drawn no smaller than 0, so a curve
    // below 0 gives 0 and never turns the margin inward.
    float LargestSizeFactor(const ParticleSizeCurves& curves, bool separateAxes, bool threeAxes)
    {
        float factor = curves.curve.FindMinMax().y;
        // The y and z curves count only when the module separates its axes and the particles carry
        // 3D sizes. In any other case the single curve alone sets the factor.
        if (separateAxes && threeAxes)
            factor = std::max(factor, std::max(curves.y.FindMinMax().y, curves.z.FindMinMax().y));
        return std::max(factor, 0.0F);
    }
}

// Decides from the settings alone whether a particle's state can be computed from its birth and
// age, without stepping through the frames between. CheckSupportsProcedural tests the renderer's
// mode and the invalidation flag separately, at the time of the call.
bool ParticleSystem::DetermineSupportsProcedural() const
{
    // An emission replay holds times and counts but no transform. Particles that stay in world
    // space would need the emitter's place at each past emission, which cannot be had from the
    // records.
    if (!m_ReadOnlyState->moveWithTransform)
        return false;
    if (m_EmissionModule.data.type != ParticleSystemEmissionData::kEmissionTypeTime)
        return false;
    if (m_ExternalForcesModule->GetEnabled() || m_ClampVelocityModule->GetEnabled() || m_RotationBySpeedModule->GetEnabled() ||
        m_CollisionModule->GetEnabled() || m_TriggerModule->GetEnabled() || m_SubModule->GetEnabled())
        return false;
    if (m_RotationModule->GetEnabled())
    {
        const ParticleRotationCurves& c = m_RotationModule->curves;
        if (!CurvesSupportProcedural(c.x) || !CurvesSupportProcedural(c.y) || !CurvesSupportProcedural(c.curve))
            return false;
    }
    if (m_VelocityModule->GetEnabled())
    {
        const VelocityModule& v = *m_VelocityModule;
        if (!CurvesSupportProcedural(v.x) || !CurvesSupportProcedural(v.y) || !CurvesSupportProcedural(v.z))
            return false;
    }
    if (m_ForceModule->GetEnabled())
    {
        const ForceModule& f = *m_ForceModule;
        // A force drawn anew each frame depends on the frames that were run, so it has no fixed
        // integral over a particle's age, whatever its curves are.
        if (f.randomizePerFrame || !CurvesSupportProcedural(f.x) || !CurvesSupportProcedural(f.y) || !CurvesSupportProcedural(f.z))
            return false;
    }
    return true;
}

bool ParticleSystem::CheckSupportsProcedural() const
{
    // Stretched billboards (the renderer's mode 1) need per-particle
    // velocities: never procedural.
    const ParticleSystemRenderer* renderer = FindRenderer(*this);
    if (renderer != nullptr && renderer->GetData().renderMode == kParticleRenderStretch3D)
        return false;
    return m_State->supportsProcedural && !m_State->invalidateProcedural;
}

// Makes no particles. It only appends a record of the emission, and UpdateProcedural later builds
// the particles from all records. The system reference gives access to the state that keeps those
// records.
void ParticleSystem::StartParticlesProcedural(ParticleSystem& system, ParticleSystemParticles&, float, float t1, float dt,
                                              uint32_t continuous, size_t amount, float)
{
    ParticleSystemState& state = *system.m_State;
    uint64_t sum = 0;
    for (const ParticleSystemEmitReplay& replay : state.emitReplay)
        sum += replay.particleCount;
    // The limit applies to everything recorded plus the new amount. With 90 recorded, 20 requested
    // and a limit of 100, limited is 100 and the new record gets 10.
    const size_t limited = system.LimitParticleCount(size_t(sum) + amount);
    // Besides skipping empty records, this keeps the unsigned subtraction limited - sum below from
    // wrapping to a huge count.
    if (limited <= sum)
        return;
    ParticleSystemEmitReplay replay = {t1, 0.0F, state.emissionState.toEmitAccumulator, state.emissionState.particleSpacing * dt,
                                       uint32_t(limited - sum), continuous};
    state.emitReplay.push_back(replay);
}

// Rebuilds the whole particle array from the emission records on each call instead of advancing
// the particles of the last one. Start values come first, then the closed motion under start speed
// and gravity, then the integrals of the curve modules. Anything written into the array between
// calls is lost.
void ParticleSystem::UpdateProcedural(ParticleSystem& system, const ParticleSystemReadOnlyState& readOnly, ParticleSystemState& state,
                                      ParticleSystemParticles& particles)
{
    // The array is left as it is here. The pass that drops the last record has already left it
    // empty.
    if (state.emitReplay.empty())
        return;
    const Matrix4x4f& emitterMatrix = readOnly.moveWithTransform ? Matrix4x4f::identity : state.localToWorld;
    const Vector3f gravity = system.m_InitialModule->GetGravity(readOnly, state);
    uint64_t total = 0;
    for (const ParticleSystemEmitReplay& replay : state.emitReplay)
        total += replay.particleCount;
    particles.array_resize(0);
    // The capacity is rounded up to a multiple of 64: a total of 100 reserves 128, while 64 stays
    // 64. Reserving for all records at once spares regrowth inside the loop.
    particles.array_reserve((size_t(total) + 63) & ~size_t(63));
    const MinMaxCurve& speed = system.m_InitialModule->startSpeed;
    // The header does not advance r, because dropping a record moves another one into slot r, and
    // that one must be visited too.
    for (size_t r = 0; r < state.emitReplay.size();)
    {
        const ParticleSystemEmitReplay replay = state.emitReplay[r];
        const size_t first = particles.array_size();
        // Only the replay's particles still alive are made, with their ages.
        system.m_InitialModule->GenerateProcedural(readOnly, state, particles, replay);
        // The shape has to run before the speed is applied: the loop below treats velocity as the
        // start direction and adds the travelled path to the position found here. Passing first
        // restricts it to this record's particles.
        if (system.m_ShapeModule.GetEnabled())
            system.m_ShapeModule.Start(readOnly, state, particles, emitterMatrix, first, true);
        // The speed curve is read at the moment of emission, not at the current time, so a
        // particle keeps one start speed for life.
        const float u = readOnly.NormalizedTime(replay.emissionTime);
        for (size_t i = first; i < particles.array_size(); ++i)
        {
            // The draw depends only on the particle's seed and a fixed offset, so each rebuild
            // gives the same particle the same speed. Changing the offset would change the motion
            // of existing effects.
            const float s = Evaluate(speed, u, GenerateRandom(particles.randomSeed[i] + kParticleRandomOffsetStartSpeed));
            const Vector3f v = particles.velocity.xyz(i) * s;
            // Turns the age from percent of lifetime into seconds. At 50 percent of a 2 s life the
            // inverse lifetime is 0.5, so t = 50 * 0.01 / 0.5 = 1 s.
            const float t = particles.agePercent[i] * 0.01F / particles.invStartLifetime[i];
            // Motion under constant acceleration: with v = 5 upwards, gravity -10 and t = 1 the
            // offset is 5 - 5 = 0, and the velocity below becomes -5. The offset must use v before
            // gravity is added to it.
            particles.position.add(i, v * t + gravity * (0.5F * t * t));
            particles.velocity.assign(i, v + gravity * t);
        }
        // A record none of whose particles survive is dropped.
        size_t live = particles.array_size();
        particles.array_resize(live);
        if (live == first)
        {
            // The last record fills the gap, so removal costs no shifting but the records do not
            // stay in emission order. When r is itself the last, it is copied onto itself and the
            // pop ends the loop.
            state.emitReplay[r] = state.emitReplay.back();
            state.emitReplay.pop_back();
            continue;
        }
        ++r;
    }
    // The curve modules add their integrals over each particle's age.
    if (system.m_VelocityModule->GetEnabled())
        system.m_VelocityModule->UpdateProcedural(readOnly, state, particles);
    if (system.m_ForceModule->GetEnabled())
        system.m_ForceModule->UpdateProcedural(readOnly, state, particles);
    if (system.m_RotationModule->GetEnabled() && particles.array_size() > 0)
        system.m_RotationModule->UpdateProcedural(state, particles, system.m_InitialModule->randomizeRotationDirection);
}

// Finds how far back a simulation must begin so that stepping forward yields the state at the
// given time. It sets the cycle time and emission accumulator in the state and returns the span to
// simulate in prewarmTime. False means there is nothing to simulate; Simulate then stops and
// clears the system.
bool ParticleSystem::ComputePrewarmStartParameters(float& prewarmTime, float time)
{
    const ParticleSystemReadOnlyState& readOnly = *m_ReadOnlyState;
    const float d = FixedDeltaTime();
    const float lifetime = m_InitialModule->startLifetime.FindMinMax().y;
    const float duration = readOnly.lengthInSec;
    // A one-shot system is over once its last particle has died: with a 5 s duration and 2 s
    // lifetime, a time of 8 is past 7 and nothing is left to show.
    if (!readOnly.looping && lifetime + duration < time)
        return false;
    // Particles born more than one lifetime ago are dead, so going back further changes nothing
    // visible. Sub-emitters can outlive their parents and lengthen the span.
    float span = lifetime;
    if (m_SubModule->GetEnabled())
        span = std::max(span, CalculateSubEmitterMaximumLifeTime(lifetime, 0));
    // The part of time beyond a whole number of fixed steps. Adding it to the span moves the start
    // back by the same amount: time 1.03 with a step of 0.02 gives a phase of 0.01.
    const float phase = d > 0.0F ? std::fmod(time, d) : 0.0F;
    float start = time - span - phase;
    prewarmTime = span + phase;
    // Without prewarm nothing exists before time 0, so the start may not be negative and the span
    // may not exceed the time itself.
    if (!readOnly.prewarm)
    {
        start = std::max(start, 0.0F);
        prewarmTime = std::min(prewarmTime, time);
    }
    float length, sign;
    if (start < 0.0F)
    {
        // The length is taken before start is moved forward by whole cycles into the positive
        // range. For time 0, lifetime 5 and duration 3, start is -5, length 5, and start becomes
        // -5 + 3 * 2 = 1; simulating 5 s from there ends at 6, a cycle boundary.
        length = -start;
        sign = -1.0F;
        if (duration > 0.0F)
            start += duration * std::ceil(-start / duration);
    }
    else
    {
        length = start;
        sign = 1.0F;
    }
    m_State->t = duration > 0.0F ? std::fmod(start, duration) : 0.0F;
    // Checks that adding one step really changes the float at both ends of the range, or the loop
    // below would never finish. Near 1000000 floats lie 0.0625 apart, so adding 0.02 changes
    // nothing. The negated form also refuses a zero step and NaN.
    if (!(start + d > start) || !((start + length) + d > start + length))
    {
        ErrorStringObject("Precision issue while prewarming particle system - 'Duration' or 'Start Lifetime' is likely a too large value.",
                          this);
        return false;
    }
    // A dry run on a local emission state: the emitted counts are ignored, and only the
    // accumulator left at the end is carried over to the real state.
    ParticleSystemEmissionState local;
    // One emission per fixed step over the span: a long lifetime (hours)
    // makes this long but bounded; only spans the float clock cannot step
    // through are refused above.
    for (float t = start; t + 0.0001F < start + length; t += d)
    {
        uint32_t continuous = 0;
        EmitFromModules(*this, readOnly, local, continuous, Vector3f::zero, std::fmod(t, duration), std::fmod(t + d, duration), d);
    }
    // After a negative start the complement is used: a remainder of 0.3 becomes 0.7001, against
    // 0.3001 for a start at or after 0.
    m_State->emissionState.toEmitAccumulator = (sign > 0.0F ? local.toEmitAccumulator : 1.0F - local.toEmitAccumulator) + 0.0001F;
    return true;
}

// A script's Simulate(1e9) steps through the whole time in catch-up steps
// of up to a second (bounded, but long); it returns once done.
void ParticleSystem::Simulate(float time, bool restart, bool fixedTimeStep)
{
    PROFILER_AUTO(gParticleSystemPrewarmMarker, this);
    // Without restart the system goes on from its present state by the given time and is left
    // paused. RendererBecameVisible relies on this path for its catch-up.
    if (!restart)
    {
        m_State->playing = true;
        Update(*this, time, fixedTimeStep, false, 0);
        Pause();
        return;
    }
    ResetSeeds();
    Stop();
    Clear(kClearUpdateBounds);
    Play(false);
    float prewarm = 0.0F;
    // A looping system with a nonzero time is first brought to its state at time 0 and then run
    // through the whole time in a second update. The other cases go straight to the requested
    // time.
    const bool fromStart = !m_ReadOnlyState->looping || time == 0.0F;
    if (fromStart)
    {
        prewarm = time;
        if (m_State->t == 0.0F)
        {
            float& delay = m_State->delayT;
            if (delay > 0.0F)
            {
                // The start delay uses up the time first. A delay of 3 with 5 s asked leaves 2 s
                // to simulate and no delay; with 1 s asked it leaves a delay of 2 and nothing to
                // simulate.
                delay -= prewarm;
                prewarm = std::max(-delay, 0.0F);
                delay = std::max(delay, 0.0F);
            }
        }
    }
    float span = 0.0F;
    if (ComputePrewarmStartParameters(span, prewarm))
    {
        Update(*this, span, fixedTimeStep, CheckSupportsProcedural(), 0);
        if (!fromStart)
            Update(*this, time, fixedTimeStep, false, 0);
        Pause();
    }
    else
    {
        Stop();
        Clear(kClearUpdateBounds);
    }
}

void ParticleSystem::AutoPrewarm()
{
    // Time 0 with restart fills a looping system with the particles of the cycles before its
    // start. Simulate leaves it paused, or stopped if the span is refused.
    if (m_ReadOnlyState->prewarm && m_ReadOnlyState->looping)
        Simulate(0.0F, true, true);
}

// Computes the box in the space the particles are simulated in; CalculateWorldBounds turns it into
// world space. Procedural systems get a box for the whole lifetime from their settings, others one
// around their present particles. Both are then widened by the largest drawn size.
void ParticleSystem::UpdateBounds(const ParticleSystem& system, ParticleSystemParticles& particles, ParticleSystemState& state)
{
    MinMaxAABB& bounds = state.bounds;
    bounds.Init();
    const InitialModule& initial = *system.m_InitialModule;
    const ParticleSystemRenderer* renderer = FindRenderer(system);
    if (system.CheckSupportsProcedural())
    {
        // Uses the longest lifetime and both ends of the speed range along z. A lifetime of 2 and
        // speeds from 0 to 5 give z from 0 to 10, and the origin is included because particles are
        // born there.
        const float lifetime = initial.startLifetime.FindMinMax().y;
        const Vector2f speed = initial.startSpeed.FindMinMax();
        bounds.Encapsulate(Vector3f::zero);
        bounds.Encapsulate(Vector3f::zAxis * (lifetime * speed.x));
        bounds.Encapsulate(Vector3f::zAxis * (lifetime * speed.y));
        // The shape places particles off the axis and turns them away from it.
        if (system.m_ShapeModule.GetEnabled())
            system.m_ShapeModule.CalculateProceduralBounds(bounds, state.shapeScale, Vector2f(lifetime * speed.x, lifetime * speed.y));
        const Vector3f displacement = initial.GetGravity(*system.m_ReadOnlyState, state) * (0.5F * lifetime * lifetime);
        for (int a = 0; a < 3; ++a)
        {
            // Only the side gravity pulls towards is extended. The opposite side has to stay,
            // since young particles have hardly fallen yet.
            if (displacement[a] > 0.0F)
                bounds.m_Max[a] += displacement[a];
            else
                bounds.m_Min[a] += displacement[a];
        }
        // The velocity and force curves widen the box by the least and most
        // they can move a particle; curves given in world space move it by
        // the world-to-local turn of their displacement.
        MinMaxAABB moved;
        if (system.m_VelocityModule->GetEnabled())
        {
            system.m_VelocityModule->CalculateProceduralBounds(moved, state.worldToLocal, lifetime);
            // Adding the extremes covers each combination of start motion and curve motion: 0 to
            // 10 widened by -1 to 3 becomes -1 to 13.
            bounds.m_Min += moved.m_Min;
            bounds.m_Max += moved.m_Max;
        }
        if (system.m_ForceModule->GetEnabled())
        {
            system.m_ForceModule->CalculateProceduralBounds(moved, state.worldToLocal, lifetime);
            bounds.m_Min += moved.m_Min;
            bounds.m_Max += moved.m_Max;
        }
    }
    else if (particles.array_size() > 0)
    {
        const size_t count = particles.array_size();
        for (size_t i = 0; i < count; ++i)
            bounds.Encapsulate(particles.position.xyz(i));
        // A stretched particle reaches back from its position along its velocity.
        if (renderer != nullptr && renderer->GetData().renderMode == kParticleRenderStretch3D)
        {
            const ParticleSystemRendererData& data = renderer->GetData();
            for (size_t i = 0; i < count; ++i)
            {
                const Vector3f v = particles.velocity.xyz(i) + particles.animatedVelocity.xyz(i);
                const float speedSquared = SqrMagnitude(v);
                // The tail's length is speed * velocityScale + lengthScale * size. Speed 4, size
                // 0.5, lengthScale 2 and velocityScale 0.1 give perSpeed 0.25 and a tail of 4 *
                // 0.35 = 1.4. The threshold avoids dividing by a speed near zero.
                const float perSpeed = speedSquared > 0.00001F ? data.lengthScale * particles.size[0][i] / std::sqrt(speedSquared) : 0.0F;
                bounds.Encapsulate(particles.position.xyz(i) - v * (data.velocityScale + perSpeed));
            }
        }
    }
    else
        bounds.Encapsulate(Vector3f::zero);
    const bool threeAxes = particles.uses3DSize;
    float size = initial.startSize.FindMinMax().y;
    if (initial.size3D)
        size = std::max(size, std::max(initial.startSizeY.FindMinMax().y, initial.startSizeZ.FindMinMax().y));
    // The size modules scale the drawn particles beyond their start size.
    if (system.m_SizeModule->GetEnabled())
        size *= LargestSizeFactor(system.m_SizeModule->curves, system.m_SizeModule->separateAxes, threeAxes);
    if (system.m_SizeBySpeedModule->GetEnabled())
        size *= LargestSizeFactor(system.m_SizeBySpeedModule->curves, system.m_SizeBySpeedModule->separateAxes, threeAxes);
    float margin = std::max(size * kParticleSizeMargin, state.maxSize);
    if (renderer != nullptr)
    {
        const ParticleSystemRendererData& data = renderer->GetData();
        // A mesh particle is its mesh scaled by its size: it reaches the
        // mesh's size factor times the size (not the quad's half diagonal).
        if (data.renderMode == kParticleRenderMesh && data.meshSizeFactor != 0.0F)
            margin = std::max(size, state.maxSize) * data.meshSizeFactor;
        // The pivot moves each particle's quad or mesh by the pivot times its size.
        const Vector3f pivot(std::fabs(data.pivot.x), std::fabs(data.pivot.y), std::fabs(data.pivot.z));
        // The absolute value covers pivots in either direction, and the largest axis is used for
        // all sides. A pivot of -0.5 on one axis with size 2 adds 1.
        margin += std::max(pivot.x, std::max(pivot.y, pivot.z)) * std::max(size, state.maxSize);
    }
    bounds.Expand(margin);
}

AABB ParticleSystem::CalculateWorldBounds() const
{
    AABB local(m_State->bounds);
    // Particles that do not move with the transform are simulated in world space, so their box
    // must not be transformed again.
    if (!m_ReadOnlyState->moveWithTransform)
        return local;
    AABB world;
    TransformAABB(local, m_State->localToWorld, world);
    return world;
}

void ParticleSystem::UpdateLocalToWorldMatrixAndScales(const ParticleSystem& system, Matrix4x4f& localToWorld, Vector3f& emitterScale,
                                                       Vector3f& particleScale)
{
    const Transform* transform = system.GetTransformPtr();
    // A mesh renderer's mesh lies where its own object is: particles it emits
    // start there and, simulated locally, move with that object.
    const ShapeModule& shape = system.m_ShapeModule;
    // Each link of this chain may be missing; the system's own transform then stays in use.
    if (shape.GetEnabled() && shape.type == ShapeModule::kMeshRenderer)
        if (MeshRenderer* renderer = shape.m_MeshRenderer)
            if (GameObject* go = renderer->GetGameObjectPtr())
                if (const Transform* own = go->QueryComponent<Transform>())
                    transform = own;
    if (transform == nullptr)
    {
        localToWorld.SetIdentity();
        emitterScale = particleScale = Vector3f::one;
        return;
    }
    switch (system.m_ReadOnlyState->scalingMode)
    {
        case kParticleScalingHierarchy:
        {
            emitterScale = Vector3f::one;
            localToWorld = transform->GetLocalToWorldMatrix();
            // The lengths of the matrix's three axis columns are the scales of the whole
            // hierarchy. Being lengths, they are never negative, even for a mirrored transform.
            // The emitter scale stays one because the matrix already contains the scale.
            particleScale = Vector3f(Magnitude(Vector3f(localToWorld[0], localToWorld[1], localToWorld[2])),
                                     Magnitude(Vector3f(localToWorld[4], localToWorld[5], localToWorld[6])),
                                     Magnitude(Vector3f(localToWorld[8], localToWorld[9], localToWorld[10])));
            break;
        }
        case kParticleScalingLocal:
            // Only the object's own scale counts here. The parents' scale is left out of the
            // matrix, and the local one is multiplied back in.
            particleScale = transform->GetLocalScale();
            emitterScale = Vector3f::one;
            localToWorld = transform->GetLocalToWorldMatrixNoScale();
            localToWorld.Scale(particleScale);
            break;
        // The remaining mode scales the emitter but not the particles: the matrix carries no
        // scale, and the world scale is handed over separately.
        default:
            particleScale = Vector3f::one;
            localToWorld = transform->GetLocalToWorldMatrixNoScale();
            emitterScale = transform->GetWorldScaleLossy();
            break;
    }
}

void ParticleSystem::TransformChanged(int changeMask)
{
    SyncJobs(false);
    // Reacts only to the object that was itself given a new parent, not to those moved along below
    // it. The root is looked up after the change, and its play-on-awake setting is spread to its
    // children.
    if ((changeMask & kParentChanged) != 0 && (changeMask & kChangedThroughParent) == 0)
    {
        ParticleSystem* root = GetRootSystem();
        SetPlayOnAwakeDirectChildren(*root, root->m_ReadOnlyState->playOnAwake);
    }
    // The renderer's bounds follow the transform here once it is built.
}

void ParticleSystem::Cull()
{
    if (!IsWorldPlaying())
        return;
    // The flag and time recorded here let RendererBecameVisible work out how long the system was
    // away. Once removed from the manager, the system gets its missed time from there.
    m_State->culled = true;
    m_State->cullTime = CurrentTime();
    RemoveFromManager();
}

void ParticleSystem::RendererBecameInvisible()
{
    // Testing the flag first keeps the original cull time if the system is already culled.
    if (!m_State->culled && CheckSupportsProcedural())
        Cull();
}

void ParticleSystem::RendererBecameVisible()
{
    ParticleSystemState& state = *m_State;
    if (!state.culled)
        return;
    // Cleared before the early returns, so a system that is not playing also leaves the culled
    // state, just without a catch-up.
    state.culled = false;
    if (!state.playing || !IsWorldPlaying())
        return;
    const double now = CurrentTime();
    const float absent = float(now - state.cullTime);
    const float lifetime = m_InitialModule->startLifetime.GetScalar();
    // A one-shot system that ran out while unseen is ended instead of simulated: at 1 s, away for
    // 8 s, with length 5 and lifetime 2, 9 exceeds 7.
    if (!m_ReadOnlyState->looping && state.t + absent > m_ReadOnlyState->lengthInSec + lifetime)
    {
        Stop();
        Clear(kClearUpdateBounds);
        return;
    }
    if (state.stopEmitting && now - state.stopTime > double(lifetime))
    {
        Stop();
        Clear(kClearUpdateBounds);
        return;
    }
    // The catch-up pauses and plays the system: a system that was stopping
    // (stopped with particles alive) stays stopping, or it would end paused
    // instead of stopped, alive for scripts, and a later Play would go on
    // with the old cycle instead of starting anew.
    const bool stopped = state.stopped;
    const bool stopEmitting = state.stopEmitting;
    const double stopTime = state.stopTime;
    float catchUp;
    // The stop came while the system was culled, so the absence is split at that moment. Culled at
    // 10, stopped at 13 and seen again at 14, a 5 s loop simulates 3 s with emission and then 1 s
    // without.
    if (stopTime > state.cullTime)
    {
        state.stopEmitting = false;
        const float first = CalculateRequiredCatchupTime(float(stopTime - state.cullTime));
        Simulate(first, false, true);
        state.stopEmitting = true;
        catchUp = CalculateRequiredCatchupTime(absent - first);
    }
    else
        catchUp = CalculateRequiredCatchupTime(absent);
    Simulate(catchUp, false, true);
    Play(true);
    state.stopped = stopped;
    state.stopEmitting = stopEmitting;
    state.stopTime = stopTime;
}

// A loop repeats, so whole cycles are left out: 17 s of a 5 s loop need only 2 s. A one-shot
// system needs the full time, and the length test keeps fmod from dividing by zero.
float ParticleSystem::CalculateRequiredCatchupTime(float seconds) const
{
    if (m_ReadOnlyState->looping && m_ReadOnlyState->lengthInSec > 0.0F)
        return std::fmod(seconds, m_ReadOnlyState->lengthInSec);
    return seconds;
}
