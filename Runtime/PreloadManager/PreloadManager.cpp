/*
 * Load operations pass through two queues: AddToQueue puts them in the pending one, and the
 * loading thread moves the one of highest priority to the integration queue and performs it. The
 * main thread then integrates the head of that queue in UpdatePreloadingStep and drops the queue's
 * reference. m_Mutex guards both queues, one semaphore wakes the thread for queued work and
 * another holds it until an operation without parallel execution is integrated. A progress counter
 * with a condition variable lets the main thread sleep until the loading thread has moved. The
 * frame update, the synchronous wait and the normal stop all drive the same step with different
 * flags and budgets.
 */
#include "Runtime/PreloadManager/PreloadManager.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include <chrono>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/PreloadManager/TimeSliceAwakeFromLoadQueue.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const ProfilerInformation kPreloadAssetsMarker("Application.Preload Assets", kLoadingProfilerGroup);
    const ProfilerInformation kWaitForIntegrationMarker("Application.Wait for Integration", kLoadingProfilerGroup);
    const ProfilerInformation kIntegrateMarker("Application.Integrate Assets in Background", kLoadingProfilerGroup);
    const ProfilerInformation kWaitForAllMarker("Application.WaitForAsyncOperationToComplete", kLoadingProfilerGroup);

    // The scene-loading idle step of synchronous waits and stops: the longest
    // a wait for the loading thread's progress lasts before the next step.
    const std::chrono::milliseconds kIdleStep(10);
    // Null until the first GetPreloadManager call; GetPreloadManagerPtr, StopPreloadManager and
    // CancelAndStopPreloadManager don't create it.
    PreloadManager* s_PreloadManager = nullptr;

    // Clears the integration flag on every way out of a step.
    struct IntegratingScope
    {
        explicit IntegratingScope(bool& flag) : m_Flag(flag) { m_Flag = true; }
        ~IntegratingScope() { m_Flag = false; }
        bool& m_Flag;
    };
}

PreloadManager::PreloadManager()
    : m_PendingQueue(kMemThread), m_IntegrationQueue(kMemThread)
{
    m_QueueSemaphore.Create();
    m_IntegrationSemaphore.Create();
    m_Thread.SetName("KorviPreload");
}

PreloadManager::~PreloadManager()
{
    // The thread has to be joined before the queue is walked without the lock below.
    Stop();
    // Operations the thread took but a cancelled stop did not integrate.
    for (PreloadManagerOperation* operation : m_IntegrationQueue)
        operation->Release();
    m_IntegrationQueue.clear();
}

void PreloadManager::AddToQueue(PreloadManagerOperation* operation)
{
    // The queue holds its own reference, so the caller may release its own right after queueing.
    // The reference moves along with the operation and is dropped after integration, by Stop while
    // still pending, or by the destructor.
    operation->AddRef();
    {
        Mutex::AutoLock lock(m_Mutex);
        m_PendingQueue.push_back(operation);
    }
    // One signal per operation. Signals given before a thread runs stay counted, so a thread
    // launched later still wakes once for each.
    m_QueueSemaphore.Signal();
}

int PreloadManager::GetTimeSliceTimeout(int threadPriority)
{
    switch (threadPriority)
    {
        case kLowestPriority: return 2;
        case kBelowNormalPriority: return 4;
        case kNormalPriority: return 10;
        case kHighestPriority: return 50;
        default: return 4;
    }
}

void PreloadManager::LaunchLoadingThreadIfNeeded(bool dontLaunch)
{
    if (dontLaunch || m_ForbidLaunching || m_Thread.IsRunning())
        return;
    {
        Mutex::AutoLock lock(m_Mutex);
        // Without pending work no thread is started.
        if (m_PendingQueue.empty())
            return;
    }
    // A thread that ended (after a stop) is joined before the next one starts.
    m_Thread.WaitForExit(false);
    m_Thread.SetTempAllocatorSize(kThreadTempAllocatorSize);
    if (m_Thread.Run(LoadingThreadEntry, this, kThreadStackSize, 1) != 0)
        ErrorString("The loading thread could not be started");
}

void* PreloadManager::LoadingThreadEntry(void* self)
{
    static_cast<PreloadManager*>(self)->LoadingThreadLoop();
    return nullptr;
}

