#pragma once
// The engine-wide driver of playable graphs, and the owner of the services
// the graph stands on: the pool of connection lists, the handle nodes, the
// table of script callbacks per class and the queue of playables waiting to
// be released.
//
// It fills nine player-loop slots when made: two advance the time of playing
// controllers (per frame, per fixed step), seven run the director stages.
// A stage prepares the graphs whose prepare stage it is (as a job-for-each
// when no script playable is in the graph) and then calls the stage callbacks
// the players asked for. Controllers played or stopped during a stage join or
// leave at the start of the next one, so the lists never change while a stage
// runs. Main thread; the pool, the free lists and the queues are mutex-locked
// stacks and may also be used from jobs.
#include <atomic>
#include <cstdint>
#include <map>
#include <vector>
#include "Runtime/Director/Core/DirectorTypes.h"
#include "Runtime/Director/Core/FrameData.h"
#include "Runtime/Director/Core/HPlayable.h"
#include "Runtime/Director/Core/Playable.h"
#include "Runtime/Scripting/ScriptingTypes.h"
#include "Runtime/Threads/MutexLockedStack.h"
#include "Runtime/Utilities/dynamic_array.h"

class DirectorPlayer;
class PlayableController;

struct alignas(8) DirectorJob
{
    PlayableController* controller;
    DirectorPlayer* player;
    int port;
    Playable* root;
    uint64_t lastTopologyHash;
};

struct AdvanceTimeJob
{
    PlayableController* controller;
};

typedef void (*DirectorStageCallback)(const dynamic_array<DirectorJob>& jobs);

struct StageDesc
{
    DirectorStageCallback callback;
    DirectorStage stage;
};

struct ProcessFrameJobGroup
{
    DirectorStageCallback callback;
    dynamic_array<DirectorJob> jobs;
};

// The script callbacks of one class, in this order.
struct PlayableMethods
{
    enum { kPrepareFrame = 0, kProcessFrame, kOnSetTime, kOnSetPlayState, kOnDestroy, kCount };
    ScriptingMethodMono methods[kCount];
};

class DirectorManager
{
public:
    // Pooled connection lists in five buckets of 4, 8, 16, 32 and 64 ports.
    class ConnectionPool
    {
    public:
        enum { kBucketCount = 5 };

        ConnectionPool();
        void InitializePool(unsigned highestBucket, float growthFactor);
        ConnectionList* Allocate(int bucket);
        void Free(ConnectionList* list);
        // A list with room for one more input: the next bucket's list with the
        // ports copied (the old one freed), or past the last bucket the same
        // list with both capacities doubled.
        ConnectionList* SwitchBucket(ConnectionList* list);
        // Refills, once per frame, the buckets an allocation found empty.
        void GrowEmptyBuckets();
        ConnectionList* CreateItem(int bucket);
        int NumInFlightConnections() const;
        void ClearUnsafe();
        void Destruct();

        int GetCreatedCount(int bucket) const { return m_Created[bucket].load(); }
        int GetInFlightCount(int bucket) const { return m_InFlight[bucket].load(); }
        bool HasGrowRequest() const { return m_GrowRequest.load() != 0; }

    private:
        float m_GrowthFactor;
        std::atomic<int> m_GrowRequest;
        std::atomic<int> m_Created[kBucketCount];
        std::atomic<int> m_InFlight[kBucketCount];
        MutexLockedStack* m_FreeStacks[kBucketCount];
    };

    DirectorManager();
    ~DirectorManager();
    DirectorManager(const DirectorManager&) = delete;
    DirectorManager& operator=(const DirectorManager&) = delete;

    void InitializeClass();
    void CleanupClass();
    void OnExitPlayMode();
    void OnEnable() {}
    void OnDisable() {}
    int GenerateUniqueId();

