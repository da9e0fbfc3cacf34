// The three update phases of all particle systems and the one-system update.
#include <algorithm>
#include <cmath>
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Graphics/Transform/TransformHierarchy.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/Modules/ParticleModuleLanes.h"
#include "Runtime/ParticleSystem/ParticleSystemGeometryJob.h"
#include "Runtime/ParticleSystem/ParticleSystemRenderer.h"
#include "Runtime/ParticleSystem/ParticleSystemManager.h"
#include "Runtime/ParticleSystem/ParticleSystemMarkers.h"
#include "Runtime/ParticleSystem/ParticleSystemRandom.h"
#include "Runtime/ParticleSystem/ParticleSystemTempArray.h"

namespace
{
    // Lists of more jobs keep the active-list order: sorting them costs more
    // than starting the largest first gains.
    const int kMaxSortedJobs = 64;
    // Longest step SubStep gives a variable-step update, in seconds; the coarse catch-up steps of
    // Update1Incremental may exceed it.
    const float kMaxSubStep = 0.03F;
    // Steps below this simulate nothing. Update1 and the step loop test it as !(step >= kMinStep),
    // a form that also catches NaN.
    const float kMinStep = 0.00001F;
    // Frames a quality 2 system waits between two ray frames, so it casts on every fifth frame.
    const int kHighQualityRaycastInterval = 4;

    // When set, replaces the TimeManager's delta in UpdateFrameDelta; null selects the TimeManager
    // again.
    float (*s_FrameDeltaSource)() = nullptr;

    // The delta all systems share this frame. Without a source or a TimeManager it is 0, which
    // makes BeginUpdateAll return before it prepares or schedules anything.
    float UpdateFrameDelta()
    {
        if (s_FrameDeltaSource != nullptr)
            return s_FrameDeltaSource();
        TimeManager* time = GetTimeManagerPtr();
        return time != nullptr ? time->GetDeltaTime() : 0.0F;
    }

    // The coarse step of a long catch-up, at most a cycle. A looping step of
    // a whole cycle would end at the cycle time it began at, which the
    // emission reads as an empty step (no rate, no bursts): such a cycle is
    // stepped in halves, so each step shows where it wrapped.
    float CatchUpStep(float step, float coarse, const ParticleSystemReadOnlyState& readOnly)
    {
        // With a step of 0.03 and a coarse step of 1, a 2 second cycle is stepped by 1, a looping
        // 1 second cycle by 0.5, and a 1 second cycle that does not loop by 1.
        step = std::max(step, coarse);
        if (step < readOnly.lengthInSec)
            return step;
        return readOnly.looping ? readOnly.lengthInSec * 0.5F : readOnly.lengthInSec;
    }

    // Takes the delay out of the time and leaves in time what remains to simulate. A delay of 0.5
    // against 0.8 seconds leaves no delay and 0.3 seconds; against 0.3 seconds it leaves 0.2 of
    // delay and no time.
    void ConsumeStartDelay(float& delay, float& time)
    {
        if (delay > 0.0F)
        {
            delay -= time;
            // Delay is negative here when the time outlasted it, and the overshoot is the time
            // left. The clamp of delay has to come after this line, or the overshoot would be
            // lost.
            time = std::max(-delay, 0.0F);
            delay = std::max(delay, 0.0F);
        }
    }
}

void SetParticleFrameDeltaSourceForTests(float (*source)()) { s_FrameDeltaSource = source; }

// Step length for an update of dt seconds. A fixed step ignores dt while a TimeManager exists, so
// the caller's accumulated time decides how many steps run.
float ParticleSystem::SubStep(bool fixedTimeStep, float dt)
{
    if (fixedTimeStep)
    {
        TimeManager* time = GetTimeManagerPtr();
        return time != nullptr ? time->GetFixedDeltaTime() : dt;
    }
    if (dt <= kMaxSubStep)
        return dt;
    // Rounding the step count up splits dt evenly with no step above the limit: 0.1 / 0.03 is
    // 3.33, so four steps of 0.025.
    return dt / std::ceil(dt / kMaxSubStep);
}

// Orders jobs by descending particle count, so that the largest start first. The counts must not
// change while the sort runs, which holds because it comes before the jobs are scheduled.
bool ParticleSystem::CompareJobs(const Job& lhs, const Job& rhs)
{
    return static_cast<const ParticleSystem*>(rhs.userData)->GetParticleCount() <
           static_cast<const ParticleSystem*>(lhs.userData)->GetParticleCount();
}

