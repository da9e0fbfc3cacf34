#include "Runtime/Director/Core/DirectorManager.h"
#include <mono/metadata/attrdefs.h>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Callbacks/PlayerLoopCallbacks.h"
#include "Runtime/Director/Core/DirectorPlayer.h"
#include "Runtime/Director/Core/PlayableController.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Mono/MonoIncludes.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Scripting/ScriptingBackendApi.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "Runtime/Utilities/RuntimeStatic.h"

// A node made by CreateNode starts at version 10 too, so it is the null node pointer that tells
// this handle apart, not the version.
const HPlayable HPlayable::Null = {nullptr, 10};

DirectorManager::ConnectionPool DirectorManager::m_ConnectionPool;
MutexLockedStack* DirectorManager::m_HNodefreeList = nullptr;
MutexLockedStack* DirectorManager::m_PlayablesBeingRemoved = nullptr;
MutexLockedStack* DirectorManager::m_PlayableControllersScheduledForAdd = nullptr;
MutexLockedStack* DirectorManager::m_PlayableControllersScheduledForRemoval = nullptr;
float DirectorManager::m_DspTime = 0.0f;
float DirectorManager::m_DeltaTime = 0.0f;
float DirectorManager::m_UnscaledDeltaTime = 0.0f;
float DirectorManager::m_FixedDeltaTime = 0.0f;
std::atomic<int> DirectorManager::m_NextUniqueId(0);
int DirectorManager::ms_DestructionHold = 0;

namespace
{
    RuntimeStatic<DirectorManager> s_DirectorManager(kMemDirector, 16, nullptr, nullptr, kRuntimeStaticCreateAtStartup, 0);

    const ProfilerInformation kDirectorAdvanceTime("Director.AdvanceTime", kGroupAnimation);
    const ProfilerInformation kDirectorFixedAdvanceTime("Director.FixedAdvanceTime", kGroupAnimation);
    const ProfilerInformation kDirectorPrepareFrame("Director.PrepareFrame", kGroupAnimation);
    const ProfilerInformation kDirectorProcessFrame("Director.ProcessFrame", kGroupAnimation);
    // Indexed directly by the stage in ExecuteStage, so the entries must follow the order of the
    // stage values.
    const ProfilerInformation kDirectorStageMarkers[kDirectorStageCount] = {
        ProfilerInformation("Director.ExecuteStage0", kGroupAnimation), ProfilerInformation("Director.ExecuteStage1", kGroupAnimation),
        ProfilerInformation("Director.ExecuteStage2", kGroupAnimation), ProfilerInformation("Director.ExecuteStage3", kGroupAnimation),
        ProfilerInformation("Director.ExecuteStage4", kGroupAnimation), ProfilerInformation("Director.ExecuteStage5", kGroupAnimation),
        ProfilerInformation("Director.ExecuteStage6", kGroupAnimation)};

    const int kHandleNodesAtStart = 128;
    // The position of a name is its index in PlayableMethods::methods; changing the order here
    // changes which callback each slot holds.
    const char* const kScriptMethodNames[PlayableMethods::kCount] = {"PrepareFrame", "ProcessFrame", "OnSetTime", "OnSetPlayState", "OnDestroy"};

    // One stack entry of the controller queues and the release queue.
    struct QueueNode
    {
        // Has to stay the first member: the code that drains a stack casts the popped AtomicNode
        // pointer back to QueueNode in order to delete it.
        AtomicNode link;
    };

    // The loop slots hold plain functions without arguments, so the stage is fixed as a template
    // argument and each stage gets a function of its own.
    template<DirectorStage stage>
    void ExecuteStageSlot() { GetDirectorManager().ExecuteStage(stage); }
    void AdvanceTimeSlot() { GetDirectorManager().OnAdvanceTime(); }
    void FixedAdvanceTimeSlot() { GetDirectorManager().OnFixedAdvanceTime(); }

