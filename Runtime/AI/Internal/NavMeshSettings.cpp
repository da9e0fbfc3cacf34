/*
 * Connects scene loading, scene unloading and the collection of unused assets to the navigation
 * manager. InitializeClass makes the manager before it registers the callbacks, and CleanupClass
 * removes them before the manager is cleaned up, so both orders must be kept. A loaded scene's
 * navmesh data is handed over under the scene's handle, and the unload callback uses the same
 * handle to drop it.
 */
#include "Runtime/AI/Internal/NavMeshSettings.h"
#include "Runtime/AI/Internal/NavMeshManager.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Misc/GarbageCollectSharedAssets.h"
#include "Runtime/SceneManager/SceneCallbacks.h"
#include "Runtime/Serialize/AwakeFromLoadQueue.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

namespace
{
    // The manager names its loaded data by instance ID. Marking each as a root keeps the
    // collection from treating navmeshes in use as unreferenced assets.
    void MarkNavMeshDataRoots(GarbageCollectorThreadState& state)
    {
        NavMeshManager* manager = GetNavMeshManagerPtr();
        if (manager == nullptr)
            return;
        for (int i = 0; i < manager->GetLoadedDataCount(); ++i)
            MarkInstanceIDAsRoot(manager->GetNavMeshDataInstanceID(i), state);
    }

    NavMeshSettings* FirstSettingsInQueue(AwakeFromLoadQueue& queue)
    {
        for (int q = 0; q < AwakeFromLoadQueue::kMaxQueues; ++q)
        {
            for (const AwakeFromLoadQueue::Item& item : queue.GetQueue(q))
            {
                // An item may carry its object directly; otherwise the object is looked up by
                // instance ID, and one that is not found is skipped.
                Object* object = item.registerObjectPtr ? item.registerObjectPtr : Object::IDToPointer(item.objectPPtr.GetInstanceID());
                if (object != nullptr && object->IsDerivedFrom(NavMeshSettings::GetClassIDStatic()))
                    return static_cast<NavMeshSettings*>(object);
            }
        }
        return nullptr;
    }
}

NavMeshSettings::NavMeshSettings(const MemLabelId& label, ObjectCreationMode mode) : LevelGameManager(label, mode)
{
}

NavMeshSettings::~NavMeshSettings()
{
}

bool NavMeshSettings::ShouldWriteForBuild() const
{
    // The cast resolves the reference, so settings that point at missing data are left out of a
    // build just like settings that name none.
    return static_cast<NavMeshData*>(m_NavMeshData) != nullptr;
}

template<class TransferFunction>
void NavMeshSettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    transfer.Transfer(m_NavMeshData, "m_NavMeshData");
}

IMPLEMENT_OBJECT_SERIALIZE(NavMeshSettings)

void NavMeshSettings::OnSceneLoaded(int sceneHandle, AwakeFromLoadQueue& queue, int loadingMode)
{
    NavMeshManager* manager = GetNavMeshManagerPtr();
    if (manager == nullptr)
        return;
    // The additive loads do not register their settings in the context.
    NavMeshSettings* settings = (loadingMode == 1 || loadingMode == 5) ? FirstSettingsInQueue(queue) : GetNavMeshSettings();
    // A scene without settings loads nothing. Settings whose reference resolves to nothing still
    // reach the manager, with a null pointer.
    if (settings != nullptr)
        manager->LoadNavMeshData(sceneHandle, settings->GetNavMeshData());
}

void NavMeshSettings::OnSceneUnloaded(int sceneHandle)
{
    if (NavMeshManager* manager = GetNavMeshManagerPtr())
        manager->UnloadNavMeshData(sceneHandle);
}

void NavMeshSettings::InitializeClass()
{
    InitializeNavMeshManager();
    GlobalCallbacks::Get().didUnloadScene.Register(&NavMeshSettings::OnSceneUnloaded);
    SceneCallbacks::Get().beforeSceneAwake.Register(&NavMeshSettings::OnSceneLoaded);
    GarbageCollectionCallbacks::Get().markGarbageCollectionRoots.Register(&MarkNavMeshDataRoots);
}

void NavMeshSettings::CleanupClass()
{
    // Each Unregister must name the same function that InitializeClass registered.
    GlobalCallbacks::Get().didUnloadScene.Unregister(&NavMeshSettings::OnSceneUnloaded);
    SceneCallbacks::Get().beforeSceneAwake.Unregister(&NavMeshSettings::OnSceneLoaded);
    GarbageCollectionCallbacks::Get().markGarbageCollectionRoots.Unregister(&MarkNavMeshDataRoots);
    CleanupNavMeshManager();
}

NavMeshSettings* GetNavMeshSettings()
{
    // Can be null, as OnSceneLoaded allows for.
    return static_cast<NavMeshSettings*>(GetManagerPtrFromContext(ManagerContext::kNavMeshSettings));
}

void RegisterClass_NavMeshSettings()
{
    RegisterInitializeClassCallback(NavMeshSettings::GetClassIDStatic(), &NavMeshSettings::RegisterClass, &NavMeshSettings::InitializeClass,
                                    nullptr, &NavMeshSettings::CleanupClass);
}
