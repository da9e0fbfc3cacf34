// The legacy particle module's entry in the module manager: its six
// classes, and the frame hook that updates every active emitter once per
// frame and once more right after each scene load.
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Callbacks/PlayerLoopCallbacks.h"
#include "Runtime/Modules/ModuleManager.h"
#include "Runtime/ParticlesLegacy/EllipsoidParticleEmitter.h"
#include "Runtime/ParticlesLegacy/MeshParticleEmitter.h"
#include "Runtime/ParticlesLegacy/ParticleAnimator.h"
#include "Runtime/ParticlesLegacy/ParticleRenderer.h"
#include "Runtime/ParticlesLegacy/WorldParticleCollider.h"

namespace
{
    void UpdateAllLegacyParticles() { ParticleEmitter::UpdateAllParticleSystems(); }

    void RegisterParticlesLegacyClasses(ClassRegistrationContext&)
    {
        RegisterClass_ParticleAnimator();
        RegisterClass_EllipsoidParticleEmitter();
        RegisterClass_ParticleRenderer();
        RegisterClass_WorldParticleCollider();
        RegisterClass_MeshParticleEmitter();
        RegisterClass_ParticleEmitter();
    }

    void InitializeParticlesLegacyModule()
    {
        gPlayerLoopCallbacks.LegacyParticles33 = &UpdateAllLegacyParticles;
        GlobalCallbacks::Get().didCompleteSceneLoad.Register(&UpdateAllLegacyParticles);
    }

    // Nothing calls the hooks after the module is gone.
    void CleanupParticlesLegacyModule()
    {
        if (gPlayerLoopCallbacks.LegacyParticles33 == &UpdateAllLegacyParticles)
            gPlayerLoopCallbacks.LegacyParticles33 = nullptr;
        GlobalCallbacks::Get().didCompleteSceneLoad.Unregister(&UpdateAllLegacyParticles);
    }
}

void RegisterModule_ParticlesLegacy()
{
    ModuleManager& manager = ModuleManager::Get();
    manager.AddClassRegistration(&RegisterParticlesLegacyClasses);
    // Its script bindings callback is registered by the module list.
    manager.m_InitializeCallbacks.Register(&InitializeParticlesLegacyModule);
    manager.m_CleanupCallbacks.Register(&CleanupParticlesLegacyModule);
}