    void PrepareFrameJob(void* data, unsigned index) { DirectorManager::PrepareFrameFunc(static_cast<DirectorJob*>(data), index); }
    void AdvanceTimeJobFunc(void* data, unsigned index) { DirectorManager::AdvanceTimeFunc(static_cast<AdvanceTimeJob*>(data), index); }
    void FixedAdvanceTimeJobFunc(void* data, unsigned index) { DirectorManager::FixedAdvanceTimeFunc(static_cast<AdvanceTimeJob*>(data), index); }

    // Removes the jobs that match by moving the last job into their place
    // (the order is not kept).
    template<class Match>
    void SwapRemoveJobs(dynamic_array<DirectorJob>& jobs, Match match)
    {
        // The index stays put after a removal, because the job moved in from the end has not been
        // tested yet. With A1, B, A2 and a match on A, A2 lands in slot 0, is removed in turn, and
        // B remains.
        for (size_t i = 0; i < jobs.size();)
        {
            if (match(jobs[i]))
            {
                jobs[i] = jobs.back();
                jobs.pop_back();
            }
            else
                i++;
        }
    }

    // Sets found to true but does not reset it, so RemoveFromManager can pass one flag through
    // both advance arrays.
    void RemoveAdvanceJob(dynamic_array<AdvanceTimeJob>& jobs, const PlayableController* controller, bool& found)
    {
        for (size_t i = 0; i < jobs.size(); i++)
        {
            if (jobs[i].controller != controller)
                continue;
            jobs[i] = jobs.back();
            jobs.pop_back();
            found = true;
            return;
        }
    }
}

DirectorManager& GetDirectorManager() { return *s_DirectorManager; }

DirectorManager::DirectorManager() : m_AdvanceJobs(kMemDirector), m_FixedAdvanceJobs(kMemDirector), m_ScriptMethods(kMemDirector), m_ExecutingStage(false)
{
    // These are arrays of dynamic arrays, so their label is set here, while they are still empty,
    // and not in the initializer list.
    for (int s = 0; s < kDirectorStageCount; s++)
    {
        m_MultithreadedPrepareJobs[s].set_memory_label(kMemDirector);
        m_MainThreadPrepareJobs[s].set_memory_label(kMemDirector);
    }
    InitializeClass();
}

DirectorManager::~DirectorManager()
{
    // Must come before CleanupClass, which destroys the removal queue; destroyed controllers still
    // waiting in it are deleted by this call.
    StopScheduledPlayableControllers();
    CleanupClass();
    // An exit from play mode after this must not make a manager anew.
    GlobalCallbacks::Get().exitPlayMode.Unregister(&OnExitPlayModeCallback);
}

void DirectorManager::InitializeClass()
{
    gPlayerLoopCallbacks.Director8 = &AdvanceTimeSlot;
    gPlayerLoopCallbacks.Director9 = &FixedAdvanceTimeSlot;
    gPlayerLoopCallbacks.Director11 = &ExecuteStageSlot<kDirectorStageFixedUpdate>;
    gPlayerLoopCallbacks.Director16 = &ExecuteStageSlot<kDirectorStageFixedUpdatePostPhysics>;
    gPlayerLoopCallbacks.Director22 = &ExecuteStageSlot<kDirectorStageUpdate>;
    gPlayerLoopCallbacks.Director24 = &ExecuteStageSlot<kDirectorStagePreLateUpdate>;
    gPlayerLoopCallbacks.Director26 = &ExecuteStageSlot<kDirectorStagePostLegacyAnimation>;
    gPlayerLoopCallbacks.Director32 = &ExecuteStageSlot<kDirectorStagePostLateUpdate>;
    gPlayerLoopCallbacks.Director37 = &ExecuteStageSlot<kDirectorStageUnused>;
    // The array logs when it is full.
    if (!GlobalCallbacks::Get().exitPlayMode.IsRegistered(&OnExitPlayModeCallback))
        GlobalCallbacks::Get().exitPlayMode.Register(&OnExitPlayModeCallback);
    // InitializePool ignores the 4. The factor 1.0 makes a drained bucket grow by as many lists as
    // it has created so far.
    m_ConnectionPool.InitializePool(4, 1.0f);
    m_PlayableControllersScheduledForRemoval = CreateMutexLockedStack();
    m_PlayableControllersScheduledForAdd = CreateMutexLockedStack();
    m_PlayablesBeingRemoved = CreateMutexLockedStack();
    m_HNodefreeList = CreateMutexLockedStack();
    // FreeNode raises the version, so these nodes enter the list at 11, while one that AcquireNode
    // has to create on demand starts at 10.
    for (int i = 0; i < kHandleNodesAtStart; i++)
        FreeNode(CreateNode());
    m_ExecutingStage = false;
    m_NextUniqueId = 0;
}

