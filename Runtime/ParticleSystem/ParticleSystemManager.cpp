/*
 * Keeps the global pointer to the particle manager and ties the culling callback of particle
 * renderers to a manager's lifetime: the constructor registers it and the destructor takes out the
 * same function.
 */
#include "Runtime/ParticleSystem/ParticleSystemManager.h"
#include <ctime>
#include "Runtime/Camera/RenderCallbacks.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/Camera/SharedRendererData.h"

ParticleSystemManager* gParticleSystemManager = nullptr;

namespace
{
    const size_t kInitialActiveCapacity = 32;
    uint32_t s_SeedForTests = 0;
}

void SetParticleSystemManagerSeedForTests(uint32_t seed) { s_SeedForTests = seed; }

uint32_t GetParticleSystemManagerSeed()
{
    // The clock counts whole seconds, so two managers made within the same second get the same
    // seed.
    return s_SeedForTests != 0 ? s_SeedForTests : static_cast<uint32_t>(time(nullptr));
}

ParticleSystemManager::ParticleSystemManager(uint32_t seed) : activeEmitters(kMemDynamicArray), random(seed)
{
    activeEmitters.reserve(kInitialActiveCapacity);
    RenderCallbacks::Get().rendererCullingCallbacks[kRendererParticleSystem].Register(&ParticleSystem::RendererCullingOutputReady);
}

ParticleSystemManager::~ParticleSystemManager()
{
    RenderCallbacks::Get().rendererCullingCallbacks[kRendererParticleSystem].Unregister(&ParticleSystem::RendererCullingOutputReady);
}