// True on the frames when a world-collision system casts rays. AssignRayBudgets must ask before it
// moves the frame counter on, since the counter has to be 0 here.
bool ParticleSystem::SystemWannaRayCast(const ParticleSystem& system)
{
    return system.m_CollisionModule->GetEnabled() && system.m_CollisionModule->type == CollisionModule::kWorldCollision &&
           system.m_FramesUntilRaycast == 0 && system.IsActive();
}

// Sets m_RayBudget for each active system, which UpdateFunction later hands to Update1. Systems of
// quality 0 may cast one ray per particle; those above 0 divide the budget of the quality settings
// between them. Particle counts are those from before this frame's jobs.
void ParticleSystem::AssignRayBudgets()
{
    dynamic_array<ParticleSystem*>& active = gParticleSystemManager->activeEmitters;
    const size_t n = active.size();
    ParticleTempArray<ParticleSystem*> budgetList(n);
    size_t listCount = 0;
    for (size_t i = 0; i < n; ++i)
    {
        ParticleSystem& system = *active[i];
        const int quality = system.m_CollisionModule->quality;
        // A changed quality restarts the wait. Switching to quality 2 sets the counter to 4, so
        // the first rays come on the fifth frame; other qualities have interval 0 and cast each
        // frame.
        if (quality != system.m_CachedCollisionQuality)
        {
            system.m_RaycastInterval = quality == 2 ? kHighQualityRaycastInterval : 0;
            system.m_CachedCollisionQuality = quality;
            system.m_FramesUntilRaycast = system.m_RaycastInterval;
        }
        // Cleared first, so a system that casts no rays this frame does not keep the budget of an
        // earlier one.
        system.m_RayBudget = 0;
        if (SystemWannaRayCast(system))
        {
            if (quality > 0)
                budgetList[listCount++] = &system;
            else
                system.m_RayBudget = int(std::min<size_t>(system.GetParticleCount(), INT32_MAX));
        }
        // Runs for each system, whether or not it wanted rays, so the interval goes on counting
        // while collision is off.
        if (system.m_FramesUntilRaycast == 0)
            system.m_FramesUntilRaycast = system.m_RaycastInterval;
        else
            --system.m_FramesUntilRaycast;
    }
    if (listCount == 0)
        return;
    QualitySettings* quality = GetQualitySettingsPtr();
    int64_t total = quality != nullptr ? quality->GetCurrent().particleRaycastBudget : 0;
    // First pass: each listed system gets an equal share, cut to its particle count. With a budget
    // of 100 and systems of 10 and 200 particles the share is 50; they get 10 and 50, and 40 rays
    // are left over.
    const int64_t share = std::max<int64_t>(total / int64_t(listCount), 0);
    for (size_t i = 0; i < listCount; ++i)
    {
        ParticleSystem& system = *budgetList[i];
        system.m_RayBudget = int(std::min<int64_t>(int64_t(system.GetParticleCount()), share));
        total = std::max<int64_t>(total - system.m_RayBudget, 0);
    }
    // Second pass: the rest goes out in list order to systems with more particles than rays. In
    // the example the first system needs none and the second takes all 40, ending at 90.
    for (size_t i = 0; i < listCount; ++i)
    {
        ParticleSystem& system = *budgetList[i];
        const int64_t extra = std::min<int64_t>(int64_t(system.GetParticleCount()) - system.m_RayBudget, total);
        system.m_RayBudget += int(extra);
        total -= extra;
    }
}