void DirectorManager::CleanupClass()
{
    m_ConnectionPool.Destruct();
    DestroyMutexLockedStack(m_PlayableControllersScheduledForRemoval);
    DestroyMutexLockedStack(m_PlayableControllersScheduledForAdd);
    DestroyMutexLockedStack(m_PlayablesBeingRemoved);
    // Null marks the queues as gone: StopScheduledPlayableControllers and DestroyPendingPlayables
    // test for it and return, so a call after the teardown does nothing.
    m_PlayableControllersScheduledForRemoval = nullptr;
    m_PlayableControllersScheduledForAdd = nullptr;
    m_PlayablesBeingRemoved = nullptr;
    // Reaches the nodes on the free list only; a node still in use by a handle is not among them.
    while (AtomicNode* node = m_HNodefreeList->Pop())
    {
        HNode* handleNode = reinterpret_cast<HNode*>(node);
        KORVI_DELETE(handleNode, kMemDirector);
    }
    DestroyMutexLockedStack(m_HNodefreeList);
    m_HNodefreeList = nullptr;
}

void DirectorManager::OnExitPlayModeCallback()
{
    GetDirectorManager().OnExitPlayMode();
}

void DirectorManager::OnExitPlayMode()
{
    // Controllers leave first, so that their jobs no longer refer to the root playables which the
    // next call may delete.
    StopScheduledPlayableControllers();
    DestroyPendingPlayables();
    // The map holds positions in the method table, so both must be emptied together; an index that
    // outlived the table would select a wrong entry or none.
    m_ScriptClassIndices.clear();
    m_ScriptMethods.clear();
}

// The counter is raised before it is read, so the first id after InitializeClass is 1, and the
// atomic increment gives concurrent callers different ids.
int DirectorManager::GenerateUniqueId() { return ++m_NextUniqueId; }

// ---- Handle nodes

HNode* DirectorManager::CreateNode()
{
    HNode* node = KORVI_NEW(HNode, kMemDirector)();
    node->link._next = nullptr;
    node->version = 10;
    node->target = nullptr;
    return node;
}

// The new version makes handles from the node's earlier use stop matching. It is raised before the
// push, because another thread may take the node as soon as it is on the stack.
void DirectorManager::FreeNode(HNode* node)
{
    node->target = nullptr;
    node->version++;
    m_HNodefreeList->Push(&node->link);
}

HNode* DirectorManager::AcquireNode()
{
    // A recycled node keeps the version FreeNode gave it and has a null target, so the caller
    // still has to set the target. The cast relies on link being the first member of HNode.
    AtomicNode* node = m_HNodefreeList->Pop();
    return node != nullptr ? reinterpret_cast<HNode*>(node) : CreateNode();
}

// ---- Script objects and their callbacks

