#pragma once
// The preload manager runs every asynchronous loading job. A job is a
// PreloadManagerOperation: Perform runs on the one loading thread
// "KorviPreload" (read files, make objects), the integration calls run on the
// main thread (awaken, register, notify). Queued operations are performed one
// at a time, highest priority first (ties: first queued), and integrated
// strictly in the order they were performed.
//
// Threads: AddToQueue, UpdatePreloading, WaitForAllAsyncOperationsToComplete
// and Stop are main-thread calls. Both queues are guarded by the manager's
// mutex; Perform and the integration calls run without it. The queue
// semaphore counts queued operations (plus one for a stop); the integration
// semaphore holds the thread after an operation that forbids parallel
// execution until the main thread has integrated it.
//
// Waiting: the loading thread counts its progress (an operation taken, an
// operation performed, an object handed to the main thread, the thread's
// end) and signals a condition; the main thread, when the head operation is
// still being performed (or a queued one not yet taken) and nothing of it
// can be integrated yet, waits on that condition
// until the frame's budget is spent (UpdatePreloading) or the idle step's
// 10 ms have passed (synchronous waits, Stop), instead of polling.
//
// Re-entry: a waiting coroutine's continuation runs inside integration; a
// nested UpdatePreloadingSingleStep or WaitForAllAsyncOperationsToComplete
// from it is refused (false / an error) instead of integrating the queue's
// head a second time.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Misc/AsyncOperation.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Threads/Posix/PlatformSemaphore.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/dynamic_array.h"

class PreloadManagerOperation : public AsyncOperation
{
public:
    enum Status { kQueuedOrPerforming = 0, kPerformed = 1, kIntegrated = 2 };

    PreloadManagerOperation() : m_Status(kQueuedOrPerforming), m_Priority(0), m_Progress(0.0f) {}

    bool IsDone() override { return GetStatus() == kIntegrated; }
    float GetProgress() override { return m_Progress.load(std::memory_order_relaxed); }
    // The priority may be changed from the main thread while the loading
    // thread (or a download feeding the operation) reads it.
    int GetPriority() override { return m_Priority.load(std::memory_order_relaxed); }
    void SetPriority(int priority) override { m_Priority.store(priority, std::memory_order_relaxed); }

    // Loading thread.
    virtual void Perform() = 0;
    // Main thread, possibly while Perform still runs; true when nothing of
    // the time-sliced part is left.
    virtual bool IntegrateTimeSliced(int budgetMilliseconds) { (void)budgetMilliseconds; return true; }
    // Main thread, once, after Perform and the time-sliced part.
    virtual void IntegrateMainThread() {}
    virtual bool MustCompleteNextFrame() { return false; }
    // False holds the loading thread until this operation is integrated.
    virtual bool GetAllowParallelExecution() { return true; }
    virtual core::string GetDebugName() { return core::string(); }

    int GetStatus() const { return m_Status.load(std::memory_order_seq_cst); }
    // A full barrier with the store (a sequentially consistent exchange):
    // the loading thread writes 1 after Perform, the main thread reads it.
    void SetStatus(int status) { m_Status.exchange(status, std::memory_order_seq_cst); }

protected:
    ~PreloadManagerOperation() override {}
    void SetProgress(float progress) { m_Progress.store(progress, std::memory_order_relaxed); }
    std::atomic<float>& GetProgressField() { return m_Progress; }

private:
    std::atomic<int> m_Status;
    std::atomic<int> m_Priority;
    std::atomic<float> m_Progress;
};

class PreloadManager
{
public:
    // Flags of UpdatePreloadingSingleStep.
    enum
    {
        kStepDontLaunchThread = 1 << 0,
        // Integrates operations that do not allow scene activation (synchronous waits).
        kStepIgnoreSceneActivation = 1 << 1
    };
    enum { kUnlimitedBudget = 2147483647 };
    enum : uint32_t { kThreadStackSize = 128 * 1024, kThreadTempAllocatorSize = 256 * 1024 };

    PreloadManager();
    ~PreloadManager();

