// How new particles enter a system: emission counts, making room, starting
// values, script emission and the sub-emitter command buffer.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemRandom.h"
#include "Runtime/ParticleSystem/ParticleSystemRenderer.h"
#include "Runtime/ParticleSystem/ParticleSystemTempArray.h"

namespace
{
    // Adding 3 and clearing the two low bits works because 4 is a power of two: 5 gives 8, and 8
    // stays 8. AddNewParticles uses the result as the first slot of a new batch.
    size_t RoundUpToMultipleOf4(size_t n) { return (n + 3) & ~size_t(3); }
    // Used for capacity, not size: 1 to 64 particles ask for room for 64, and 65 ask for 128, so a
    // run of small emissions keeps making the same reserve request.
    size_t RoundUpTo64Particles(size_t n) { return (n + 63) & ~size_t(63); }
    // Upper bound on what CalculateMaximumSubEmitterEmitCount returns, and the point at which its
    // loop may stop counting early.
    const int kMaxSubEmitterCommands = 1024;

    // The system's transform-derived state, saved and put back around a
    // script emission that recomputes it from the transform.
    struct SavedEmitterTransform
    {
        explicit SavedEmitterTransform(ParticleSystemState& s)
            : state(s), localToWorld(s.localToWorld), worldToLocal(s.worldToLocal), emitterScale(s.shapeScale), particleScale(s.matrixScale)
        {
        }
        // Runs on each way out of the scope, including the early return in EmitParticlesExternal,
        // so no exit path has to put the matrices back by hand.
        ~SavedEmitterTransform()
        {
            state.localToWorld = localToWorld;
            state.worldToLocal = worldToLocal;
            state.shapeScale = emitterScale;
            state.matrixScale = particleScale;
        }
        ParticleSystemState& state;
        Matrix4x4f localToWorld, worldToLocal;
        // These hold shapeScale and matrixScale, in that order. Both are recomputed together with
        // localToWorld, so all four values have to be saved and restored as one set.
        Vector3f emitterScale, particleScale;
    };

    // Turns on the optional per-particle features that this particle needs and never turns one
    // off. An angular velocity of (0, 0, 5) needs rotational speed but not 3D rotation, while a
    // start size of (1, 1, 2) needs 3D size. It has to run before the particle is stored, because
    // other code, such as the ageing in StartModules, looks at these flags before it touches the
    // extra axes.
    void ApplyFeatureRules(ParticleSystemParticles& particles, const ParticleSystemParticle& p)
    {
        if (p.angularVelocity != Vector3f::zero && !particles.usesRotationalSpeed)
            particles.SetUsesRotationalSpeed();
        if ((p.rotation.x != 0.0F || p.rotation.y != 0.0F || p.angularVelocity.x != 0.0F || p.angularVelocity.y != 0.0F) &&
            !particles.uses3DRotation)
            particles.SetUses3DRotation();
        if ((p.startSize.x != p.startSize.y || p.startSize.y != p.startSize.z) && !particles.uses3DSize)
            particles.SetUses3DSize();
        if (p.axisOfRotation != Vector3f::zero && !particles.usesAxisOfRotation)
            particles.SetUsesAxisOfRotation();
    }

    // Feeds maxSize, which the script paths only ever raise: each takes the larger of the old
    // value and the new particle's biggest side.
    float LargestComponent(const Vector3f& v) { return std::max(v.x, std::max(v.y, v.z)); }
}

// Works out how many particles are due between t0 and t1. The return value is the full number;
// numContinuous says how many of them, counted from the front of the batch, StartModules spreads
// over the step. The emission state is a parameter, so an estimate can run on a scratch state
// without moving the system's own accumulator.
uint32_t ParticleSystem::EmitFromModules(const ParticleSystem& system, const ParticleSystemReadOnlyState& readOnly,
                                         ParticleSystemEmissionState& emissionState, uint32_t& numContinuous,
                                         const Vector3f& emitterVelocity, float t0, float t1, float dt)
{
    // Cleared before the enabled test, so a caller gets a defined value even when the module is
    // off.
    numContinuous = 0;
    if (!system.m_EmissionModule.GetEnabled())
        return 0;
    // The module's generator advances with each draw: the system owns it.
    Rand& random = const_cast<ParticleSystem&>(system).m_EmissionModule.random;
    uint32_t total = 0;
    EmissionModule::Emit(emissionState, total, numContinuous, random, system.m_EmissionModule.data, emitterVelocity, t0, t1, dt,
                         readOnly.lengthInSec);
    return total;
}

