// The particle module's entry in the module manager: its classes, its
// script bindings, and the module interface other subsystems reach it by.
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Interfaces/IParticleSystem.h"
#include "Runtime/Modules/ModuleManager.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemRenderer.h"

namespace
{
    class ParticlesModule final : public IParticleSystem
    {
    public:
        void SyncJobs() override { ParticleSystem::SyncJobs(true); }
    };

    void RegisterParticleSystemClasses(ClassRegistrationContext&)
    {
        RegisterClass_ParticleSystem();
        RegisterClass_ParticleSystemRenderer();
    }

    void InitializeParticleSystemModule()
    {
        void* memory = operator new(sizeof(ParticlesModule), kMemParticles, 16, "ParticleSystemModuleInterface",
                                    "ParticlesModule", "Runtime/ParticleSystem/ParticleSystemModuleRegistration", 24);
        SetIParticleSystem(::new (memory) ParticlesModule());
    }

    void CleanupParticleSystemModule()
    {
        IParticleSystem* module = GetIParticleSystem();
        if (module != nullptr)
            KORVI_DELETE(module, kMemParticles);
        SetIParticleSystem(nullptr);
    }
}

void RegisterModule_ParticleSystem()
{
    ModuleManager& manager = ModuleManager::Get();
    manager.AddClassRegistration(&RegisterParticleSystemClasses);
    // Its script bindings callback is registered by the module list.
    manager.m_InitializeCallbacks.Register(&InitializeParticleSystemModule);
    manager.m_CleanupCallbacks.Register(&CleanupParticleSystemModule);
}