    // Controllers.
    void ScheduleForAdd(PlayableController* controller);
    void ScheduleForRemoval(PlayableController* controller);
    void AddScheduledPlayableControllers();
    void StopScheduledPlayableControllers();
    void AddToManager(PlayableController* controller);
    void RemoveFromManager(PlayableController* controller);
    void RemoveFromManager(DirectorPlayer* player);
    static void RemoveControllerFromArray(dynamic_array<DirectorJob>& jobs, const PlayableController* controller);
    // Drops every job whose root is the playable (it is being released).
    void RemoveJobsOfRoot(const Playable* root);
    static void RemoveControllerFromArray(std::vector<ProcessFrameJobGroup>& groups, const PlayableController* controller);

    // Frame work.
    void OnAdvanceTime();
    void OnFixedAdvanceTime();
    void ExecuteStage(DirectorStage stage);
    static void PrepareFrameFunc(DirectorJob* jobs, unsigned index);
    static void AdvanceTimeFunc(AdvanceTimeJob* jobs, unsigned index);
    static void FixedAdvanceTimeFunc(AdvanceTimeJob* jobs, unsigned index);
    bool IsExecutingStage() const { return m_ExecutingStage; }

    // Script objects and callbacks.
    static ScriptingObjectPtr FinishConstruction(ScriptingObjectPtr object, const HPlayable& handle);
    int16_t CacheScriptingMethodsForClass(ScriptingClassPtr klass);
    const PlayableMethods& GetScriptMethods(int16_t index) const;

    // Destruction.
    static bool CanScheduleForDestruction(const Playable* playable);
    static void ScheduleForDestruction(Playable* playable);
    static void ScheduleForDestructionInternal(Playable* playable);
    static void DestroyPendingPlayables();
    // While held (a walk is calling script code that may destroy what it
    // walks), DestroyPendingPlayables releases nothing.
    static void HoldDestruction() { ms_DestructionHold++; }
    static void ReleaseDestruction() { ms_DestructionHold--; }

    // Handle nodes.
    static HNode* CreateNode();
    static void FreeNode(HNode* node);
    static HNode* AcquireNode();

    // What the lists hold, for the tests and the fuzz target.
    const dynamic_array<DirectorJob>& GetPrepareJobs(DirectorStage stage, bool multithreaded) const
    {
        return multithreaded ? m_MultithreadedPrepareJobs[stage] : m_MainThreadPrepareJobs[stage];
    }
    const std::vector<ProcessFrameJobGroup>& GetStageGroups(DirectorStage stage) const { return m_StageGroups[stage]; }
    const dynamic_array<AdvanceTimeJob>& GetAdvanceJobs(bool fixed) const { return fixed ? m_FixedAdvanceJobs : m_AdvanceJobs; }

    static ConnectionPool m_ConnectionPool;
    static MutexLockedStack* m_HNodefreeList;
    static MutexLockedStack* m_PlayablesBeingRemoved;
    static MutexLockedStack* m_PlayableControllersScheduledForAdd;
    static MutexLockedStack* m_PlayableControllersScheduledForRemoval;
    static float m_DspTime;
    static float m_DeltaTime;
    static float m_UnscaledDeltaTime;
    static float m_FixedDeltaTime;
    static std::atomic<int> m_NextUniqueId;

private:
    static void PushNode(MutexLockedStack* stack, void* data);
    static void OnExitPlayModeCallback();

    dynamic_array<DirectorJob> m_MultithreadedPrepareJobs[kDirectorStageCount];
    dynamic_array<DirectorJob> m_MainThreadPrepareJobs[kDirectorStageCount];
    std::vector<ProcessFrameJobGroup> m_StageGroups[kDirectorStageCount];
    dynamic_array<AdvanceTimeJob> m_AdvanceJobs;
    dynamic_array<AdvanceTimeJob> m_FixedAdvanceJobs;
    std::map<ScriptingClassPtr, int16_t> m_ScriptClassIndices;
    dynamic_array<PlayableMethods> m_ScriptMethods;
    bool m_ExecutingStage;
    static int ms_DestructionHold;
};

DirectorManager& GetDirectorManager();