// Grows the storage for a batch that starts at a multiple of 4 and returns that start. With 5
// particles and 6 wanted, the batch starts at 8, the size becomes 16 and previousCount is 5. Slots
// 5 to 7 are then a gap and 14 to 15 are padding, so the caller must finish with
// CopyParticlesToUnalignedDst. On return, amount holds what was granted, which may be less than
// was asked for.
size_t ParticleSystem::AddNewParticles(ParticleSystemParticles& particles, size_t& amount, size_t& previousCount) const
{
    const size_t n = particles.array_size();
    const size_t alignedFirst = RoundUpToMultipleOf4(n);
    const size_t limit = LimitParticleCount(n + amount);
    // A storage already at or above the limit (maxNumParticles lowered)
    // takes nothing and keeps what it has: the surplus dies out on its own.
    if (limit <= n)
    {
        amount = 0;
        previousCount = n;
        return n;
    }
    // Cannot wrap below zero, since the return above has already handled limit <= n.
    amount = std::min(amount, limit - n);
    const size_t newSize = (alignedFirst + amount + 3) & ~size_t(3);
    particles.array_reserve(RoundUpTo64Particles(newSize));
    particles.array_resize(newSize);
    previousCount = std::min(n, limit);
    return RoundUpToMultipleOf4(previousCount);
}

// Closes the gap left by AddNewParticles by moving particles from the batch's end into it, then
// cuts off the padding. With alignedFirst 8, first 5 and amount 6, slots 11, 12 and 13 go to 5, 6
// and 7, and the size becomes 11. Particle order within the batch is not kept.
void ParticleSystem::CopyParticlesToUnalignedDst(ParticleSystemParticles& particles, size_t alignedFirst, size_t first, size_t amount)
{
    if (alignedFirst != first)
    {
        // With fewer new particles than gap slots, all of them move: for alignedFirst 8, first 5
        // and amount 2, slots 8 and 9 go to 5 and 6 and the size becomes 7.
        const size_t k = std::min(amount, alignedFirst - first);
        const size_t count = particles.array_size();
        for (size_t j = 0; j < k; ++j)
        {
            const size_t src = alignedFirst + amount - k + j;
            if (src < count)
                particles.element_assign(first + j, src);
        }
    }
    particles.array_resize(first + amount);
}

// Runs one emission from start to end: make room, give starting values, then pack the array. The
// pack step has to come last, since the modules work on the aligned batch and its deaths decide
// how many particles are left to keep.
void ParticleSystem::StartParticles(ParticleSystem& system, ParticleSystemParticles& particles, float, float t1, float dt,
                                    uint32_t continuous, size_t amount, float frameOffset)
{
    if (amount == 0)
        return;
    size_t previousCount = 0;
    const size_t first = system.AddNewParticles(particles, amount, previousCount);
    ParticleSystemState& state = *system.m_State;
    // With moveWithTransform the particles live in the emitter's own space, so they start from the
    // identity. Otherwise this refers to state.localToWorld itself, which must be up to date
    // before the call.
    const Matrix4x4f& emitterMatrix = system.m_ReadOnlyState->moveWithTransform ? Matrix4x4f::identity : state.localToWorld;
    // Starts as the number granted and loses one for each death in StartModules, so it ends as the
    // number of new particles to keep.
    size_t killCounter = amount;
    StartModules(system, *system.m_ReadOnlyState, state, state.emissionState, state.emitterVelocity, emitterMatrix, particles, first, dt,
                 t1, continuous, frameOffset, killCounter);
    CopyParticlesToUnalignedDst(particles, first, previousCount, killCounter);
}