ScriptingObjectPtr DirectorManager::FinishConstruction(ScriptingObjectPtr object, const HPlayable& handle)
{
    if (object == nullptr)
        return nullptr;
    MonoClass* klass = mono_object_get_class(object);
    // Local copies, because mono_field_set_value takes the address of the value when the field is
    // not a reference.
    void* node = handle.node;
    int32_t version = static_cast<int32_t>(handle.version);
    if (mono_class_is_valuetype(klass))
    {
        // The first two instance fields (node, then version), written where
        // the runtime placed them.
        void* iterator = nullptr;
        MonoClassField* fields[2] = {nullptr, nullptr};
        int found = 0;
        while (found < 2)
        {
            MonoClassField* field = mono_class_get_fields(klass, &iterator);
            if (field == nullptr)
                break;
            // The iterator returns static fields as well; they hold no part of the instance and
            // would shift the two positions.
            if ((mono_field_get_flags(field) & MONO_FIELD_ATTR_STATIC) == 0)
                fields[found++] = field;
        }
        // The types are checked because the write copies as many bytes as the field is wide. A
        // struct with other leading fields is returned without a handle.
        if (found == 2 && mono_type_get_type(mono_field_get_type(fields[0])) == MONO_TYPE_I &&
            mono_type_get_type(mono_field_get_type(fields[1])) == MONO_TYPE_I4)
        {
            mono_field_set_value(object, fields[0], &node);
            mono_field_set_value(object, fields[1], &version);
        }
        // A value type has no parameterless constructor to run; asking the
        // runtime for one aborts the process.
        return object;
    }
    else
    {
        ScriptingMethodMono setHandle = Scripting::GetMethodWithSearchOptions(klass, "SetHandle", 1);
        if (!setHandle.IsNull())
        {
            ScriptingInvocation invocation(object, setHandle);
            invocation.arguments.AddInt(version);
            invocation.arguments.AddIntPtr(node);
            invocation.Invoke();
        }
    }
    // Comes after SetHandle, so managed code that runs during the initialization can already use
    // the handle.
    InitManagedObject(object);
    return object;
}

// Returns a 1-based position in m_ScriptMethods, or -1 when the class overrides none of the
// callbacks.
int16_t DirectorManager::CacheScriptingMethodsForClass(ScriptingClassPtr klass)
{
    if (klass == nullptr)
        return -1;
    auto known = m_ScriptClassIndices.find(klass);
    if (known != m_ScriptClassIndices.end())
        return known->second;
    ScriptingClassPtr topmost = klass;
    // Climbs to the root of the hierarchy, which the two lookups below take as their upper end.
    while (ScriptingClassPtr parent = scripting_class_get_parent(topmost))
        topmost = parent;
    klass = Scripting::GetFirstNonGenericParentClass(klass, topmost);
    // Several classes can lead to the same non-generic parent, so the map is asked again before a
    // second entry is made for it.
    known = m_ScriptClassIndices.find(klass);
    if (known != m_ScriptClassIndices.end())
        return known->second;
    PlayableMethods entry;
    bool any = false;
    for (int i = 0; i < PlayableMethods::kCount; i++)
    {
        entry.methods[i] = Scripting::GetOverrideMethodOnly(kScriptMethodNames[i], klass, topmost);
        any = any || !entry.methods[i].IsNull();
    }
    if (!any)
    {
        // The miss is stored as well, so the next call with this class ends at the map and does
        // not repeat the five lookups.
        m_ScriptClassIndices[klass] = -1;
        return -1;
    }
    m_ScriptMethods.push_back(entry);
    // Taken after the push, so the first entry gets index 1; GetScriptMethods subtracts the 1
    // again.
    const int16_t index = static_cast<int16_t>(m_ScriptMethods.size());
    m_ScriptClassIndices[klass] = index;
    return index;
}

const PlayableMethods& DirectorManager::GetScriptMethods(int16_t index) const
{
    // Callers must sort out -1 beforehand: it would become -2 here and, as a size_t, a position
    // far beyond the table.
    return m_ScriptMethods[static_cast<size_t>(index - 1)];
}

// ---- Destruction

bool DirectorManager::CanScheduleForDestruction(const Playable* playable)
{
    // The order matters, since the second test already calls into the object.
    return IsPlayable(playable) && !playable->IsScheduledForDestruction();
}