void PreloadManager::LoadingThreadLoop()
{
    profiler_initialize_thread("PreloadManager", "Worker Thread");
    int profilerFrame = 0;
    for (;;)
    {
        m_QueueSemaphore.WaitForSignal();
        GlobalCallbacks::Get().loadingThreadWakeUp.Invoke();
        // Tested before any work is taken: after a quit signal the pending operations stay in
        // their queue, where Stop releases them.
        if (m_Thread.IsQuitSignaled())
            break;
        // A new frame index from the main thread: what this thread recorded
        // goes into that frame and a new recording begins.
        const int reported = m_ProfilerFrameIndex.load(std::memory_order_acquire);
        // Frame 0 means that no recording has begun. If the first index seen is 5, a recording
        // only begins; when 6 is seen, the running one is ended with index 6 and the next begins.
        if (reported != profilerFrame)
        {
            if (profilerFrame != 0)
            {
                profiler_set_active_separate_thread(false);
                profiler_end_frame_separate_thread(reported);
            }
            profiler_begin_frame_separate_thread(kModePlaying);
            profiler_set_active_separate_thread(true);
            profilerFrame = reported;
        }
        ProcessSingleOperation();
    }
    if (profilerFrame != 0)
    {
        profiler_set_active_separate_thread(false);
        profiler_end_frame_separate_thread(m_ProfilerFrameIndex.load(std::memory_order_acquire));
    }
    profiler_cleanup_thread();
    // Stop waits for the thread's end.
    SignalLoadingProgress();
}

void PreloadManager::SignalLoadingProgress()
{
    {
        std::lock_guard<std::mutex> lock(m_ProgressMutex);
        // Changed under the mutex, so a waiter that has just tested the counter can't miss the
        // notification before it sleeps.
        m_LoadingProgress++;
    }
    m_ProgressCondition.notify_all();
}

uint64_t PreloadManager::GetLoadingProgress()
{
    std::lock_guard<std::mutex> lock(m_ProgressMutex);
    return m_LoadingProgress;
}

// True once the counter differs from seen, at once if it already does; false when the deadline
// passes first. Callers read seen before they examine the queues, so progress made in between
// isn't slept through.
bool PreloadManager::WaitForLoadingProgress(uint64_t seen, std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(m_ProgressMutex);
    return m_ProgressCondition.wait_until(lock, deadline, [&] { return m_LoadingProgress != seen; });
}

PreloadManagerOperation* PreloadManager::PrepareProcessingPreloadOperation()
{
    Mutex::AutoLock lock(m_Mutex);
    if (m_PendingQueue.empty())
        return nullptr;
    size_t best = 0;
    // The strict comparison keeps the earliest among equals: priorities 0, 5, 5 give index 1.
    for (size_t i = 1; i < m_PendingQueue.size(); i++)
        if (m_PendingQueue[i]->GetPriority() > m_PendingQueue[best]->GetPriority())
            best = i;
    PreloadManagerOperation* operation = m_PendingQueue[best];
    m_PendingQueue.erase(m_PendingQueue.begin() + best);
    // Both queues change under one lock, so IsLoadingOrQueued can't find the operation in neither.
    // It is entered before Perform, which lets the main thread integrate time-sliced parts while
    // loading goes on. Integration follows the order of taking.
    m_IntegrationQueue.push_back(operation);
    return operation;
}

void PreloadManager::ProcessSingleOperation()
{
    PreloadManagerOperation* operation = PrepareProcessingPreloadOperation();
    if (operation == nullptr)
        return;
    // A main thread waiting for this operation to be taken can go on.
    SignalLoadingProgress();
    {
        PROFILER_AUTO(kPreloadAssetsMarker, nullptr);
        operation->Perform();
    }
    // Read before the status is set: from kPerformed on, the main thread may integrate and release
    // the operation, so the pointer must not be used after SetStatus.
    const bool parallel = operation->GetAllowParallelExecution();
    operation->SetStatus(PreloadManagerOperation::kPerformed);
    SignalLoadingProgress();
    if (!parallel)
    {
        PROFILER_AUTO(kWaitForIntegrationMarker, nullptr);
        // Keeps the next operation from being taken until the main thread has run
        // IntegrateMainThread for this one, or a cancelled stop lets go.
        m_IntegrationSemaphore.WaitForSignal();
    }
}

bool PreloadManager::UpdatePreloadingSingleStep(int flags, int budgetMilliseconds)
{
    return UpdatePreloadingStep(flags, budgetMilliseconds) == kStepIntegrated;
}