// Gives the particles from first to the end of the array their starting values, then ages each one
// by the part of the step it has already lived. The order matters: the shape acts on what the
// initial module wrote, and StartVelocity scales the velocity that results. Padding slots are
// processed like the others.
void ParticleSystem::StartModules(ParticleSystem& system, const ParticleSystemReadOnlyState& readOnly, ParticleSystemState& state,
                                  const ParticleSystemEmissionState& emissionState, const Vector3f& emitterVelocity,
                                  const Matrix4x4f& emitterMatrix, ParticleSystemParticles& particles, size_t first, float dt, float t,
                                  uint32_t continuous, float frameOffset, size_t& killCounter)
{
    system.m_InitialModule->Start(readOnly, particles, emitterMatrix, first, t);
    if (system.m_ShapeModule.GetEnabled())
        system.m_ShapeModule.Start(readOnly, state, particles, emitterMatrix, first, true);
    StartVelocity(system, readOnly, particles, first, emitterVelocity, t, true);
    const size_t count = particles.array_size();
    for (size_t g = first; g < count; ++g)
    {
        const size_t k = g - first;
        float fraction = 0.0F;
        if (k < continuous)
        {
            // Spreads continuous particles over the step. With an accumulator of 0.5 and a spacing
            // of 0.25, the first gets 0.125 and the second 0.375; for a dt of 0.02 their ages are
            // 0.0025 and 0.0075. Particles past the continuous ones keep fraction 0 and are not
            // aged.
            const float f = (float(k) + emissionState.toEmitAccumulator) * emissionState.particleSpacing;
            fraction = f < 0.0F ? 0.0F : std::min(f, 1.0F);
        }
        const float age = fraction * dt;
        // Called with a range of one particle because each has its own age.
        UpdateModulesPreSimulationIncremental(system, readOnly, state, particles, g, g + 1, age);
        // Moves the particle back to where the emitter was when it was due. At a speed of 10, with
        // dt 0.02, fraction 0.375 and no frame offset, that is 0.075 units.
        particles.position.add(g, emitterVelocity * (-dt * (frameOffset + fraction)));
        // Age is kept as a percentage of the lifetime: 0.5 seconds of a 2 second life adds 25.
        // Past 100 the particle is dead, which the loop below tests.
        particles.agePercent[g] += age * 100.0F * particles.invStartLifetime[g];
        particles.position.add(g, (particles.velocity.xyz(g) + particles.animatedVelocity.xyz(g)) * age);
        if (particles.usesRotationalSpeed)
        {
            particles.rotation[2][g] += age * particles.rotationalSpeed[2][g];
            if (particles.uses3DRotation)
            {
                particles.rotation[0][g] += age * particles.rotationalSpeed[0][g];
                particles.rotation[1][g] += age * particles.rotationalSpeed[1][g];
            }
        }
        if (system.m_SubModule->GetEnabled())
            system.m_SubModule->Update(readOnly, state, particles, g, g + 1, age);
    }
    size_t liveCount = particles.array_size();
    // The index stays put after a kill, so the slot is tested again with whatever it then holds.
    // The loop relies on KillParticle to lower liveCount.
    for (size_t i = first; i < liveCount;)
    {
        if (particles.agePercent[i] > 100.0F)
        {
            KillParticle(readOnly, state, particles, i, liveCount);
            if (killCounter != 0)
                --killCounter;
        }
        else
            ++i;
    }
    particles.array_resize(liveCount);
}