void DirectorManager::ScheduleForDestruction(Playable* playable)
{
    // The upstream graph goes with it, inputs queued before the playable
    // they feed. Iterative: a deep chain from script code must not exhaust
    // the stack; the scheduled flag stops cycles.
    if (!CanScheduleForDestruction(playable))
        return;
    struct Step
    {
        Playable* playable;
        int nextInput;
    };
    // Holds the way from the start down to the current playable. If M has inputs A and B, and A
    // has input C, they are queued as C, A, B, M.
    dynamic_array<Step> path(kMemTempAlloc);
    // Marked when it is found and not when it is queued, so a playable that feeds two others, or
    // itself through a loop, is entered once.
    playable->MarkScheduledForDestruction();
    path.push_back(Step{playable, 0});
    while (!path.empty())
    {
        // This reference points into path and may dangle after the push_back below, so the port
        // counter is advanced before that and top is not touched afterwards.
        Step& top = path.back();
        Playable* node = top.playable;
        if (top.nextInput >= node->GetInputCount())
        {
            ScheduleForDestructionInternal(node);
            path.pop_back();
            continue;
        }
        const int port = top.nextInput++;
        // The input is scheduled here whatever its delete-on-disconnect flag
        // says, so the disconnect itself schedules nothing.
        Playable* input = node->DisconnectPort(port);
        // Passes over inputs that are already on the path or in the queue as well.
        if (!CanScheduleForDestruction(input))
            continue;
        input->MarkScheduledForDestruction();
        path.push_back(Step{input, 0});
    }
}

void DirectorManager::ScheduleForDestructionInternal(Playable* playable)
{
    // Downstream ports let go of it now, while both sides are alive, so no
    // port is left pointing at released memory.
    playable->DetachFromOutputs();
    // The queue node belongs to the queue; DestroyPendingPlayables deletes it together with the
    // playable.
    QueueNode* node = KORVI_NEW(QueueNode, kMemDirector)();
    node->link._next = nullptr;
    node->link.data[0] = playable;
    m_PlayablesBeingRemoved->Push(&node->link);
}

// Releases the queued playables in two passes. While the hold count is above zero the queue is
// left as it is, and a later call picks it up.
void DirectorManager::DestroyPendingPlayables()
{
    if (ms_DestructionHold > 0 || m_PlayablesBeingRemoved == nullptr || m_PlayablesBeingRemoved->IsEmpty())
        return;
    // All of the batch is unlinked from every port first, while all of it is
    // alive: a playable may have been connected again since it was scheduled,
    // and one freed before its neighbour must not be reached through it.
    dynamic_array<AtomicNode*> batch(kMemTempAlloc);
    // Emptying the stack first fixes the extent of the batch: a playable that gets scheduled
    // during the passes below waits for the next call.
    while (AtomicNode* node = m_PlayablesBeingRemoved->Pop())
        batch.push_back(node);
    for (AtomicNode* node : batch)
    {
        Playable* playable = static_cast<Playable*>(node->data[0]);
        playable->DetachFromOutputs();
        for (int i = 0; i < playable->GetInputCount(); i++)
            playable->DisconnectPort(i);
    }
    // With the links gone, the order of deletion within the batch no longer matters.
    for (AtomicNode* node : batch)
    {
        Playable* playable = static_cast<Playable*>(node->data[0]);
        // A graph released while it plays is no longer prepared or processed.
        if (s_DirectorManager.IsInitialized())
            s_DirectorManager->RemoveJobsOfRoot(playable);
        playable->DeallocateResources();
        KORVI_DELETE(playable, kMemDirector);
        QueueNode* queued = reinterpret_cast<QueueNode*>(node);
        KORVI_DELETE(queued, kMemDirector);
    }
}

// ---- Controllers

void DirectorManager::PushNode(MutexLockedStack* stack, void* data)
{
    // The node carries a bare pointer. Whoever drains the stack deletes the node and decides what
    // becomes of the data.
    QueueNode* node = KORVI_NEW(QueueNode, kMemDirector)();
    node->link._next = nullptr;
    node->link.data[0] = data;
    stack->Push(&node->link);
}

void DirectorManager::ScheduleForAdd(PlayableController* controller)
{
    // During a stage the job arrays may be in the hands of workers, and a push_back could move
    // them; the controller then waits for the next ExecuteStage, whatever its stage.
    if (!m_ExecutingStage)
        AddToManager(controller);
    else
        PushNode(m_PlayableControllersScheduledForAdd, controller);
}

