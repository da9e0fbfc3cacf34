#pragma once
// The one list of particle systems that must be updated, the fences of
// their update jobs and of the geometry jobs, and the generator of
// automatic seeds. gParticleSystemManager exists between the class's
// initialisation and cleanup (null outside). Main thread only.
#include <cstdint>
#include "Runtime/Jobs/JobTypes.h"
#include "Runtime/Math/Random/Rand.h"
#include "Runtime/Utilities/dynamic_array.h"

class ParticleSystem;

struct ParticleSystemManager
{
    // seed: the automatic-seed generator's seed (the wall-clock time in
    // seconds in the player; tests pass their own).
    explicit ParticleSystemManager(uint32_t seed);
    ~ParticleSystemManager();
    ParticleSystemManager(const ParticleSystemManager&) = delete;
    ParticleSystemManager& operator=(const ParticleSystemManager&) = delete;

    // Order is not stable: removal moves the last entry into the gap.
    dynamic_array<ParticleSystem*> activeEmitters;
    JobFence worldCollisionJobsFence;
    JobFence jobsFence;
    unsigned int geometryJobsFence = 0;
    bool updateJobsPending = false;
    Rand random;
};

extern ParticleSystemManager* gParticleSystemManager;

// The seed the next manager is made with; 0 means the wall clock.
void SetParticleSystemManagerSeedForTests(uint32_t seed);
uint32_t GetParticleSystemManagerSeed();

// Where the update phases read the frame delta (the time manager's when
// null): tests drive the phases on their own clock.
void SetParticleFrameDeltaSourceForTests(float (*source)());