// Turns the starting direction into a velocity and adds the emitter's share. It must run after the
// shape, because the start speed multiplies what is already in velocity.
void ParticleSystem::StartVelocity(ParticleSystem& system, const ParticleSystemReadOnlyState& readOnly, ParticleSystemParticles& particles,
                                   size_t first, const Vector3f& emitterVelocity, float t, bool applyStartSpeed)
{
    const float u = readOnly.NormalizedTime(t);
    if (applyStartSpeed)
    {
        const MinMaxCurve& speed = system.m_InitialModule->startSpeed;
        for (size_t i = first; i < particles.array_size(); ++i)
        {
            // The random value comes from the particle's own seed plus an offset for this
            // property, so it does not depend on the particle's slot or on the order of
            // evaluation.
            const float s = Evaluate(speed, u, GenerateRandom(particles.randomSeed[i] + kParticleRandomOffsetStartSpeed));
            particles.velocity.assign(i, particles.velocity.xyz(i) * s);
        }
    }
    const InheritVelocityModule& inherit = *system.m_InheritVelocityModule;
    if (readOnly.moveWithTransform || !inherit.GetEnabled() || inherit.m_Mode != InheritVelocityModule::kInitial)
        return;
    const int curveState = inherit.m_Curve.minMaxState;
    // A constant, or a pick between two constants, does not change over time, so the inherited
    // part can be added once here. For the curve modes the emitter velocity is stored with the
    // particle instead.
    if (curveState == kMMCScalar || curveState == kMMCTwoConstants)
    {
        for (size_t i = first; i < particles.array_size(); ++i)
        {
            const float k = Evaluate(inherit.m_Curve, u, GenerateRandom(particles.randomSeed[i] + kParticleRandomOffsetInheritVelocity));
            particles.velocity.add(i, emitterVelocity * k);
        }
    }
    else if (particles.usesInitialVelocity)
        for (size_t i = first; i < particles.array_size(); ++i)
            particles.initialVelocity.assign(i, emitterVelocity);
}

// ---- Script emission ------------------------------------------------------

void ParticleSystem::Emit(int count)
{
    if (count < 1)
        return;
    KeepUpdating();
    if (GetParticleCount() == 0)
        AllocateParticleArrays();
    ParticleSystemState& state = *m_State;
    SavedEmitterTransform saved(state);
    // The transform may have moved since the matrices were last taken. The inverse has to follow
    // at once, because AcquireMeshData below reads worldToLocal.
    UpdateLocalToWorldMatrixAndScales(*this, state.localToWorld, state.shapeScale, state.matrixScale);
    Matrix4x4f::Invert_General3D(state.localToWorld, state.worldToLocal);
    if (m_ShapeModule.GetEnabled())
        m_ShapeModule.AcquireMeshData(state.worldToLocal);
    // A dt of 0 and no continuous particles mean that the whole batch appears at the current time
    // with no ageing or offset in StartModules.
    StartParticles(*this, *m_Particles, 0.0F, state.t, 0.0F, 0, size_t(count), 0.0F);
    if (m_ShapeModule.GetEnabled())
        m_ShapeModule.ReleaseMeshData();
}

void ParticleSystem::EmitParticleExternal(const ParticleSystemParticle& given)
{
    ParticleSystemParticle particle = given;
    m_State->invalidateProcedural = true;
    particle.remainingLifetime = std::min(particle.remainingLifetime, particle.startLifetime);
    m_State->maxSize = std::max(m_State->maxSize, LargestComponent(particle.startSize));
    // Written as a negated test so that a NaN lifetime is turned away along with zero and negative
    // ones.
    if (!(particle.remainingLifetime > 0.0F))
        return;
    KeepUpdating();
    ApplyFeatureRules(*m_Particles, particle);
    // When the limit leaves no room for one more, the particle is dropped and those already there
    // stay.
    if (LimitParticleCount(GetParticleCount() + 1) <= GetParticleCount())
        return;
    m_Particles->AddParticles(&particle, 1, m_State->emitterVelocity);
    if (!IsPlaying())
        UpdateBounds(*this, *m_Particles, *m_State);
}

