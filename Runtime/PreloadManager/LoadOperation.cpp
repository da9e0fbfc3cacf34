/*
 * Loads lists of instance IDs on the loading thread and builds the operations that load resources
 * by path or unload assets and streams. Perform runs on the loading thread and the integration
 * methods on the main thread; for a load, m_TimeSliceQueue carries the IDs from one to the other.
 * The creating functions finish setting up an operation before AddToQueue, because the loading
 * thread may take it from then on. The queue adds a reference of its own, so the one from new
 * stays with the caller.
 */
#include "Runtime/PreloadManager/LoadOperation.h"
#include "Runtime/Misc/GarbageCollectSharedAssets.h"
#include "Runtime/Misc/ResourceManager.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Serialize/PersistentManager.h"

namespace
{
    const ProfilerInformation kPerformMarker("Loading.Perform [Preloading assets]", kLoadingProfilerGroup);
    const float kPerformedProgress = 0.9f;
}

// No loading thread and no integration step will touch this operation, so its creator makes both
// status changes here.
void LoadOperation::SetNoWorkToDo()
{
    SetProgress(1.0f);
    SetStatus(kPerformed);
    SetStatus(kIntegrated);
}

void LoadOperation::InitializeProgress(LoadProgress& progress, int totalCount)
{
    // The record writes a plain float; the operation's field is read by the
    // main thread only as a display value.
    progress.progress = reinterpret_cast<float*>(&GetProgressField());
    // Loaded items fill the progress only up to 0.9. LoadOperation::Perform sets 1.0 itself after
    // the load, while a scene load stays at 0.9 until it has been integrated.
    progress.scale = kPerformedProgress;
    progress.totalItems = static_cast<float>(totalCount);
    progress.processedItems = 0.0f;
    progress.callbacks.push_back(LoadProgress::Entry{AddToTimeSliceAwakeFromLoadQueueProgressCallback, &m_TimeSliceQueue});
}

void LoadOperation::Perform()
{
    PROFILER_AUTO(kPerformMarker, nullptr);
    PersistentManager& persistent = *GetPersistentManagerPtr();
    LoadProgress progress;
    InitializeProgress(progress, static_cast<int>(m_InstanceIDs.size()));
    persistent.LoadObjectsThreaded(m_InstanceIDs.data(), static_cast<int>(m_InstanceIDs.size()), &progress);
    dynamic_array<int> waiting(kMemTempAlloc);
    // Moves the IDs still waiting in the persistent manager into this operation's queue, from
    // which IntegrateTimeSliced awakens them.
    persistent.ExtractTimeSliceAwakeFromLoadQueue(waiting);
    m_TimeSliceQueue.AddInstanceIDs(waiting);
    m_InstanceIDs.clear();
    SetProgress(1.0f);
}

LoadResourceOperation* LoadResourceOperation::LoadResource(const core::string& path)
{
    LoadResourceOperation* operation = new LoadResourceOperation();
    core::string name("Loading resource asset: ");
    name += path;
    operation->SetDebugName(name);
    ResourceManager* resources = GetResourceManagerPtr();
    ResourceManager::Range range;
    if (resources != nullptr)
        range = path.empty() ? resources->GetAll() : resources->GetPathRange(path);
    // The null test comes first, so a range that was never assigned is not compared.
    if (resources == nullptr || range.first == range.second)
    {
        operation->SetNoWorkToDo();
        return operation;
    }
    for (ResourceManager::Container::const_iterator i = range.first; i != range.second; ++i)
        resources->FindDependencies(i->second.GetInstanceID(), operation->m_InstanceIDs);
    GetPreloadManager().AddToQueue(operation);
    return operation;
}

void UnloadUnusedAssetsOperation::Perform()
{
    GetPersistentManagerPtr()->UnloadNonDirtyStreams();
}

void UnloadUnusedAssetsOperation::IntegrateMainThread()
{
    GarbageCollectSharedAssets(m_IncludeManaged);
    SetProgress(1.0f);
}

void UnloadNonDirtyStreamsOperation::Perform()
{
    GetPersistentManagerPtr()->UnloadNonDirtyStreams();
}

UnloadUnusedAssetsOperation* CreateUnloadUnusedAssetsOperation(bool includeManaged)
{
    UnloadUnusedAssetsOperation* operation = new UnloadUnusedAssetsOperation(includeManaged);
    GetPreloadManager().AddToQueue(operation);
    return operation;
}

UnloadNonDirtyStreamsOperation* CreateUnloadNonDirtyStreamsOperation()
{
    UnloadNonDirtyStreamsOperation* operation = new UnloadNonDirtyStreamsOperation();
    GetPreloadManager().AddToQueue(operation);
    return operation;
}

void UnloadUnusedAssetsImmediate(bool includeManaged)
{
    // Release gives up only the creator's reference; the queue's own keeps the operation alive
    // until it is integrated. The wait then completes everything queued, not just this operation.
    CreateUnloadUnusedAssetsOperation(includeManaged)->Release();
    GetPreloadManager().WaitForAllAsyncOperationsToComplete();
}