void DirectorManager::ScheduleForRemoval(PlayableController* controller)
{
    // Queued even when no stage is running, so the controller must stay alive until
    // StopScheduledPlayableControllers has handled it.
    PushNode(m_PlayableControllersScheduledForRemoval, controller);
}

void DirectorManager::AddScheduledPlayableControllers()
{
    while (AtomicNode* node = m_PlayableControllersScheduledForAdd->Pop())
    {
        PlayableController* controller = static_cast<PlayableController*>(node->data[0]);
        // A controller destroyed since it was queued waits in the removal
        // queue; its player may be gone, so it is never added.
        if (controller != nullptr && !controller->IsDestroyed())
            AddToManager(controller);
        QueueNode* queued = reinterpret_cast<QueueNode*>(node);
        KORVI_DELETE(queued, kMemDirector);
    }
}

void DirectorManager::StopScheduledPlayableControllers()
{
    if (m_PlayableControllersScheduledForRemoval == nullptr)
        return;
    while (AtomicNode* node = m_PlayableControllersScheduledForRemoval->Pop())
    {
        PlayableController* controller = static_cast<PlayableController*>(node->data[0]);
        if (controller != nullptr)
        {
            controller->OnRemovalProcessed();
            // Played again since the stop: the entries it holds are the ones
            // that play made, and taking them out would leave it playing
            // with nothing to advance or prepare it.
            const bool playingAgain = !controller->IsDestroyed() && controller->IsPlaying() &&
                                      controller->GetTimeUpdateMode() != kDirectorUpdateModeManual;
            if (!playingAgain)
                RemoveFromManager(controller);
            if (controller->IsDestroyed())
                KORVI_DELETE(controller, kMemDirector);
        }
        QueueNode* queued = reinterpret_cast<QueueNode*>(node);
        KORVI_DELETE(queued, kMemDirector);
    }
}

void DirectorManager::AddToManager(PlayableController* controller)
{
    // A controller stopped and played again before a stage took it out
    // still holds its entries: they go first, so that it is advanced once
    // a frame and prepared as freshly played, in its prepare stage of now.
    RemoveFromManager(controller);
    const DirectorStage stage = controller->GetPrepareStage();
    if (stage == kDirectorStageFixedUpdate)
        m_FixedAdvanceJobs.push_back(AdvanceTimeJob{controller});
    else
        m_AdvanceJobs.push_back(AdvanceTimeJob{controller});
    dynamic_array<DirectorPlayer*> players(kMemTempAlloc);
    dynamic_array<Playable*> roots(kMemTempAlloc);
    dynamic_array<int> ports(kMemTempAlloc);
    controller->GetBindingInfo(players, roots, ports);
    dynamic_array<StageDesc> stages(kMemTempAlloc);
    for (size_t i = 0; i < players.size(); i++)
    {
        const uint64_t hash = i < controller->GetTopologyHashes().size() ? controller->GetTopologyHashes()[i] : 0;
        const DirectorJob job = {controller, players[i], ports[i], roots[i], hash};
        if (controller->GetFrameData().multithreadable)
            m_MultithreadedPrepareJobs[stage].push_back(job);
        else
            m_MainThreadPrepareJobs[stage].push_back(job);
        stages.resize_uninitialized(0);
        players[i]->GetStages(stages);
        for (const StageDesc& desc : stages)
        {
            std::vector<ProcessFrameJobGroup>& groups = m_StageGroups[desc.stage];
            ProcessFrameJobGroup* group = nullptr;
            for (ProcessFrameJobGroup& candidate : groups)
                if (candidate.callback == desc.callback)
                    group = &candidate;
            if (group == nullptr)
            {
                groups.push_back(ProcessFrameJobGroup{desc.callback, dynamic_array<DirectorJob>(kMemDirector)});
                group = &groups.back();
            }
            group->jobs.push_back(job);
        }
    }
}

