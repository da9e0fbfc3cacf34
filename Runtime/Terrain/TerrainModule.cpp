// The terrain module: its classes, its script bindings and the terrain
// manager it publishes as ITerrainManager.
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Modules/ModuleManager.h"
#include "Runtime/Terrain/Terrain.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TerrainManager.h"
#include "Runtime/Terrain/Tree.h"

void RegisterClass_TerrainData();
void RegisterClass_Terrain();
void RegisterClass_Tree();

namespace
{
    void RegisterTerrainClasses(ClassRegistrationContext& context)
    {
        ValidateRegisteredClassID(context, TerrainData::GetClassIDStatic(), "TerrainData");
        RegisterClass_TerrainData();
        ValidateRegisteredClassID(context, Terrain::GetClassIDStatic(), "Terrain");
        RegisterClass_Terrain();
        ValidateRegisteredClassID(context, Tree::GetClassIDStatic(), "Tree");
        RegisterClass_Tree();
    }
}

void RegisterModule_Terrain()
{
    ModuleManager& manager = ModuleManager::Get();
    manager.AddClassRegistration(&RegisterTerrainClasses);
    // Its script bindings callback is registered by the module list.
    manager.m_InitializeCallbacks.Register(&InitializeTerrainModule);
    manager.m_CleanupCallbacks.Register(&CleanupTerrainModule);
}