    // Takes a reference for the queues; the caller keeps its own.
    void AddToQueue(PreloadManagerOperation* operation);
    void UpdatePreloading();
    // The profiler saved frame index: the loading thread stores its samples
    // into it at its next step. Any thread.
    void EndProfilerFrame(int frameIndex) { m_ProfilerFrameIndex.store(frameIndex, std::memory_order_release); }
    // False when nothing was integrated (or on a nested call).
    bool UpdatePreloadingSingleStep(int flags, int budgetMilliseconds);
    void WaitForAllAsyncOperationsToComplete();
    // Performs and integrates what the thread has taken, drops what it has
    // not (their coroutines cleaned up unrun), joins the thread. The manager
    // can be used again afterwards.
    void Stop();
    bool IsLoadingOrQueued();
    bool IsLoadingThreadRunning() const { return m_Thread.IsRunning(); }
    // True from the start of Stop until the thread is launched again.
    bool IsStopRequested() const { return m_Thread.IsQuitSignaled(); }
    // True while an integration call runs (main thread): a wait that needs
    // the queue to move cannot be satisfied from there.
    bool IsIntegrating() const { return m_Integrating; }

    // Budget per frame by the loading thread's priority.
    static int GetTimeSliceTimeout(int threadPriority);
    int GetTimeSliceTimeout() const { return GetTimeSliceTimeout(m_Thread.GetPriority()); }
    // The background loading priority. While a synchronous wait runs the
    // thread at the highest priority, a priority set (by a script awoken by
    // the load) is the one the wait ends with, and reads back as set.
    void SetThreadPriority(ThreadPriority priority);
    ThreadPriority GetThreadPriority() const { return m_WaitingForAll ? m_PriorityAfterWait : m_Thread.GetPriority(); }

    void SetCancelled(bool cancelled) { m_Cancelled = cancelled; }
    // While set, no main-thread step launches the loading thread.
    void SetForbidLaunchingThread(bool forbid) { m_ForbidLaunching = forbid; }

    // Any thread (the loading thread): wakes a main thread waiting for
    // loading progress.
    void SignalLoadingProgress();

private:
    // What one main-thread step did.
    enum StepResult
    {
        kStepIntegrated,
        // The head is still being performed and none of its loaded objects
        // waits for the main thread, or an operation is queued that the
        // running thread has not taken yet: only the loading thread can move it.
        kStepWaitingForLoadingThread,
        // Nothing to do, or the step must end (budget spent, a lock busy,
        // activation held back, a nested call).
        kStepStopped
    };
    StepResult UpdatePreloadingStep(int flags, int budgetMilliseconds);
    uint64_t GetLoadingProgress();
    // Returns when the progress count differs from seen (true) or at the
    // deadline (false).
    bool WaitForLoadingProgress(uint64_t seen, std::chrono::steady_clock::time_point deadline);

    static void* LoadingThreadEntry(void* self);
    void LoadingThreadLoop();
    void LaunchLoadingThreadIfNeeded(bool dontLaunch);
    PreloadManagerOperation* PrepareProcessingPreloadOperation();
    void ProcessSingleOperation();

    Mutex m_Mutex;
    PlatformSemaphore m_QueueSemaphore;
    PlatformSemaphore m_IntegrationSemaphore;
    Thread m_Thread;
    dynamic_array<PreloadManagerOperation*> m_PendingQueue;
    dynamic_array<PreloadManagerOperation*> m_IntegrationQueue;
    bool m_Cancelled = false;
    bool m_ForbidLaunching = false;
    bool m_Integrating = false;
    // Set while WaitForAllAsyncOperationsToComplete runs; the priority it puts back.
    bool m_WaitingForAll = false;
    ThreadPriority m_PriorityAfterWait = kNormalPriority;
    std::mutex m_ProgressMutex;
    std::condition_variable m_ProgressCondition;
    uint64_t m_LoadingProgress = 0;  // guarded by m_ProgressMutex
    std::atomic<int> m_ProfilerFrameIndex{0};
};

// Made on first use.
PreloadManager& GetPreloadManager();
PreloadManager* GetPreloadManagerPtr();
void StopPreloadManager();
// Sets the persistent manager's cancel flag and the manager's, then stops it.
void CancelAndStopPreloadManager();
void ReleasePreloadManager();
