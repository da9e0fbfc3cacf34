// The navigation module: its classes, in the order later navigation classes
// (agents, links, obstacles) take their places between. The manager is made
// by the scene settings' class initialisation, so the module's own
// initialise and cleanup callbacks have nothing to do.
#include "Runtime/AI/Internal/NavMeshAreas.h"
#include "Runtime/AI/Internal/NavMeshData.h"
#include "Runtime/AI/Internal/NavMeshSettings.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Modules/ModuleManager.h"

void RegisterClass_NavMeshAreas();
void RegisterClass_NavMeshData();
void RegisterClass_NavMeshSettings();

namespace
{
    void RegisterNavigationClasses(ClassRegistrationContext& context)
    {
        ValidateRegisteredClassID(context, NavMeshAreas::GetClassIDStatic(), "NavMeshAreas");
        RegisterClass_NavMeshAreas();
        ValidateRegisteredClassID(context, NavMeshData::GetClassIDStatic(), "NavMeshData");
        RegisterClass_NavMeshData();
        ValidateRegisteredClassID(context, NavMeshSettings::GetClassIDStatic(), "NavMeshSettings");
        RegisterClass_NavMeshSettings();
    }

    void InitializeNavigationModule() {}
    void CleanupNavigationModule() {}
}

void RegisterModule_AI()
{
    ModuleManager& manager = ModuleManager::Get();
    manager.AddClassRegistration(&RegisterNavigationClasses);
    // Its script bindings callback is registered by the module list.
    manager.m_InitializeCallbacks.Register(&InitializeNavigationModule);
    manager.m_CleanupCallbacks.Register(&CleanupNavigationModule);
}