// Prepares each active system with Update0 on the calling thread, then starts one Update1 job per
// system. SyncJobs later waits for the jobs and finishes with Update2.
void ParticleSystem::BeginUpdateAll()
{
    ParticleSystemManager* manager = gParticleSystemManager;
    const float dt = UpdateFrameDelta();
    if (manager == nullptr || dt == 0.0F)
        return;
    PROFILER_AUTO(gParticleSystemUpdateMarker, nullptr);
    // Geometry jobs of the last frame read the particle storage the update is about to change, so
    // they have to be done first.
    SyncRenderJobs();
    dynamic_array<ParticleSystem*>& active = manager->activeEmitters;
    for (size_t i = 0; i < active.size();)
    {
        ParticleSystem& system = *active[i];
        // The index stays put after a removal, because another system may now occupy it.
        if (!system.IsActive())
        {
            // The last system moves into this index and is prepared next.
            system.RemoveFromManager();
            continue;
        }
        Update0(system, *system.m_ReadOnlyState, *system.m_State, dt, false);
        ++i;
    }
    // Tells SyncJobs that there is a finish phase to run. Update0 may already have allocated
    // caches and a command buffer that Update2 releases.
    manager->updateJobsPending = true;
    AssignRayBudgets();
    const size_t n = active.size();
    ParticleTempArray<Job> collisionJobs(n);
    ParticleTempArray<Job> otherJobs(n);
    int collisionCount = 0, otherCount = 0;
    for (size_t i = 0; i < n; ++i)
    {
        ParticleSystem& system = *active[i];
        // The job function receives one pointer, so the delta travels to it in the system, as the
        // ray budget does.
        system.m_DeltaTime = dt;
        const Job job = {&ParticleSystem::UpdateFunction, &system};
        if (system.m_CollisionModule->GetEnabled() || system.m_TriggerModule->GetEnabled())
            collisionJobs[size_t(collisionCount++)] = job;
        else
            otherJobs[size_t(otherCount++)] = job;
    }
    if (collisionCount <= kMaxSortedJobs)
        std::sort(collisionJobs.data(), collisionJobs.data() + collisionCount, &ParticleSystem::CompareJobs);
    if (otherCount <= kMaxSortedJobs)
        std::sort(otherJobs.data(), otherJobs.data() + otherCount, &ParticleSystem::CompareJobs);
    ScheduleDifferentJobsConcurrent(manager->worldCollisionJobsFence, collisionJobs.data(), collisionCount, kHighJobPriority);
    ScheduleDifferentJobsConcurrent(manager->jobsFence, otherJobs.data(), otherCount, kNormalJobPriority);
    // Waits for the collision and trigger jobs alone. The others may still run after this function
    // returns, so their particles must not be touched until SyncJobs has waited on jobsFence.
    SyncFence(manager->worldCollisionJobsFence);
}

void ParticleSystem::UpdateFunction(void* userData)
{
    ParticleSystem& system = *static_cast<ParticleSystem*>(userData);
    Update1(system, *system.m_Particles, system.m_DeltaTime, false, false, system.m_RayBudget);
}

// The part of an update that runs before the job: matrices, sub-emitter commands, mesh data and
// module caches are made ready here for Update1. What it allocates or acquires is released by
// Update2, so the two have to stay paired.
void ParticleSystem::Update0(ParticleSystem& system, const ParticleSystemReadOnlyState& readOnly, ParticleSystemState& state, float dt,
                             bool fixedTimeStep)
{
    // Must come before the matrix is refreshed: it keeps the position of the last update, and
    // Update1 derives the emitter velocity from the difference to the new one.
    state.emitterPosition = MatrixTranslation(state.localToWorld);
    UpdateLocalToWorldMatrixAndScales(system, state.localToWorld, state.shapeScale, state.matrixScale);
    Matrix4x4f::Invert_General3D(state.localToWorld, state.worldToLocal);
    int subEmitterTotal = 0;
    if (system.m_SubModule->GetEnabled())
    {
        subEmitterTotal = SetupSubEmitters(system, state);
        if (state.numBirthSubEmitters > 0)
            system.m_Particles->SetUsesEmitAccumulator(state.numBirthSubEmitters);
    }
    // The command buffer is sized once, up front, for the commands this whole update may produce;
    // with no sub-emitters the capacity is 0 and nothing is allocated.
    const int capacity = subEmitterTotal != 0 ? CalculateMaximumSubEmitterEmitCount(system, state, dt, fixedTimeStep, subEmitterTotal) : 0;
    if (capacity > 0)
    {
        state.commands = static_cast<SubEmitterEmitCommand*>(
            KORVI_MALLOC_ALIGNED(kMemTempAlloc, size_t(capacity) * sizeof(SubEmitterEmitCommand), 16));
        state.commandCapacity = capacity;
    }
    // Reset even when no buffer was allocated, since Update2 plays commands back whenever the
    // count is above 0.
    state.commandCount = 0;
    if (system.m_ShapeModule.GetEnabled())
        system.m_ShapeModule.AcquireMeshData(state.worldToLocal);
    if (system.m_CollisionModule->GetEnabled())
        system.m_CollisionModule->Allocate(readOnly, state);
    if (system.m_ExternalForcesModule->GetEnabled())
    {
        system.m_ExternalForcesModule->Allocate(readOnly, state);
        system.m_ExternalForcesModule->Cache(readOnly, state);
    }
}