void DirectorManager::RemoveControllerFromArray(dynamic_array<DirectorJob>& jobs, const PlayableController* controller)
{
    SwapRemoveJobs(jobs, [controller](const DirectorJob& job) { return job.controller == controller; });
}

void DirectorManager::RemoveControllerFromArray(std::vector<ProcessFrameJobGroup>& groups, const PlayableController* controller)
{
    for (ProcessFrameJobGroup& group : groups)
        RemoveControllerFromArray(group.jobs, controller);
}

// Searches every stage, because the root alone does not tell where its jobs are. The advance
// arrays are left alone, so the controller goes on ticking.
void DirectorManager::RemoveJobsOfRoot(const Playable* root)
{
    auto drop = [root](dynamic_array<DirectorJob>& jobs) { SwapRemoveJobs(jobs, [root](const DirectorJob& job) { return job.root == root; }); };
    for (int s = 0; s < kDirectorStageCount; s++)
    {
        drop(m_MultithreadedPrepareJobs[s]);
        drop(m_MainThreadPrepareJobs[s]);
        for (ProcessFrameJobGroup& group : m_StageGroups[s])
            drop(group.jobs);
    }
}

void DirectorManager::RemoveFromManager(PlayableController* controller)
{
    bool found = false;
    RemoveAdvanceJob(m_AdvanceJobs, controller, found);
    RemoveAdvanceJob(m_FixedAdvanceJobs, controller, found);
    if (!found)
        return;
    // Every stage: the prepare stage may have changed since the jobs were
    // made (a controller stopped, moved and played again).
    for (int s = 0; s < kDirectorStageCount; s++)
    {
        RemoveControllerFromArray(m_MultithreadedPrepareJobs[s], controller);
        RemoveControllerFromArray(m_MainThreadPrepareJobs[s], controller);
        RemoveControllerFromArray(m_StageGroups[s], controller);
    }
}

void DirectorManager::RemoveFromManager(DirectorPlayer* player)
{
    // Collected first, because removing a controller moves entries within the array this loop
    // walks.
    dynamic_array<PlayableController*> bound(kMemTempAlloc);
    for (const AdvanceTimeJob& job : m_AdvanceJobs)
    {
        const dynamic_array<DirectorPlayer*>& players = job.controller->GetPlayers();
        // A controller with two or more players stays, even if this player is one of them.
        if (players.size() >= 2)
            continue;
        for (DirectorPlayer* candidate : players)
            if (candidate == player)
                bound.push_back(job.controller);
    }
    for (PlayableController* controller : bound)
        RemoveFromManager(controller);
}

// ---- Frame work

void DirectorManager::AdvanceTimeFunc(AdvanceTimeJob* jobs, unsigned index)
{
    PlayableController* controller = jobs[index].controller;
    switch (controller->GetTimeUpdateMode())
    {
        case kDirectorUpdateModeDSPClock: controller->Tick(m_DspTime); break;
        case kDirectorUpdateModeGameTime: controller->Tick(m_DeltaTime); break;
        case kDirectorUpdateModeUnscaledGameTime: controller->Tick(m_UnscaledDeltaTime); break;
        // Other modes are still ticked, but with no time passing.
        default: controller->Tick(0.0f); break;
    }
}

void DirectorManager::FixedAdvanceTimeFunc(AdvanceTimeJob* jobs, unsigned index)
{
    // The controller's time update mode is not consulted here; the fixed step applies to all of
    // them.
    jobs[index].controller->Tick(m_FixedDeltaTime);
}

void DirectorManager::OnAdvanceTime()
{
    // Placed before the early return, so drained buckets are refilled even when no controller is
    // registered.
    m_ConnectionPool.GrowEmptyBuckets();
    if (m_AdvanceJobs.empty())
        return;
    PROFILER_AUTO(kDirectorAdvanceTime, nullptr);
    // The values are written before the jobs start and only read by them. Without a time manager,
    // those of the previous call stay in force.
    if (TimeManager* time = GetTimeManagerPtr())
    {
        m_DeltaTime = time->GetDeltaTime();
        // This player has no audio clock of its own; the frame's delta stands in.
        m_DspTime = time->GetDeltaTime();
        m_UnscaledDeltaTime = static_cast<float>(time->GetUnscaledDeltaTime());
    }
    JobFence fence;
    ScheduleJobForEachInternal(fence, &AdvanceTimeJobFunc, m_AdvanceJobs.data(), static_cast<int>(m_AdvanceJobs.size()), nullptr);
    // The jobs work on the array's own memory, so this must not return before the last one is
    // done.
    SyncFence(fence);
}