// Unlike Emit(int), this builds the particles in a scratch array from the script's template and
// appends them directly after the existing ones, so there is no gap to close. The shape and the
// start velocity are then applied in place from first onwards.
void ParticleSystem::EmitParticlesExternal(const ParticleSystemEmitParams& params, int count)
{
    if (count < 1)
        return;
    // The limit bounds the scratch copies: a script's count of 2^31 - 1 must
    // not become a size computation that wraps or an allocation of gigabytes.
    const int64_t limit = std::max<int64_t>(0, m_InitialModule->maxNumParticles);
    const size_t n = size_t(std::min<int64_t>(count, limit));
    if (n == 0)
        return;
    m_State->invalidateProcedural = true;
    KeepUpdating();
    if (GetParticleCount() == 0)
        AllocateParticleArrays();
    ApplyFeatureRules(*m_Particles, params.particle);
    ParticleSystemState& state = *m_State;
    SavedEmitterTransform saved(state);
    UpdateLocalToWorldMatrixAndScales(*this, state.localToWorld, state.shapeScale, state.matrixScale);
    Matrix4x4f::Invert_General3D(state.localToWorld, state.worldToLocal);
    const Matrix4x4f& emitterMatrix = m_ReadOnlyState->moveWithTransform ? Matrix4x4f::identity : state.localToWorld;

    ParticleTempArray<ParticleSystemParticle> particles(n);
    for (size_t i = 0; i < n; ++i)
        particles[i] = params.particle;
    m_InitialModule->StartExternal(*m_ReadOnlyState, *m_Particles, emitterMatrix, params, particles.data(), unsigned(n));
    const size_t room = LimitParticleCount(GetParticleCount() + n);
    // Guards the subtraction when the system is already full. With 990 particles, a limit of 1000
    // and 50 requested, room is 1000 and 10 are taken.
    const size_t taken = room > GetParticleCount() ? std::min(n, room - GetParticleCount()) : 0;
    // Must be read before AddParticles, as it marks where the new particles begin for the shape
    // and StartVelocity.
    const size_t first = GetParticleCount();
    for (size_t i = 0; i < taken; ++i)
        m_State->maxSize = std::max(m_State->maxSize, LargestComponent(particles[i].startSize));
    if (m_Particles->AddParticles(particles.data(), taken, state.emitterVelocity) == 0)
        return;
    if (m_ShapeModule.GetEnabled() && (!params.positionSet || params.applyShapeToPosition))
    {
        m_ShapeModule.AcquireMeshData(state.worldToLocal);
        m_ShapeModule.Start(*m_ReadOnlyState, state, *m_Particles, emitterMatrix, first, !params.axisOfRotationSet);
        m_ShapeModule.ReleaseMeshData();
        // The shape turns the velocity along its direction: a supplied one stays as given.
        if (params.velocitySet)
            for (size_t i = first; i < m_Particles->array_size(); ++i)
                m_Particles->velocity.assign(i, params.particle.velocity);
    }
    // A velocity given by the script is not multiplied by the start speed, but the inherited
    // emitter velocity can still be added to it.
    StartVelocity(*this, *m_ReadOnlyState, *m_Particles, first, state.emitterVelocity, state.t, !params.velocitySet);
    if (!IsPlaying())
        UpdateBounds(*this, *m_Particles, *m_State);
}

// Replaces the whole particle set. A count of 0 is valid, even with a null pointer, and empties
// the system; a negative count, or a null pointer with a positive count, changes nothing.
void ParticleSystem::SetParticlesExternal(const ParticleSystemParticle* given, int count)
{
    if (count < 0 || (count > 0 && given == nullptr))
        return;
    const size_t n = LimitParticleCount(size_t(count));
    m_State->invalidateProcedural = true;
    ParticleTempArray<ParticleSystemParticle> particles(n);
    for (size_t i = 0; i < n; ++i)
    {
        particles[i] = given[i];
        particles[i].remainingLifetime = std::min(particles[i].remainingLifetime, particles[i].startLifetime);
        m_State->maxSize = std::max(m_State->maxSize, LargestComponent(particles[i].startSize));
    }
    AllocateAllStructuresOfArrays();
    m_Particles->array_reserve(RoundUpTo64Particles(n));
    m_Particles->array_resize(n);
    m_Particles->CopyFromArrayAOS(particles.data(), n, 0);
    size_t live = n;
    for (size_t i = 0; i < live;)
    {
        // Comparing the value with itself fails only for NaN, which the > 100 test alone would let
        // through as a living particle.
        if (m_Particles->agePercent[i] > 100.0F || !(m_Particles->agePercent[i] == m_Particles->agePercent[i]))
            KillParticle(*m_ReadOnlyState, *m_State, *m_Particles, i, live);
        else
            ++i;
    }
    m_Particles->array_resize(live);
    UpdateBounds(*this, *m_Particles, *m_State);
    // A system out of the update (stopped or paused) has no finish to hand
    // the new bounds to its renderer: without them the camera culls the
    // script's particles by the bounds of the ones they replaced.
    if (GameObject* go = GetGameObjectPtr())
        if (ParticleSystemRenderer* renderer = go->QueryComponent<ParticleSystemRenderer>())
        {
            ParticleSystemState& state = *m_State;
            const auto handBounds = [&]() {
                UpdateLocalToWorldMatrixAndScales(*this, state.localToWorld, state.shapeScale, state.matrixScale);
                Matrix4x4f::Invert_General3D(state.localToWorld, state.worldToLocal);
                renderer->Update(CalculateWorldBounds());
            };
            // In the update, the next begin phase takes the matrices anew
            // (its emitter velocity from the ones held now): they are put
            // back. Out of it, they are what the particles are drawn through.
            if (m_ManagerIndex >= 0)
            {
                SavedEmitterTransform saved(state);
                handBounds();
            }
            else
                handBounds();
        }
}

