#pragma once
// The preload operations that the concrete loading jobs share:
// LoadOperation loads a list of instance IDs on the loading thread and
// awakens the time-sliced ones on the main thread while loading goes on;
// the two unloading operations hold the loading thread until the main
// thread has integrated them. Each is created with one reference, which
// its creator owns.
#include "Runtime/Core/Containers/String.h"
#include "Runtime/PreloadManager/PreloadManager.h"
#include "Runtime/PreloadManager/TimeSliceAwakeFromLoadQueue.h"
#include "Runtime/Utilities/dynamic_array.h"

struct LoadProgress;

class LoadOperation : public PreloadManagerOperation
{
public:
    LoadOperation() : m_InstanceIDs(kMemThread) {}

    void Perform() override;
    bool IntegrateTimeSliced(int budgetMilliseconds) override { return m_TimeSliceQueue.IntegrateTimeSliced(budgetMilliseconds); }
    void IntegrateMainThread() override { m_TimeSliceQueue.FreeBuffers(); }
    core::string GetDebugName() override { return m_DebugName; }

    void SetDebugName(const core::string& name) { m_DebugName = name; }
    dynamic_array<int>& GetInstanceIDs() { return m_InstanceIDs; }
    // Complete without being queued: progress 1, status 1, then 2.
    void SetNoWorkToDo();

protected:
    ~LoadOperation() override {}
    // The progress record of a threaded load reporting into this operation
    // (up to 0.9) and queueing time-sliced objects.
    void InitializeProgress(LoadProgress& progress, int totalCount);

    dynamic_array<int> m_InstanceIDs;
    TimeSliceAwakeFromLoadQueue m_TimeSliceQueue;
    core::string m_DebugName;
};

// The script API's asynchronous resource load.
class LoadResourceOperation : public LoadOperation
{
public:
    // The resources registered under the path (letter case of ASCII capitals
    // ignored), all of them for an empty path, with their dependencies; done
    // at once without queueing when none matched. The caller owns the reference.
    static LoadResourceOperation* LoadResource(const core::string& path);

private:
    ~LoadResourceOperation() override {}
};

class UnloadUnusedAssetsOperation : public PreloadManagerOperation
{
public:
    explicit UnloadUnusedAssetsOperation(bool includeManaged) : m_IncludeManaged(includeManaged) {}
    void Perform() override;
    void IntegrateMainThread() override;
    bool GetAllowParallelExecution() override { return false; }
    core::string GetDebugName() override { return "Garbage Collect Assets"; }

private:
    ~UnloadUnusedAssetsOperation() override {}
    bool m_IncludeManaged;
};

class UnloadNonDirtyStreamsOperation : public PreloadManagerOperation
{
public:
    void Perform() override;
    bool GetAllowParallelExecution() override { return false; }
    core::string GetDebugName() override { return "Unload Non-Dirty Streams"; }

private:
    ~UnloadNonDirtyStreamsOperation() override {}
};

// Created and queued; the caller owns the returned reference.
UnloadUnusedAssetsOperation* CreateUnloadUnusedAssetsOperation(bool includeManaged);
UnloadNonDirtyStreamsOperation* CreateUnloadNonDirtyStreamsOperation();
// Queues one, releases it and waits for every loading operation.
void UnloadUnusedAssetsImmediate(bool includeManaged);