// Simulates one system for dt seconds. It runs on a job thread through UpdateFunction, or directly
// on the caller's thread through Update. Time is added to accumulatedDt and used up in steps; what
// is smaller than a step waits for the next update.
void ParticleSystem::Update1(ParticleSystem& system, ParticleSystemParticles& particles, float dt, bool fixedTimeStep, bool procedural,
                             int rayBudget)
{
    PROFILER_AUTO(gParticleSystemUpdateJobMarker, &system);
    const ParticleSystemReadOnlyState& readOnly = *system.m_ReadOnlyState;
    ParticleSystemState& state = *system.m_State;
    state.rayBudget = rayBudget;
    // The first update takes the current position as the previous one, so a system that appears
    // far from the origin starts with no velocity instead of a huge jump.
    if (state.needsInitialUpdate)
    {
        state.emitterPosition = MatrixTranslation(state.localToWorld);
        if (state.cullTime == 0.0)
            state.delayT = Evaluate(readOnly.startDelay, 0.0F, GenerateRandom(readOnly.randomSeed));
        state.needsInitialUpdate = false;
    }
    // Uses the real delta, before speed scales it: a move of 0.2 units in 0.02 seconds is 10 units
    // per second at any playback speed. Tiny deltas are left out, as dividing by them would blow
    // the velocity up; the last value then stays.
    if (state.playing && dt > 0.0001F)
        state.emitterVelocity = readOnly.moveWithTransform ? Vector3f::zero : (MatrixTranslation(state.localToWorld) - state.emitterPosition) / dt;
    // Events of the previous update are dropped here and not after sending, so they stay readable
    // until the next simulation.
    particles.collisionEvents.Clear();
    system.AllocateParticleArrays();
    if (system.m_CollisionModule->GetEnabled())
        system.m_CollisionModule->Cache(readOnly, state);
    // A negative speed counts as 0; time does not run backwards.
    dt *= std::max(readOnly.speed, 0.0F);
    const float step = SubStep(fixedTimeStep, dt);
    // A speed or delta that makes the step infinite or NaN (stored data is
    // outside data) simulates nothing, as a zero speed does.
    if (!(step >= kMinStep) || !std::isfinite(dt))
        return;
    // A system that is not playing keeps its particles and its pending time as they are; its
    // bounds are still brought up to date.
    if (!state.playing)
    {
        UpdateBounds(system, particles, state);
        return;
    }
    state.accumulatedDt += dt;
    // Distance emitters emit once per update over the whole delta, and the step loop skips them.
    // This has to come before the loop, which moves state.t on.
    if (system.GetIsDistanceEmitter() && !state.stopEmitting)
    {
        const float t0 = state.t;
        // End of the emission interval without changing state.t. In a looping 5 second cycle at
        // 4.9 with 0.3 pending it wraps to 0.2; without looping it stops at 5.
        const float t1 = readOnly.looping ? std::fmod(t0 + state.accumulatedDt, readOnly.lengthInSec)
                                          : std::min(readOnly.lengthInSec, t0 + state.accumulatedDt);
        uint32_t numContinuous = 0;
        const uint32_t count = EmitFromModules(system, readOnly, state.emissionState, numContinuous, state.emitterVelocity, t0, t1, dt);
        StartParticles(system, particles, t0, t1, dt, numContinuous, count, 0.0F);
    }
    Update1Incremental(system, readOnly, state, particles, step, procedural);
    if (procedural)
        UpdateProcedural(system, readOnly, state, particles);
    UpdateBounds(system, particles, state);
}