// ---- Sub-emitters ---------------------------------------------------------

int ParticleSystem::GetSubEmitterPtrs(ParticleSystem** out, int capacity) const
{
    ParticleSystem* all[6];
    const int count = m_SubModule->GetSubEmitterPtrs(all);
    for (int i = 0; i < capacity; ++i)
        out[i] = i < 6 ? all[i] : nullptr;
    return std::min(count, capacity);
}

namespace
{
    ParticleSystemSubEmitterData* MakeSubEmitterList(ParticleSystem* const* systems, int count)
    {
        if (count == 0)
            return nullptr;
        ParticleSystemSubEmitterData* list = static_cast<ParticleSystemSubEmitterData*>(
            KORVI_MALLOC_ALIGNED(kMemTempAlloc, sizeof(ParticleSystemSubEmitterData) * size_t(count), 16));
        for (int i = 0; i < count; ++i)
        {
            // The allocation is raw memory, so each entry has to be constructed before Init is
            // called on it.
            new (&list[i]) ParticleSystemSubEmitterData();
            list[i].Init(systems[i]);
        }
        return list;
    }
}

int ParticleSystem::SetupSubEmitters(ParticleSystem& system, ParticleSystemState& state)
{
    state.ClearSubEmitterCommandBuffer();
    const SubModule& sub = *system.m_SubModule;
    ParticleSystem* birth[2];
    ParticleSystem* collision[2];
    ParticleSystem* death[2];
    const int numBirth = sub.GetSubEmitterPtrsBirth(birth);
    const int numCollision = sub.GetSubEmitterPtrsCollision(collision);
    const int numDeath = sub.GetSubEmitterPtrsDeath(death);
    state.subEmittersBirth = MakeSubEmitterList(birth, numBirth);
    state.numBirthSubEmitters = numBirth;
    state.subEmittersCollision = MakeSubEmitterList(collision, numCollision);
    state.numCollisionSubEmitters = numCollision;
    state.subEmittersDeath = MakeSubEmitterList(death, numDeath);
    state.numDeathSubEmitters = numDeath;
    for (int i = 0; i < numBirth; ++i)
    {
        ParticleSystemSubEmitterData& entry = state.subEmittersBirth[i];
        const ParticleSystemReadOnlyState& child = birth[i]->GetReadOnlyState();
        // Drawn from the child's own seed at time 0, so the delay is the same on each setup as
        // long as the seed and the curve stay the same.
        entry.startDelay = Evaluate(child.startDelay, 0.0F, GenerateRandom(child.randomSeed));
        // FLT_MAX stands for a looping child that has no end.
        entry.duration = child.looping ? FLT_MAX : child.lengthInSec;
    }
    return numBirth + numCollision + numDeath;
}

