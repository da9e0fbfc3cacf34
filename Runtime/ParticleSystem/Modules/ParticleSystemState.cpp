/*
 * Runs a particle system's clock, owns the sub-emitter buffers of a frame, and holds the helpers
 * that kill particles, choose space matrices and hand out seeds. Init ties an entry to a sub
 * system and may acquire its shape mesh data; the entry's destructor releases it, but only while
 * the stored ID still leads to the same object. ClearSubEmitterCommandBuffer runs those
 * destructors and also serves the state's own destructor.
 */
#include "Runtime/ParticleSystem/Modules/ParticleSystemState.h"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemReadOnlyState.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"

namespace
{
    const int kGlobalRandomSeedStart = 4919;
    std::atomic<int> gGlobalRandomSeed{kGlobalRandomSeedStart};

    // Runs the destructors by hand, because freeing the block alone would skip the mesh data
    // release. The count must equal the number of constructed entries. Resetting both references
    // makes a second call do nothing.
    void DestroySubEmitters(ParticleSystemSubEmitterData*& array, int& count)
    {
        if (array != nullptr)
        {
            for (int i = 0; i < count; ++i)
                array[i].~ParticleSystemSubEmitterData();
            KORVI_FREE(kMemTempAlloc, array);
        }
        array = nullptr;
        count = 0;
    }
}

ParticleSystemState::ParticleSystemState() : emitReplay(kMemParticles)
{
    localToWorld.SetIdentity();
    worldToLocal.SetIdentity();
}

ParticleSystemState::~ParticleSystemState()
{
    ClearSubEmitterCommandBuffer();
    if (collisionPlanes != nullptr)
        KORVI_FREE(kMemTempAlloc, collisionPlanes);
    if (windCache != nullptr)
        KORVI_FREE(kMemTempAlloc, windCache);
}

void ParticleSystemState::Tick(const ParticleSystemReadOnlyState& readOnly, float dt)
{
    t += dt;
    for (int i = 0; i < commandCount; ++i)
        commands[i].timeAlive += dt;
    if (!readOnly.looping)
        t = std::min(t, readOnly.lengthInSec);
    else if (t > readOnly.lengthInSec)
    {
        // With a duration of 5, t = 5.1 becomes 0.1 and one loop is counted; t = 5 exactly does
        // not wrap yet. A single duration is taken off per call, so t stays in range only while dt
        // is no longer than the duration.
        t -= readOnly.lengthInSec;
        ++numLoops;
    }
}

void ParticleSystemState::ClearSubEmitterCommandBuffer()
{
    DestroySubEmitters(subEmittersBirth, numBirthSubEmitters);
    DestroySubEmitters(subEmittersCollision, numCollisionSubEmitters);
    DestroySubEmitters(subEmittersDeath, numDeathSubEmitters);
    if (commands != nullptr)
        KORVI_FREE(kMemTempAlloc, commands);
    commands = nullptr;
    commandCapacity = 0;
    commandCount = 0;
}

void ParticleSystemState::ForgetDestroyedSubEmitters()
{
    ParticleSystemSubEmitterData* const lists[] = {subEmittersBirth, subEmittersCollision, subEmittersDeath};
    const int counts[] = {numBirthSubEmitters, numCollisionSubEmitters, numDeathSubEmitters};
    // The pointer is compared but not followed, as it may dangle. An entry cleared here is also
    // skipped by its destructor.
    for (int l = 0; l < 3; ++l)
        for (int i = 0; lists[l] != nullptr && i < counts[l]; ++i)
            if (lists[l][i].emitter != nullptr && Object::IDToPointer(lists[l][i].emitterInstanceID) != lists[l][i].emitter)
                lists[l][i].emitter = nullptr;
}

ParticleSystemSubEmitterData::~ParticleSystemSubEmitterData()
{
    if (emitter != nullptr && Object::IDToPointer(emitterInstanceID) == emitter)
        emitter->GetShapeModule().ReleaseMeshData();
}

void ParticleSystemSubEmitterData::Init(ParticleSystem* sub)
{
    sub->AllocateParticleArrays();
    emissionData = sub->GetEmissionModule().data;
    emitter = sub;
    emitterInstanceID = sub->GetInstanceID();
    ParticleSystemState& subState = sub->GetState();
    subState.stopEmitting = true;
    subState.invalidateProcedural = true;
    subState.isSubEmitter = true;
    if (sub->GetShapeModule().GetEnabled())
        sub->GetShapeModule().AcquireMeshData(subState.worldToLocal);
}

void KillParticle(const ParticleSystemReadOnlyState& readOnly, ParticleSystemState& state, ParticleSystemParticles& particles, size_t index,
                  size_t& count)
{
    // Besides rejecting a bad index, this keeps the unsigned count - 1 below from wrapping round
    // at zero.
    if (count == 0 || index >= count)
        return;
    // Must come before the move below, which overwrites the dying particle that the commands are
    // recorded from.
    for (int i = 0; i < state.numDeathSubEmitters && state.subEmittersDeath != nullptr; ++i)
    {
        // Made anew for each sub-emitter, so no fraction of a particle carries over from an
        // earlier death.
        ParticleSystemEmissionState fresh;
        RecordEmit(fresh, state.subEmittersDeath[i], readOnly, state, particles, kParticleSystemSubTypeDeath, i, unsigned(index), 0.0001F,
                   0.0001F, 1.0F);
    }
    // Killing index 2 of 5 puts particle 4 into slot 2 and leaves a count of 4.
    particles.element_assign(index, count - 1);
    --count;
}

bool GetTransformationMatrix(const Matrix4x4f*& out, bool simulationInWorld, bool moduleInWorld, const Matrix4x4f& localToWorld,
                             const Matrix4x4f& worldToLocal)
{
    const Matrix4x4f* inverse = nullptr;
    return GetTransformationMatrices(out, inverse, simulationInWorld, moduleInWorld, localToWorld, worldToLocal);
}

bool GetTransformationMatrices(const Matrix4x4f*& out, const Matrix4x4f*& inverse, bool simulationInWorld, bool moduleInWorld,
                               const Matrix4x4f& localToWorld, const Matrix4x4f& worldToLocal)
{
    if (simulationInWorld == moduleInWorld)
    {
        out = inverse = &Matrix4x4f::identity;
        return false;
    }
    // The results point at the caller's matrices, which must outlive their use.
    out = simulationInWorld ? &localToWorld : &worldToLocal;
    inverse = simulationInWorld ? &worldToLocal : &localToWorld;
    return true;
}

// The increment is atomic, so concurrent callers get different values. The first call after a
// start or a reset returns 4920.
int GetGlobalRandomSeed() { return ++gGlobalRandomSeed; }

void ResetGlobalRandomSeed() { gGlobalRandomSeed = kGlobalRandomSeedStart; }