// Uses up accumulatedDt in steps. Each step advances the clock, updates the existing particles,
// then emits new ones. In procedural mode no particle is moved here: the emission records age, and
// Update1 calls UpdateProcedural after the loop.
void ParticleSystem::Update1Incremental(ParticleSystem& system, const ParticleSystemReadOnlyState& readOnly, ParticleSystemState& state,
                                        ParticleSystemParticles& particles, float stepDt, bool procedural)
{
    // The start delay applies at the very start of the clock. While it lasts it takes all pending
    // time, so the loop below does not run.
    if (state.t == 0.0F)
        ConsumeStartDelay(state.delayT, state.accumulatedDt);
    const float t0Start = state.t;
    float step = stepDt;
    // Long catch-ups (huge prewarms, Simulate(1e9)) take many coarse steps:
    // bounded by accumulated ÷ step, but long.
    while (state.accumulatedDt >= step)
    {
        // Above 10 pending seconds a step is at least 1 second, above 5 at least 0.2, each limited
        // by the cycle length. The last 5 seconds run at the normal step, so the state the
        // catch-up ends in comes from fine steps.
        if (state.accumulatedDt > 10.0F)
            step = CatchUpStep(step, 1.0F, readOnly);
        else if (state.accumulatedDt > 5.0F)
            step = CatchUpStep(step, 0.2F, readOnly);
        else
            step = stepDt;
        // A step too small to change the pending time (a huge catch-up over
        // a tiny duration) would never end the loop.
        if (!(step >= kMinStep) || state.accumulatedDt - step == state.accumulatedDt)
        {
            // Near 1e9 pending seconds neighbouring floats lie 64 apart, so subtracting 1 gives
            // the same number again. The remaining time is dropped to leave the loop.
            state.accumulatedDt = 0.0F;
            break;
        }
        // Emission needs both ends of the step, so the cycle time is read before and after Tick.
        // In a looping system t1 below t0 means that the cycle wrapped.
        const float t0 = state.t;
        state.Tick(readOnly, step);
        const float t1 = state.t;
        // Steps still to come after this one, with fractions: 0.1 seconds pending at a step of
        // 0.025 gives 3.
        const float pending = std::max(state.accumulatedDt / step - 1.0F, 0.0F);
        // Existing particles are updated before the emission below, so this pass does not move
        // particles born in the same step.
        if (!procedural)
            UpdateModulesIncremental(system, readOnly, state, particles, 0, step, nullptr);
        else
            for (ParticleSystemEmitReplay& replay : state.emitReplay)
                replay.age += step;
        if (!system.GetIsDistanceEmitter() && !state.stopEmitting)
        {
            float emitDt = step;
            if (t0Start == 0.0F)
                ConsumeStartDelay(state.delayT, emitDt);
            if (emitDt > 0.0F)
            {
                uint32_t numContinuous = 0;
                const uint32_t count =
                    EmitFromModules(system, readOnly, state.emissionState, numContinuous, state.emitterVelocity, t0, t1, emitDt);
                if (procedural)
                    StartParticlesProcedural(system, particles, t0, t1, emitDt, numContinuous, count, pending);
                else
                    StartParticles(system, particles, t0, t1, emitDt, numContinuous, count, pending);
            }
        }
        // The step that reaches the end of a cycle that does not loop still
        // emits over the time before the end (its rate and any burst inside
        // it); the system stops after that.
        if (!readOnly.looping && t1 >= readOnly.lengthInSec)
            system.Stop();
        state.accumulatedDt -= step;
        // Refreshes the bounds between steps when external forces are on and another step follows.
        // After the last step Update1 does it.
        if (!procedural && state.accumulatedDt >= step && system.m_ExternalForcesModule->GetEnabled())
            UpdateBounds(system, particles, state);
    }
}

void ParticleSystem::UpdateModulesPreSimulationIncremental(ParticleSystem& system, const ParticleSystemReadOnlyState& readOnly,
                                                           const ParticleSystemState& state, ParticleSystemParticles& particles,
                                                           size_t from, size_t to, float dt)
{
    if (from == particles.array_size())
        return;
    // Worked out once for the range and passed to the initial module, which runs before both
    // rotation modules.
    const bool rotationEnabled = system.m_RotationModule->GetEnabled() || system.m_RotationBySpeedModule->GetEnabled();
    const float randomizeRotationDirection = system.m_InitialModule->randomizeRotationDirection;
    // Every module of the stage on one block before the next: each works on
    // each particle alone (the per-frame force draws keep their order), so
    // the results are those of whole-range passes, with the block's
    // channels still in the cache for the next module.
    ParticleLanes::ForEachModuleBlock(from, to, [&](size_t b0, size_t b1) {
        system.m_InitialModule->Update(readOnly, state, particles, b0, b1, dt, rotationEnabled);
        if (system.m_RotationModule->GetEnabled())
            system.m_RotationModule->Update(readOnly, state, particles, randomizeRotationDirection, b0, b1);
        if (system.m_VelocityModule->GetEnabled())
            system.m_VelocityModule->Update(readOnly, state, particles, b0, b1);
        if (system.m_InheritVelocityModule->GetEnabled())
            system.m_InheritVelocityModule->Update(readOnly, state, particles, b0, b1);
        if (system.m_ForceModule->GetEnabled())
            system.m_ForceModule->Update(readOnly, state, particles, b0, b1, dt);
        if (system.m_ExternalForcesModule->GetEnabled())
            system.m_ExternalForcesModule->Update(readOnly, state, particles, b0, b1, dt);
        // Placed after the velocity and force modules, so it works on the velocities they leave
        // for this step. Rotation by speed follows it and therefore sees the clamped result;
        // changing the order changes the simulation.
        if (system.m_ClampVelocityModule->GetEnabled())
            system.m_ClampVelocityModule->Update(readOnly, state, particles, b0, b1, dt);
        if (system.m_RotationBySpeedModule->GetEnabled())
            system.m_RotationBySpeedModule->Update(readOnly, state, particles, randomizeRotationDirection, b0, b1);
    });
}