void DirectorManager::OnFixedAdvanceTime()
{
    if (m_FixedAdvanceJobs.empty())
        return;
    PROFILER_AUTO(kDirectorFixedAdvanceTime, nullptr);
    if (TimeManager* time = GetTimeManagerPtr())
        m_FixedDeltaTime = time->GetFixedDeltaTime();
    JobFence fence;
    ScheduleJobForEachInternal(fence, &FixedAdvanceTimeJobFunc, m_FixedAdvanceJobs.data(), static_cast<int>(m_FixedAdvanceJobs.size()), nullptr);
    SyncFence(fence);
}

void DirectorManager::PrepareFrameFunc(DirectorJob* jobs, unsigned index)
{
    // Has to be a reference: the hash stored at the end must reach the array, or the next frame
    // would report the same change again.
    DirectorJob& job = jobs[index];
    uint64_t hash = 0;
    job.controller->PrepareFrame(job.root, hash);
    // If the hash goes from 0 to 5, the player is told once; the next frame compares 5 with 5 and
    // stops here.
    if (hash == job.lastTopologyHash)
        return;
    // Set before the call, since the player receives this frame data.
    job.controller->GetFrameData().flags |= FrameData::kTopologyChanged;
    job.player->PostProcessTopologyChangeMultithreaded(job.controller->GetFrameData(), job.root, job.port);
    job.lastTopologyHash = hash;
}

void DirectorManager::ExecuteStage(DirectorStage stage)
{
    PROFILER_AUTO(kDirectorStageMarkers[stage], nullptr);
    // The order counts. A controller that was queued for adding and then stopped is added here and
    // taken out by the next call; the other way round it would remain. Playables come last, when
    // the jobs of removed controllers are gone.
    AddScheduledPlayableControllers();
    StopScheduledPlayableControllers();
    DestroyPendingPlayables();
    // From here on ScheduleForAdd queues its controllers, which keeps the arrays in place for the
    // workers and the loops below.
    m_ExecutingStage = true;
    {
        PROFILER_AUTO(kDirectorPrepareFrame, nullptr);
        JobFence fence;
        dynamic_array<DirectorJob>& threaded = m_MultithreadedPrepareJobs[stage];
        // Started first, so the workers prepare their jobs while this thread does its own below.
        if (!threaded.empty())
            ScheduleJobForEachInternal(fence, &PrepareFrameJob, threaded.data(), static_cast<int>(threaded.size()), nullptr);
        dynamic_array<DirectorJob>& mainThread = m_MainThreadPrepareJobs[stage];
        for (size_t i = 0; i < mainThread.size(); i++)
            PrepareFrameFunc(mainThread.data(), static_cast<unsigned>(i));
        // Processing must not begin before every prepare job of the stage has finished.
        SyncFence(fence);
    }
    {
        PROFILER_AUTO(kDirectorProcessFrame, nullptr);
        std::vector<ProcessFrameJobGroup>& groups = m_StageGroups[stage];
        // Groups are kept when their last job is removed, so a callback can be handed an empty
        // array.
        for (size_t g = 0; g < groups.size(); g++)
            groups[g].callback(groups[g].jobs);
    }
    m_ExecutingStage = false;
}

void ResetDirectorManagerForTests()
{
    // Runs the destructor and then the constructor, which renews stacks, pool, ids and loop slots.
    // The destruction hold and the time values are not reset by either.
    RuntimeStatic<DirectorManager>::StaticDestroy(&s_DirectorManager);
    RuntimeStatic<DirectorManager>::StaticInitialize(&s_DirectorManager);
}
