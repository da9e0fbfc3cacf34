#pragma once
// The consumer of a client's command stream and the owner of the real
// device. In the threaded arrangement it runs its loop on the render thread;
// without one it replays display lists on the calling thread (CallImmediate).
// It turns client proxies into the real device's objects, stores newly made
// objects back into them, answers waiting commands through its signal,
// posts present and CPU-fence events and keeps the last presented frame.
//
// The real device is used by one thread at a time and changes owner only
// through the synchronous hand-over commands.
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include <atomic>
#include <vector>
#include "Runtime/GfxDevice/threaded/GfxCommands.h"
#include "Runtime/GfxDevice/threaded/GfxStreamItems.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDeviceStats.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Threads/Posix/PlatformSemaphore.h"
#include "Runtime/Threads/ThreadedStreamBuffer.h"

class GfxDevice;
class GfxThreadableDevice;
class GpuProgram;
class MutexLockedQueue;
struct CreateGpuProgramOutput;
class Thread;
class ThreadedDisplayList;
struct ClientDeviceTimerQuery;

// GPU programs are made on the render thread, which owns the context, but
// the request bypasses the stream: it is served at once even while the
// client records a display list. The client enqueues a request, writes the
// bare command id into its main queue, publishes and waits on the request's
// semaphore; on that id the worker serves every queued request.
class CreateGpuProgramQueue
{
public:
    struct Command
    {
        ShaderGpuProgramType type;
        dynamic_array<uint8_t> data;
        CreateGpuProgramOutput* output;
        GpuProgram** result;
        PlatformSemaphore done;
    };

    void Init();
    void Cleanup();
    // Copies the data; the caller waits on the command's semaphore, then
    // destroys it with DestroyCommand.
    Command* Enqueue(ShaderGpuProgramType type, const dynamic_array<uint8_t>& data, CreateGpuProgramOutput* output, GpuProgram** result);
    static void DestroyCommand(Command* command);
    // Makes every queued program with the device, oldest first.
    void DequeueAll(GfxThreadableDevice* device);

private:
    MutexLockedQueue* m_Queue = nullptr;
};

class GfxDeviceWorker
{
public:
    enum EventType { kEventPresent = 0, kEventUnused = 1, kEventCPUFence = 2, kEventTypeCount = 3 };

    GfxDeviceWorker(int maxCallDepth, ThreadedStreamBuffer* mainQueue);
    virtual ~GfxDeviceWorker();

    // Creates the real device on this thread and, with startThread, the render
    // thread that takes it over. Null when no device could be made.
    GfxThreadableDevice* Startup(GfxDeviceRenderer renderer, bool startThread, bool forceRef);
    virtual void Run();
    // Reads and performs exactly one command.
    void RunCommand(ThreadedStreamBuffer& stream);
    // An id without a command: the stream can only be out of step through a
    // bug, and its bytes would run as commands, so the process stops.
    virtual void RunCommandExt(int lastCommand, int command, ThreadedStreamBuffer& stream);
    virtual int GetDeviceWorkerProcessor() const { return -1; }
    virtual int GetDeviceWorkerPriority() const { return 2; }

    // Runs a display list on the calling thread (no render thread records it).
    void CallImmediate(ThreadedDisplayList* list);

    void Signal() { m_SignalSemaphore.Signal(); }
    void WaitForSignal() { m_SignalSemaphore.WaitForSignal(); }
    void SignalEvent(EventType type) { m_EventSemaphores[type].Signal(); }
    void WaitForEvent(EventType type) { m_EventSemaphores[type].WaitForSignal(); }
    void WaitOnCPUFence(unsigned int fence);
    // The lockstep hook: a client waits in LockstepWait until DoLockstep is
    // called outside display lists.
    void LockstepWait() { m_LockstepSemaphore.WaitForSignal(); }
    void DoLockstep(int, int) { if (m_CallDepth == 0) m_LockstepSemaphore.Signal(); }
    bool DidPresentFrame(unsigned int frame) const { return m_LastPresentedFrame.load(std::memory_order_acquire) == frame; }
    unsigned int GetLastPresentedFrame() const { return m_LastPresentedFrame.load(std::memory_order_acquire); }
    unsigned int GetCPUFenceReached() const { return m_CPUFenceReached.load(std::memory_order_acquire); }
    void GetLastFrameStats(GfxDeviceStats& out);