// Estimates how many sub-emitter commands an update may need, by walking its steps and summing the
// particles alive in each. With 2 sub-emitters, 10 particles and two steps that add 3 each, n is
// 13 then 16, total is 29, and the result is 2 * (29 + 16 + 5) = 100.
int ParticleSystem::CalculateMaximumSubEmitterEmitCount(ParticleSystem& system, ParticleSystemState& state, float dt, bool fixedTimeStep,
                                                        int subEmitterCount)
{
    const ParticleSystemReadOnlyState& readOnly = *system.m_ReadOnlyState;
    const float step = SubStep(fixedTimeStep, dt) * readOnly.speed;
    // Also catches NaN. Without a real step size, the loop below would not make progress.
    if (!(step >= 0.0001F))
        return 0;
    ParticleSystemEmissionState local;
    uint64_t n = system.GetParticleCount();
    uint64_t total = 0;
    float remaining = dt;
    float t = state.t;
    while (remaining >= step)
    {
        remaining -= step;
        float t1 = t + (dt - remaining);
        float length;
        if (readOnly.looping)
        {
            t1 = std::fmod(t1, readOnly.lengthInSec);
            length = step;
        }
        else
        {
            t1 = std::min(readOnly.lengthInSec, t1);
            length = t1 - t;
        }
        uint32_t continuous = 0;
        n += EmitFromModules(system, readOnly, local, continuous, state.emitterVelocity, t, t1, length);
        total += n;
        // Once the product reaches 1024 the result is capped whatever follows, so the remaining
        // steps need not be walked.
        if (uint64_t(subEmitterCount) * total > uint64_t(kMaxSubEmitterCommands - 1))
            break;
        t = t1;
    }
    return int(std::min<uint64_t>(uint64_t(subEmitterCount) * (total + n + 5), kMaxSubEmitterCommands));
}

float ParticleSystem::CalculateSubEmitterMaximumLifeTime(float lifetime, int) const
{
    dynamic_array<const ParticleSystem*> visited(kMemTempAlloc);
    return SubEmitterLifeTimeVisited(lifetime, visited);
}

// Returns the longest time at which a descendant's particle can still be alive, or 0 if there are
// no children. From a lifetime of 5, a child with at most 3 gives 8, and its own child with at
// most 2 gives 10.
float ParticleSystem::SubEmitterLifeTimeVisited(float lifetime, dynamic_array<const ParticleSystem*>& visited) const
{
    // A chain leading back to a system already on it (A emits B, B emits A)
    // stops there instead of following the cycle for ever.
    visited.push_back(this);
    float best = 0.0F;
    ParticleSystem* children[6];
    const int count = GetSubEmitterPtrs(children, 6);
    for (int i = 0; i < count; ++i)
    {
        const ParticleSystem* child = children[i];
        if (child == nullptr || std::find(visited.begin(), visited.end(), child) != visited.end())
            continue;
        const float childLifetime = lifetime + child->m_InitialModule->startLifetime.FindMinMax().y;
        // childLifetime is compared as well because a child without sub-emitters returns 0 from
        // the recursion.
        best = std::max(best, std::max(childLifetime, child->SubEmitterLifeTimeVisited(childLifetime, visited)));
    }
    // Leaves just the current chain in visited, so a system reached through two separate branches
    // is counted in both.
    visited.pop_back();
    return best;
}

void ParticleSystem::PlaybackSubEmitterCommandBuffer(ParticleSystem& system, ParticleSystemState& state, bool)
{
    // A command's index is its place in the list of its occasion; the
    // references are looked up again, as scripts may have destroyed one.
    ParticleSystem* lists[3][2];
    int counts[3];
    counts[SubEmitterEmitCommand::kBirth] = system.m_SubModule->GetSubEmitterPtrsBirth(lists[SubEmitterEmitCommand::kBirth]);
    counts[SubEmitterEmitCommand::kCollision] = system.m_SubModule->GetSubEmitterPtrsCollision(lists[SubEmitterEmitCommand::kCollision]);
    counts[SubEmitterEmitCommand::kDeath] = system.m_SubModule->GetSubEmitterPtrsDeath(lists[SubEmitterEmitCommand::kDeath]);
    for (int c = 0; c < state.commandCount; ++c)
    {
        const SubEmitterEmitCommand& command = state.commands[c];
        if (command.subEmitterType < SubEmitterEmitCommand::kBirth || command.subEmitterType > SubEmitterEmitCommand::kDeath ||
            command.subEmitterIndex < 0 || command.subEmitterIndex >= counts[command.subEmitterType])
            continue;
        Emit(*lists[command.subEmitterType][command.subEmitterIndex], command);
    }
    // Emptying the buffer after the loop keeps a command from being played twice.
    state.commandCount = 0;
}