// Runs on moved particles. Deaths may have shortened the array since the first stage, so its size
// is read again here.
void ParticleSystem::UpdateModulesPostSimulationIncremental(ParticleSystem& system, const ParticleSystemReadOnlyState& readOnly,
                                                            ParticleSystemState& state, ParticleSystemParticles& particles, size_t fromIndex,
                                                            float dt)
{
    if (system.m_SubModule->GetEnabled())
        system.m_SubModule->Update(readOnly, state, particles, fromIndex, particles.array_size(), dt);
    if (system.m_CollisionModule->GetEnabled())
        system.m_CollisionModule->Update(readOnly, state, particles, fromIndex, dt);
    if (system.m_TriggerModule->GetEnabled())
        system.m_TriggerModule->Update(readOnly, state, particles, fromIndex, dt);
}

// One full step for the particles from fromIndex to the end: modules that set velocities, then
// movement and deaths, then sub-emitters, collisions and triggers at the new positions.
void ParticleSystem::UpdateModulesIncremental(ParticleSystem& system, const ParticleSystemReadOnlyState& readOnly,
                                              ParticleSystemState& state, ParticleSystemParticles& particles, size_t fromIndex, float dt,
                                              size_t* killCounter)
{
    UpdateModulesPreSimulationIncremental(system, readOnly, state, particles, fromIndex, particles.array_size(), dt);
    SimulateParticles(readOnly, state, particles, fromIndex, dt, killCounter);
    UpdateModulesPostSimulationIncremental(system, readOnly, state, particles, fromIndex, dt);
}

// Ages and moves the particles from fromIndex on, removes those past their lifetime and turns the
// survivors. Removal changes the order of particles, so indices held from before the call are no
// longer valid.
void ParticleSystem::SimulateParticles(const ParticleSystemReadOnlyState& readOnly, ParticleSystemState& state,
                                       ParticleSystemParticles& particles, size_t fromIndex, float dt, size_t* killCounter)
{
    size_t count = particles.array_size();
    float* __restrict px = particles.position.x.data();
    float* __restrict py = particles.position.y.data();
    float* __restrict pz = particles.position.z.data();
    const float* __restrict vx = particles.velocity.x.data();
    const float* __restrict vy = particles.velocity.y.data();
    const float* __restrict vz = particles.velocity.z.data();
    const float* __restrict ax = particles.animatedVelocity.x.data();
    const float* __restrict ay = particles.animatedVelocity.y.data();
    const float* __restrict az = particles.animatedVelocity.z.data();
    float* __restrict age = particles.agePercent.data();
    const float* __restrict inv = particles.invStartLifetime.data();
    // Age is a percentage. With an inverse lifetime of 0.2 (5 seconds) and a step of 0.025, a
    // particle gains 0.2 * 2.5 = 0.5 per step.
    const float agePerSecond = dt * 100.0F;
    // The channels are separate arrays padded to whole groups of four: the
    // compiler runs this loop four (or more) lanes at a time.
    for (size_t i = fromIndex; i < count; ++i)
    {
        age[i] += inv[i] * agePerSecond;
        px[i] += (vx[i] + ax[i]) * dt;
        py[i] += (vy[i] + ay[i]) * dt;
        pz[i] += (vz[i] + az[i]) * dt;
    }
    // Most steps kill nothing: find the first dead particle with a plain
    // scan and walk the groups from its group on.
    size_t firstDead = fromIndex;
    // A particle at exactly 100 is still alive. The test has to match the one in the kill loop, or
    // the scan could pass over a particle that should die.
    while (firstDead < count && !(age[firstDead] > 100.0F))
        ++firstDead;
    // Groups are counted from fromIndex, not from 0: with fromIndex 2 and the first dead at 9, the
    // walk starts at 6. With no dead particle it starts at count and the loop is skipped.
    const size_t firstGroup = firstDead >= count ? count : fromIndex + ((firstDead - fromIndex) & ~size_t(3));
    for (size_t group = firstGroup; group < count;)
    {
        bool died = false;
        for (size_t lane = 4; lane-- > 0;)
        {
            // KillParticle lowers count, so each lane is checked against it again. In the last
            // group some lanes may lie beyond the end.
            const size_t k = group + lane;
            if (k < count && particles.agePercent[k] > 100.0F)
            {
                KillParticle(readOnly, state, particles, k, count);
                died = true;
                // Stops at 0, because an unsigned counter would wrap to a huge value.
                if (killCounter != nullptr && *killCounter != 0)
                    --*killCounter;
            }
        }
        // A group that lost particles now holds moved ones: look again.
        if (!died)
            group += 4;
    }
    // The dead are cut off in one go here; until then the array keeps its old size and entries
    // from count on are leftovers.
    particles.array_resize(count);
    if (particles.usesRotationalSpeed)
    {
        const int axes = particles.uses3DRotation ? 3 : 1;
        // With one axis a starts at 2, so z alone turns; with 3D rotation it runs over x, y and z.
        for (int a = 3 - axes; a < 3; ++a)
            for (size_t k = fromIndex; k < count; ++k)
                particles.rotation[a][k] += particles.rotationalSpeed[a][k] * dt;
    }
}