PreloadManager::StepResult PreloadManager::UpdatePreloadingStep(int flags, int budgetMilliseconds)
{
    // Integration code can call back into here. A nested step does nothing, so the same head isn't
    // integrated twice.
    if (m_Integrating)
        return kStepStopped;
    IntegratingScope integrating(m_Integrating);
    LaunchLoadingThreadIfNeeded((flags & kStepDontLaunchThread) != 0);
    if (GetAsyncUploadQueries().timeSlicedUpdate != nullptr)
        GetAsyncUploadQueries().timeSlicedUpdate();

    PreloadManagerOperation* operation;
    {
        Mutex::AutoLock lock(m_Mutex);
        if (m_IntegrationQueue.empty())
        {
            // Queued but not yet taken by the running thread: only the
            // loading thread can move it (it signals when it takes one).
            const bool toBeTaken = !m_PendingQueue.empty() && m_Thread.IsRunning() && !m_Thread.IsQuitSignaled();
            return toBeTaken ? kStepWaitingForLoadingThread : kStepStopped;
        }
        // Stays valid after the lock is released, since the loading thread only appends to this
        // queue and the queue's reference is still held.
        operation = m_IntegrationQueue.front();
    }
    // Read before the time-sliced part. If the thread finishes during that part, objects it queued
    // late might not have been handled yet; the older status then forces another step before the
    // final integration.
    const int status = operation->GetStatus();
    if (!operation->IntegrateTimeSliced(budgetMilliseconds))
        return kStepStopped;
    if (status != PreloadManagerOperation::kPerformed)
        return kStepWaitingForLoadingThread;
    // A held scene stays at the head and blocks everything behind it. Either flag overrides the
    // hold, without which the synchronous wait and the stop would loop for as long as activation
    // is refused.
    if (!operation->GetAllowSceneActivation() && (flags & (kStepDontLaunchThread | kStepIgnoreSceneActivation)) == 0)
        return kStepStopped;
    {
        Mutex::AutoLock lock(m_Mutex);
        // Only the removal is locked; IntegrateMainThread runs without the mutex and may therefore
        // queue further operations.
        m_IntegrationQueue.erase(m_IntegrationQueue.begin());
    }
    operation->IntegrateMainThread();
    // Signalled after integration, so the loading thread doesn't start its next operation against
    // half-integrated state.
    if (!operation->GetAllowParallelExecution())
        m_IntegrationSemaphore.Signal();
    operation->SetStatus(PreloadManagerOperation::kIntegrated);
    operation->InvokeCoroutine();
    // Drops the queue's reference, which may destroy the operation, so this has to be its last
    // use.
    operation->Release();
    return kStepIntegrated;
}

void PreloadManager::UpdatePreloading()
{
    bool mustComplete = false;
    {
        Mutex::AutoLock lock(m_Mutex);
        for (PreloadManagerOperation* operation : m_PendingQueue)
            mustComplete = mustComplete || operation->MustCompleteNextFrame();
        for (PreloadManagerOperation* operation : m_IntegrationQueue)
            mustComplete = mustComplete || operation->MustCompleteNextFrame();
    }
    // A single operation of this kind makes the frame finish everything in both queues, not just
    // that operation.
    if (mustComplete)
    {
        WaitForAllAsyncOperationsToComplete();
        return;
    }
    PROFILER_AUTO(kIntegrateMarker, nullptr);
    const int budget = GetTimeSliceTimeout();
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    const std::chrono::steady_clock::time_point deadline = start + std::chrono::milliseconds(budget);
    int remaining = budget;
    for (;;)
    {
        // Read before the step, so that progress made during it ends the wait at once.
        const uint64_t seen = GetLoadingProgress();
        const StepResult result = UpdatePreloadingStep(0, remaining);
        if (result == kStepStopped)
            break;
        // While the head is still being performed the frame's remaining
        // budget is spent waiting for the loading thread, not polling it.
        if (result == kStepWaitingForLoadingThread && !WaitForLoadingProgress(seen, deadline))
            break;
        const long long elapsed =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count() / 1000000;
        // Elapsed time is cut to whole milliseconds: with a budget of 4 and 2.7 ms gone, 2 remain.
        // The test follows the step, so at least one step runs each frame, and a long one can
        // exceed the budget.
        remaining = budget - static_cast<int>(elapsed);
        if (remaining <= 0)
            break;
    }
}

