#include "Runtime/ParticleSystem/Modules/ParticleSystemState.h"
#include <algorithm>
#include <cmath>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemReadOnlyState.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"

ParticleSystemState::ParticleSystemState() : emitReplay(kMemParticles)
{
    localToWorld.SetIdentity();
    worldToLocal.SetIdentity();
}

ParticleSystemState::~ParticleSystemState() { ClearSubEmitterCommandBuffer(); }

void ParticleSystemState::Tick(const ParticleSystemReadOnlyState& readOnly, float dt)
{
    t += dt;
    if (!readOnly.looping)
        t = std::min(t, readOnly.lengthInSec);
    else if (t > readOnly.lengthInSec)
    {
        t -= readOnly.lengthInSec;
        ++numLoops;
    }
    for (int i = 0; i < commandCount; ++i)
        commands[i].age += dt;
}

void ParticleSystemState::ClearSubEmitterCommandBuffer()
{
    if (commands != nullptr)
        KORVI_FREE(kMemTempAlloc, commands);
    commands = nullptr;
    commandCapacity = 0;
    commandCount = 0;
    numBirthSubEmitters = numCollisionSubEmitters = numDeathSubEmitters = 0;
}

void KillParticle(const ParticleSystemReadOnlyState&, ParticleSystemState&, ParticleSystemParticles& particles, size_t index, size_t& count)
{
    // Death sub-emitters queue their commands here once the sub-emitter
    // module can name children.
    if (count == 0 || index >= count)
        return;
    particles.element_assign(index, count - 1);
    --count;
}