// Waits for the update jobs and runs the finish phase once per BeginUpdateAll; further calls in
// the same frame skip it. Handlers run on the calling thread.
void ParticleSystem::SyncJobs(bool syncRenderJobs)
{
    ParticleSystemManager* manager = gParticleSystemManager;
    if (manager == nullptr)
        return;
    if (manager->updateJobsPending)
    {
        SyncFence(manager->jobsFence);
        // Cleared before any handler runs, so a SyncJobs call reached from a script does not start
        // the finish a second time.
        manager->updateJobsPending = false;
        PROFILER_AUTO(gParticleSystemUpdate2Marker, nullptr);
        if (UpdateFrameDelta() == 0.0F)
            return;
        // Collision and trigger handlers run first, with scripts free to
        // destroy anything (DestroyImmediate included), so the finish after
        // them works only on systems that still exist, looked up by ID.
        dynamic_array<int> snapshot(kMemTempAlloc);
        snapshot.reserve(manager->activeEmitters.size());
        // IDs are stored instead of pointers, since a handler may destroy a system later in the
        // list and its pointer would dangle.
        for (ParticleSystem* system : manager->activeEmitters)
            snapshot.push_back(system->GetInstanceID());
        for (int id : snapshot)
            if (ParticleSystem* system = dynamic_pptr_cast<ParticleSystem*>(Object::IDToPointer(id)))
                SendCollisionMessages(*system);
        // Scripts reached from the finish may destroy objects or add and
        // remove systems: destruction waits, and the walk checks each system
        // is still a member.
        const bool wasDisabled = GetDisableImmediateDestruction();
        SetDisableImmediateDestruction(true);
        for (int id : snapshot)
        {
            ParticleSystem* system = dynamic_pptr_cast<ParticleSystem*>(Object::IDToPointer(id));
            if (system == nullptr)
                continue;
            // A system removed from the manager can still exist. Its index may be negative, past
            // the end or taken by another system, so the slot must also point back to this one.
            const int index = system->m_ManagerIndex;
            if (index < 0 || size_t(index) >= manager->activeEmitters.size() || manager->activeEmitters[size_t(index)] != system)
                continue;
            Update2(*system, *system->m_ReadOnlyState, *system->m_State, false);
        }
        // Restores the earlier setting instead of false, so a caller that had already disabled
        // destruction keeps it that way.
        SetDisableImmediateDestruction(wasDisabled);
    }
    if (syncRenderJobs)
        SyncRenderJobs();
}

// Finishes one system after its simulation: plays back the sub-emitter commands, releases what
// Update0 set up and passes the new bounds to the renderer.
void ParticleSystem::Update2(ParticleSystem& system, const ParticleSystemReadOnlyState&, ParticleSystemState& state, bool fixedTimeStep)
{
    if (state.commandCount > 0)
        PlaybackSubEmitterCommandBuffer(system, state, fixedTimeStep);
    // Must follow the playback, which reads the buffer released here.
    state.ClearSubEmitterCommandBuffer();
    ExternalForcesModule::FreeCache(state);
    CollisionModule::FreeCache(state);
    system.m_ShapeModule.ReleaseMeshData();
    if (GameObject* go = system.GetGameObjectPtr())
        if (ParticleSystemRenderer* renderer = go->QueryComponent<ParticleSystemRenderer>())
            renderer->Update(system.CalculateWorldBounds());
    if (state.transformChangedPending)
    {
        // Cleared before the message goes out, so a change requested by one of its receivers stays
        // pending for the next update.
        state.transformChangedPending = false;
        if (Transform* transform = system.GetTransformPtr())
            transform->SendTransformChanged(kScaleChanged);
    }
}