bool PreloadManager::IsLoadingOrQueued()
{
    Mutex::AutoLock lock(m_Mutex);
    return !m_PendingQueue.empty() || !m_IntegrationQueue.empty();
}

void PreloadManager::WaitForAllAsyncOperationsToComplete()
{
    // Nested steps return at once, so the loop below could never empty the queues from inside an
    // integration.
    if (m_Integrating)
    {
        ErrorString("A synchronous load was started while loaded objects were being integrated; it was refused");
        return;
    }
    PROFILER_AUTO(kWaitForAllMarker, nullptr);
    m_PriorityAfterWait = m_Thread.GetPriority();
    m_WaitingForAll = true;
    m_Thread.SetPriority(kHighestPriority);
    while (IsLoadingOrQueued())
    {
        const uint64_t seen = GetLoadingProgress();
        if (UpdatePreloadingStep(kStepIgnoreSceneActivation, kUnlimitedBudget) == kStepIntegrated)
            continue;  // the next operation may already be performed
        // The idle step: until the loading thread moves, at most 10 ms.
        WaitForLoadingProgress(seen, std::chrono::steady_clock::now() + kIdleStep);
    }
    m_WaitingForAll = false;
    m_Thread.SetPriority(m_PriorityAfterWait);
}

void PreloadManager::SetThreadPriority(ThreadPriority priority)
{
    // During a synchronous wait the thread keeps the highest priority; the new value is stored and
    // applied when the wait ends.
    if (m_WaitingForAll)
        m_PriorityAfterWait = priority;
    else
        m_Thread.SetPriority(priority);
}

void PreloadManager::Stop()
{
    // Set before the signal, so that the woken thread finds it and leaves its loop.
    m_Thread.SignalQuit();
    m_QueueSemaphore.Signal();
    if (!m_Cancelled)
    {
        // Both conditions matter: a running thread can still add to the queue or be held for an
        // integration, and an ended one can leave performed operations behind.
        while (m_Thread.IsRunning() || [this]() { Mutex::AutoLock lock(m_Mutex); return !m_IntegrationQueue.empty(); }())
        {
            const uint64_t seen = GetLoadingProgress();
            // The flag keeps pending operations from launching a new thread during the stop.
            if (UpdatePreloadingStep(kStepDontLaunchThread, kUnlimitedBudget) != kStepIntegrated)
                WaitForLoadingProgress(seen, std::chrono::steady_clock::now() + kIdleStep);
        }
    }
    else
    {
        // A cancelled stop integrates nothing: a thread held for the
        // integration of an operation without parallel execution is let go.
        m_IntegrationSemaphore.Signal();
    }
    m_Thread.WaitForExit(false);
    // Recreated after the join to discard leftover signals, which would otherwise wake a later
    // thread for operations released below.
    m_QueueSemaphore.Destroy();
    m_QueueSemaphore.Create();
    if (m_Cancelled)
    {
        // The signal given above may have had no waiter; left in place, it would let a later
        // operation without parallel execution pass unheld.
        m_IntegrationSemaphore.Destroy();
        m_IntegrationSemaphore.Create();
    }
    Mutex::AutoLock lock(m_Mutex);
    // These were never performed, so their coroutines are cleaned up rather than invoked.
    for (PreloadManagerOperation* operation : m_PendingQueue)
    {
        operation->CleanupCoroutine();
        operation->Release();
    }
    m_PendingQueue.clear();
}

PreloadManager* GetPreloadManagerPtr()
{
    return s_PreloadManager;
}

PreloadManager& GetPreloadManager()
{
    // Created on first use without a lock, so first calls must not come from two threads at once.
    if (s_PreloadManager == nullptr)
        s_PreloadManager = KORVI_NEW(PreloadManager, kMemThread)();
    return *s_PreloadManager;
}

void StopPreloadManager()
{
    if (s_PreloadManager != nullptr)
        s_PreloadManager->Stop();
}

void CancelAndStopPreloadManager()
{
    if (PersistentManager* persistent = GetPersistentManagerPtr())
        persistent->SetAbort(true);
    if (s_PreloadManager != nullptr)
    {
        // Has to precede Stop, which would otherwise integrate all operations already taken.
        s_PreloadManager->SetCancelled(true);
        s_PreloadManager->Stop();
    }
}

void ReleasePreloadManager()
{
    KORVI_DELETE(s_PreloadManager, kMemThread);
}