Matrix4x4f ParticleSystem::SubEmitterEmitterMatrix(const Vector3f& position, const Vector3f& velocity)
{
    const float speed = Magnitude(velocity);
    const Vector3f direction = speed > Vector3f::epsilon ? velocity / speed : Vector3f::zero;
    const float k = std::fabs(Dot(direction, Vector3f::zAxis));
    // The up vector shifts with the direction: along z it is y, and along y it is z. A fixed up
    // vector would be parallel to the direction in one of these cases and leave the rotation
    // undefined.
    const Vector3f up = Vector3f::zAxis * (1.0F - k) + Vector3f::yAxis * k;
    Matrix3x3f rotation;
    Matrix4x4f emitterMatrix;
    emitterMatrix.SetIdentity();
    // A direction the look rotation rejects (zero) leaves the identity.
    if (LookRotationToMatrix(direction, up, &rotation))
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 3; ++column)
                emitterMatrix.Get(row, column) = rotation.Get(row, column);
    emitterMatrix.Get(0, 3) = position.x;
    emitterMatrix.Get(1, 3) = position.y;
    emitterMatrix.Get(2, 3) = position.z;
    return emitterMatrix;
}

// Plays one recorded command on the child: place the emitter where the parent particle was, start
// the batch, then simulate the time that has passed since. The command's velocity takes the place
// of the child's own emitter velocity.
void ParticleSystem::Emit(ParticleSystem& child, const SubEmitterEmitCommand& command)
{
    if (command.particlesToEmit == 0)
        return;
    const ParticleSystemReadOnlyState& childReadOnly = *child.m_ReadOnlyState;
    ParticleSystemState& childState = *child.m_State;
    // A child out of the update (it had no particles) holds the matrices of
    // its last update; its transform may have moved since (with its parent),
    // and its next update draws the new particles through the current ones.
    if (child.m_ManagerIndex < 0)
    {
        UpdateLocalToWorldMatrixAndScales(child, childState.localToWorld, childState.shapeScale, childState.matrixScale);
        Matrix4x4f::Invert_General3D(childState.localToWorld, childState.worldToLocal);
    }
    Matrix4x4f emitterMatrix = SubEmitterEmitterMatrix(command.position, command.velocity);
    Vector3f velocity = command.velocity;
    if (childReadOnly.moveWithTransform)
    {
        Matrix4x4f local;
        // The command is in world space, while this child keeps its particles in local space. The
        // matrix and the velocity must both be converted, or the particles would be transformed
        // twice when drawn.
        MultiplyMatrices3x4(childState.worldToLocal, emitterMatrix, local);
        emitterMatrix = local;
        velocity = childState.worldToLocal.MultiplyVector3(velocity);
    }
    const float time = childReadOnly.looping ? std::fmod(command.time, childReadOnly.lengthInSec) : command.time;
    size_t amount = command.particlesToEmit;
    size_t previousCount = 0;
    ParticleSystemParticles& particles = *child.m_Particles;
    const size_t first = child.AddNewParticles(particles, amount, previousCount);
    size_t killCounter = amount;
    StartModules(child, childReadOnly, childState, command.emissionState, velocity, emitterMatrix, particles, first,
                 command.deltaTime, time, command.rateParticles, 0.0F, killCounter);
    // The batch starts at slot 0 only if the child had no particles before. It then has to be put
    // into the update, and is marked as no longer emitting, with the current time as its stop
    // time.
    if (first == 0)
    {
        child.KeepUpdating();
        childState.stopEmitting = true;
        if (TimeManager* timeManager = GetTimeManagerPtr())
            childState.stopTime = timeManager->GetCurTime();
    }
    TimeManager* timeManager = GetTimeManagerPtr();
    const float fixedDelta = timeManager != nullptr ? timeManager->GetFixedDeltaTime() : 0.0F;
    // Catches up in whole fixed steps: a timeAlive of 0.05 with a step of 0.02 runs twice, and the
    // last 0.01 is not simulated here. The lower bound keeps a zero step from looping for ever.
    if (fixedDelta > 0.0001F)
        for (float age = command.timeAlive; age >= fixedDelta; age -= fixedDelta)
            UpdateModulesIncremental(child, childReadOnly, childState, particles, first, fixedDelta, &killCounter);
    // Has to follow the catch-up, which works on the aligned range from first and is handed
    // killCounter.
    CopyParticlesToUnalignedDst(particles, first, previousCount, killCounter);
}