// Completes the frame and drops finished systems from the active list. The wait comes first
// because the jobs change the particle counts tested below.
void ParticleSystem::EndUpdateAll()
{
    PROFILER_AUTO(gParticleSystemEndUpdateAllMarker, nullptr);
    SyncJobs(true);
    ParticleSystemManager* manager = gParticleSystemManager;
    if (manager == nullptr)
        return;
    dynamic_array<ParticleSystem*>& active = manager->activeEmitters;
    for (size_t i = 0; i < active.size();)
    {
        ParticleSystem& system = *active[i];
        // Both conditions are needed: a system without particles may still emit later, and a
        // stopped one stays until its last particle has died.
        if (system.GetParticleCount() == 0 && system.m_State->stopEmitting)
        {
            system.m_State->playing = false;
            system.RemoveFromManager();
            continue;
        }
        ++i;
    }
}

// Runs all phases for one system on the calling thread, with no job and no shared ray budget: the
// caller gives the number of rays.
void ParticleSystem::Update(ParticleSystem& system, float dt, bool fixedTimeStep, bool procedural, int rayBudget)
{
    Update0(system, *system.m_ReadOnlyState, *system.m_State, dt, fixedTimeStep);
    Update1(system, *system.m_Particles, dt, fixedTimeStep, procedural, rayBudget);
    // Simulate and prewarm go on with the system after this: a handler's
    // destruction waits until the scripts' next chance to destroy.
    const bool wasDisabled = GetDisableImmediateDestruction();
    SetDisableImmediateDestruction(true);
    SendCollisionMessages(system);
    SetDisableImmediateDestruction(wasDisabled);
    Update2(system, *system.m_ReadOnlyState, *system.m_State, fixedTimeStep);
}

void ParticleSystem::SendCollisionMessages(ParticleSystem& system)
{
    // Taken before any handler runs. After SendEvents the reference may belong to a destroyed
    // system, so the rest goes through a fresh lookup by this ID.
    const int id = system.GetInstanceID();
    if (system.m_CollisionModule->GetEnabled() && system.m_CollisionModule->collisionMessages)
        system.m_Particles->collisionEvents.SendEvents(system);
    ParticleSystem* alive = dynamic_pptr_cast<ParticleSystem*>(Object::IDToPointer(id));
    if (alive == nullptr)
        return;
    if (alive->m_TriggerModule->GetEnabled())
    {
        TriggerEvents::SendEvents(*alive);
        alive = dynamic_pptr_cast<ParticleSystem*>(Object::IDToPointer(id));
        if (alive == nullptr)
            return;
    }
    // Cleared even when the trigger module is off, so events recorded before it was disabled are
    // not sent after it is enabled again.
    alive->m_Particles->triggerEvents.Clear();
}

void ParticleSystem::RendererCullingOutputReady(BaseRenderer** renderers, int count, const Camera& camera, const Matrix4x4f& cullingMatrix)
{
    // Geometry jobs read the particles, so the update has to be finished before they are
    // scheduled. Earlier render jobs are not waited for here.
    SyncJobs(false);
    ParticleSystemGeometryJob::ScheduleJobs(renderers, count, camera, cullingMatrix);
}

// Keeps the fence of the scheduled geometry jobs for SyncRenderJobs, which the next update calls
// before it changes particles.
void ParticleSystem::OnGeometryJobsScheduled(unsigned int fence)
{
    if (gParticleSystemManager != nullptr)
        gParticleSystemManager->geometryJobsFence = fence;
}

// Waits until the geometry jobs have finished reading particles. A fence of 0 means none are
// outstanding, so repeated calls cost nothing.
void ParticleSystem::SyncRenderJobs()
{
    ParticleSystemManager* manager = gParticleSystemManager;
    if (manager == nullptr || manager->geometryJobsFence == 0)
        return;
    if (IsGfxDevice())
        GetGfxDevice().WaitOnCPUFence(manager->geometryJobsFence);
    // Reset even without a graphics device, where there is nothing to wait on, so a later call
    // does not wait on an old fence.
    manager->geometryJobsFence = 0;
}
