// The navigation module: its classes, in the order later navigation classes
// (agents, links, obstacles) take their places between. The manager is made
// by the scene settings' class initialisation, so the module's own
// initialise and cleanup callbacks have nothing to do.
#include "Runtime/AI/Internal/Components/NavMeshAgent.h"
#include "Runtime/AI/Internal/Components/NavMeshObstacle.h"
#include "Runtime/AI/Internal/Components/OffMeshLink.h"
#include "Runtime/AI/Internal/NavMeshAreas.h"
#include "Runtime/AI/Internal/NavMeshData.h"
#include "Runtime/AI/Internal/NavMeshSettings.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Modules/ModuleManager.h"

void RegisterClass_NavMeshAreas();
void RegisterClass_NavMeshData();
void RegisterClass_NavMeshSettings();
void RegisterClass_OffMeshLink();
void RegisterClass_NavMeshAgent();
void RegisterClass_NavMeshObstacle();

namespace
{
    void RegisterNavigationClasses(ClassRegistrationContext& context)
    {
        ValidateRegisteredClassID(context, NavMeshAreas::GetClassIDStatic(), "NavMeshAreas");
        RegisterClass_NavMeshAreas();
        ValidateRegisteredClassID(context, NavMeshData::GetClassIDStatic(), "NavMeshData");
        RegisterClass_NavMeshData();
        ValidateRegisteredClassID(context, NavMeshAgent::GetClassIDStatic(), "NavMeshAgent");
        RegisterClass_NavMeshAgent();
        ValidateRegisteredClassID(context, NavMeshSettings::GetClassIDStatic(), "NavMeshSettings");
        RegisterClass_NavMeshSettings();
        ValidateRegisteredClassID(context, OffMeshLink::GetClassIDStatic(), "OffMeshLink");
        RegisterClass_OffMeshLink();
        ValidateRegisteredClassID(context, NavMeshObstacle::GetClassIDStatic(), "NavMeshObstacle");
        RegisterClass_NavMeshObstacle();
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
