/*
 * Brings the terrain collider into the engine: it queues the class registration and the start and
 * stop callbacks, and publishes one shared object through which terrain code can add a collider
 * without knowing its class. Starting again reuses that object, and stopping withdraws it before
 * destroying it, so the published pointer never outlives it.
 */
#include "Runtime/TerrainPhysics/TerrainPhysicsModule.h"
#include <new>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Modules/ModuleManager.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/TerrainPhysics/TerrainCollider.h"

void RegisterClass_TerrainCollider();

namespace
{
    TerrainPhysicsModule* s_TerrainPhysics = nullptr;

    void RegisterTerrainPhysicsClasses(ClassRegistrationContext& context)
    {
        // Checks the class ID and stored name before the class itself is registered.
        ValidateRegisteredClassID(context, Korvi::TerrainCollider::GetClassIDStatic(), "TerrainCollider");
        RegisterClass_TerrainCollider();
    }
}

void TerrainPhysicsModule::AttachTerrainCollider(GameObject& gameObject, TerrainData* terrainData)
{
    // Added by its stored name; the result is null when the component could not be added or is of
    // another type, and then nothing more happens.
    Korvi::TerrainCollider* collider = dynamic_pptr_cast<Korvi::TerrainCollider*>(AddComponent(gameObject, "TerrainCollider"));
    if (collider != nullptr && terrainData != nullptr)
        collider->SetTerrainData(PPtr<TerrainData>(terrainData));
}

void InitializeTerrainPhysicsModule()
{
    if (s_TerrainPhysics == nullptr)
    {
        s_TerrainPhysics = NewAsNamedRoot<TerrainPhysicsModule>(kMemTerrainPhysics, "TerrainPhysicsInterface", "TerrainPhysicsModule", __FILE__, __LINE__);
    }
    SetITerrainPhysics(s_TerrainPhysics);
}

void CleanupTerrainPhysicsModule()
{
    // Withdraws the interface just when it is still this module's, so a replacement set by someone
    // else stays.
    if (GetITerrainPhysics() == s_TerrainPhysics)
        SetITerrainPhysics(nullptr);
    if (s_TerrainPhysics != nullptr)
    {
        // The object came from a labelled allocation, so it is destroyed by hand and its memory is
        // returned under the same label.
        s_TerrainPhysics->~TerrainPhysicsModule();
        KORVI_FREE(kMemTerrainPhysics, s_TerrainPhysics);
    }
    s_TerrainPhysics = nullptr;
}

void RegisterModule_TerrainPhysics()
{
    ModuleManager& manager = ModuleManager::Get();
    manager.AddClassRegistration(&RegisterTerrainPhysicsClasses);
    // Its script bindings callback is registered by the module list.
    manager.m_InitializeCallbacks.Register(&InitializeTerrainPhysicsModule);
    manager.m_CleanupCallbacks.Register(&CleanupTerrainPhysicsModule);
}