    // Stores the oldest pending timer query's result when its query has it
    // (waiting for the GPU with wait); false when none was stored.
    bool PollNextTimerQuery(bool wait);
    // Stores every result that is ready, oldest first.
    void PollTimerQueries();
    size_t GetPendingTimerQueryCount() const { return m_PendingTimerQueries.size(); }

    const void* ReadBufferData(ThreadedStreamBuffer& stream, unsigned int size, bool byPointer);
    void ReadBufferDataComplete();

    CreateGpuProgramQueue& GetCreateGpuProgramQueue() { return m_CreateGpuProgramQueue; }
    GfxThreadableDevice* GetRealDevice() const { return m_RealDevice; }
    bool IsRunningOnThread() const { return m_Thread != nullptr; }
    int GetLastCommand() const { return m_LastCommand; }
    int GetCallDepth() const { return m_CallDepth; }
    // The stream the next command comes from (a called list's, or the main one).
    ThreadedStreamBuffer* GetCurrentStream() const { return m_CurrentStream; }
    bool OwnsDevice() const { return m_OwnsDevice; }
    // Commands run since the worker started (all streams).
    uint64_t GetCommandCount() const { return m_CommandCount; }

private:
    static void* RunGfxDeviceWorker(void* worker);
    void RunOneCommand(ThreadedStreamBuffer& stream);
    inline __attribute__((always_inline)) void ReleaseEarly(ThreadedStreamBuffer& stream) { stream.ReadReleaseData(); }
    void RunDynamicVBOCommand(uint32_t command, ThreadedStreamBuffer& stream);
    void RunTimerQueryCommand(uint32_t command, ThreadedStreamBuffer& stream);
    void RunComputeCommand(uint32_t command, ThreadedStreamBuffer& stream);
    const uint8_t* ReadStreamedBlock(ThreadedStreamBuffer& stream, uint32_t size);

    std::vector<uint8_t> m_Scratch;
    // Measured queries in measure order, waiting for their results.
    std::vector<ClientDeviceTimerQuery*> m_PendingTimerQueries;
    PlatformSemaphore m_EventSemaphores[kEventTypeCount];
    PlatformSemaphore m_LockstepSemaphore;
    PlatformSemaphore m_SignalSemaphore;
    Mutex m_StatsMutex;
    GfxDeviceStats m_StatsSnapshot;
    int m_LastCommand = 0;
    GfxThreadableDevice* m_RealDevice = nullptr;
    Thread* m_Thread = nullptr;
    ThreadedStreamBuffer* m_CurrentStream;
    ThreadedStreamBuffer* m_MainStream;
    ThreadedStreamBuffer m_CallStreams[kGfxMaxDisplayListDepth];
    ThreadedDisplayList* m_CallLists[kGfxMaxDisplayListDepth] = {};
    int m_CallDepth = 0;
    int m_MaxCallDepth;
    std::atomic<unsigned int> m_CPUFenceReached{ 0 };
    std::atomic<unsigned int> m_LastPresentedFrame{ 0 };
    bool m_OwnsDevice = true;
    bool m_Quit = false;
    uint64_t m_CommandCount = 0;
    // The real chunk that the client's last released chunk became.
    int32_t m_LastClientChunk = -1;
    DynamicVBOChunkHandle m_LastRealChunk;
    CreateGpuProgramQueue m_CreateGpuProgramQueue;
    // "Gfx.DrawDynamicBatch" is open from a batch's begin to its end.
    bool m_DynamicBatchMarkerOpen = false;
    // The layout the last packed draw that carried one named, for the
    // packed draws after it that carry none.
    VertexDeclaration* m_PackedDrawDeclaration = nullptr;
    ChannelAssigns m_PackedDrawChannels;
};

GfxDeviceWorker* CreateGfxDeviceWorker(int maxCallDepth, ThreadedStreamBuffer* mainQueue);
