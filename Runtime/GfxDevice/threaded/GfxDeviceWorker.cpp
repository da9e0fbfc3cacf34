/*
 * Replays recorded graphics commands on the real device, usually on a render thread of its own.
 * Startup makes the device and can start a thread whose loop decodes one command after another: a
 * 32-bit id, then a payload that must be consumed exactly as written, or the next read starts in
 * the wrong place. The current stream pointer decides where the next command comes from: the main
 * queue, a client's own queue or a display list, which may nest. Clients hold proxy records whose
 * real objects are filled in here, in stream order. Semaphores and atomics carry replies, fences,
 * presents and timer results back to waiting clients.
 */
#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"
#include "Runtime/Graphics/AsyncUploadManager.h"
#include <algorithm>
#include <cstdlib>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceAsyncCommand.h"
#include "Runtime/GfxDevice/threaded/GfxCommandRecords.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/GfxDevice/threaded/ThreadedDisplayList.h"
#include "Runtime/GfxDevice/threaded/ThreadedDynamicVBO.h"
#include "Runtime/GfxDevice/threaded/ThreadedResources.h"
#include "Runtime/GfxDevice/threaded/ThreadedTimerQuery.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Graphics/Mesh/SharedMeshData.h"
#include "Runtime/Graphics/SharedTextureData.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"
#include "Runtime/Threads/MutexLockedQueue.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/LogAssert.h"

// Named for the profiler: the render thread's heavier commands.
const ProfilerInformation gGfxWorkerSetRenderTargetMarker("Gfx.SetRenderTarget");
const ProfilerInformation gGfxWorkerUploadTextureMarker("Gfx.UploadTexture");
const ProfilerInformation gGfxWorkerPresentFrameMarker("Gfx.PresentFrame");
const ProfilerInformation gGfxWorkerDrawDynamicMarker("Gfx.DrawDynamic");
const ProfilerInformation gGfxWorkerDrawDynamicBatchMarker("Gfx.DrawDynamicBatch");
const ProfilerInformation gGfxWorkerBeginQueriesMarker("GPUProfiler.BeginQueries");
const ProfilerInformation gGfxWorkerEndQueriesMarker("GPUProfiler.EndQueries");

namespace
{
    // 256 KiB (256 * 1024 bytes), handed to the thread in Startup before it runs.
    enum { kRenderThreadTempAllocatorSize = 262144 };

    // Rebuilds the client record's type from T and the type of its sourceState member, then
    // returns the real state stored in it. A null record gives a null state. The parameter is a
    // void pointer, so the compiler cannot catch a T that doesn't belong to the record: the caller
    // has to name the matching one.
    template<typename T>
    T* RealState(const void* record)
    {
        return record != nullptr ? static_cast<const ClientDeviceState<decltype(T::sourceState), T>*>(record)->realState : nullptr;
    }

    // Null passes through, so a draw without an index buffer needs no special case. The real
    // pointer is filled in by the create command, which therefore has to come earlier in the
    // stream than a command that uses the buffer.
    GfxBuffer* RealBuffer(ThreadedBuffer* proxy)
    {
        return proxy != nullptr ? proxy->realBuffer : nullptr;
    }

    // A null or not-yet-made surface in a target setup stands for the back buffer.
    RenderSurfaceBase* RealOrBackBuffer(RenderSurfaceBase* proxy, RenderSurfaceBase* backBuffer)
    {
        RenderSurfaceBase* real = GetRealSurface(proxy);
        return real != nullptr ? real : backBuffer;
    }

    // Brings the real surface's description up to date with what the client wrote into the proxy.
    // Just the RenderSurfaceBase part is overwritten, flags included; what a derived surface type
    // adds to it keeps its value. Without a real surface this does nothing.
    void CopyProxyDescription(RenderSurfaceBase* proxy)
    {
        RenderSurfaceBase* real = GetRealSurface(proxy);
        if (real != nullptr)
            memcpy(static_cast<void*>(real), proxy, sizeof(RenderSurfaceBase));
    }

    // Zero is skipped when the counter wraps: 5 gives 6, but 0xFFFFFFFF gives 1. The worker counts
    // fences itself and reads no number from the stream, so whoever hands out fence numbers has to
    // count by the same rule, or WaitOnCPUFence would compare unrelated values.
    unsigned int NextWorkerFence(unsigned int fence)
    {
        return fence + 1 == 0 ? 1 : fence + 1;
    }
}

// Makes the worker without a device or a thread; both come with Startup.
GfxDeviceWorker* CreateGfxDeviceWorker(int maxCallDepth, ThreadedStreamBuffer* mainQueue)
{
    return KORVI_NEW(GfxDeviceWorker, kMemGfxDevice)(maxCallDepth, mainQueue);
}

// Both stream pointers start at the main queue. m_CurrentStream moves while commands run,
// m_MainStream stays as the place to return to. The nesting limit is cut to
// kGfxMaxDisplayListDepth because the call stack arrays are indexed by depth; a limit of zero
// makes kGfxCmd_CallDisplayList refuse its list.
GfxDeviceWorker::GfxDeviceWorker(int maxCallDepth, ThreadedStreamBuffer* mainQueue)
    : m_CurrentStream(mainQueue), m_MainStream(mainQueue),
      m_MaxCallDepth(maxCallDepth < kGfxMaxDisplayListDepth ? maxCallDepth : kGfxMaxDisplayListDepth)
{
    // The semaphores exist before Startup can start the thread, since the worker and its clients
    // signal and wait on them from the first command on.
    for (PlatformSemaphore& semaphore : m_EventSemaphores)
        semaphore.Create();
    m_LockstepSemaphore.Create();
    m_SignalSemaphore.Create();
    m_StatsSnapshot.ResetFrame();
    m_CreateGpuProgramQueue.Init();
    SignalEvent(kEventUnused);
}

// The thread has to be gone before the device is destroyed, as the loop uses the device until it
// ends. WaitForExit waits for Run to return, and Run returns once a quit command was read, so
// kGfxCmd_Quit has to be in the stream before this runs.
GfxDeviceWorker::~GfxDeviceWorker()
{
    if (m_Thread != nullptr)
    {
        m_Thread->WaitForExit(false);
        KORVI_DELETE(m_Thread, kMemThread);
    }
    if (m_RealDevice != nullptr)
    {
        // RunGfxDeviceWorker gave up the device as it ended, so the destroying thread claims it
        // before tearing it down.
        SetRealGfxDeviceThreadOwnership();
        DestroyRealGfxDevice();
        m_RealDevice = nullptr;
    }
    for (int depth = 0; depth < kGfxMaxDisplayListDepth; depth++)
    {
        if (m_CallLists[depth] != nullptr)
            m_CallLists[depth]->Release();
        m_CallLists[depth] = nullptr;
    }
    m_CreateGpuProgramQueue.Cleanup();
}

void CreateGpuProgramQueue::Init()
{
    m_Queue = CreateMutexLockedQueue();
}

void CreateGpuProgramQueue::Cleanup()
{
    DestroyMutexLockedQueue(m_Queue);
    m_Queue = nullptr;
}

// Queues a program for the worker and returns the command to wait on. The output and result
// pointers are kept as they are and written through on the worker, so both must stay valid until
// done is signalled. Queueing alone starts nothing: the worker looks here when it reads a
// kGfxCmd_CreateGpuProgram from its stream.
CreateGpuProgramQueue::Command* CreateGpuProgramQueue::Enqueue(ShaderGpuProgramType type, const dynamic_array<uint8_t>& data,
    CreateGpuProgramOutput* output, GpuProgram** result)
{
    Command* command = KORVI_NEW_ALIGNED(Command, kMemTempJobAlloc, 16)();
    command->type = type;
    command->data = data;
    command->output = output;
    command->result = result;
    // Created before the node is queued: from that moment the worker may take the command and
    // signal it.
    command->done.Create();
    AtomicNode* node = static_cast<AtomicNode*>(KORVI_MALLOC_ALIGNED(kMemThread, sizeof(AtomicNode), 16));
    memset(node, 0, sizeof(AtomicNode));
    // The node is just a carrier for the command pointer. It is allocated under kMemThread, and
    // DequeueAll frees it under that same label.
    node->data[0] = command;
    m_Queue->Enqueue(node);
    return command;
}

// For the side that queued the command, after its wait on done has returned. Earlier, the worker
// might still be reading the command or about to signal it.
void CreateGpuProgramQueue::DestroyCommand(Command* command)
{
    KORVI_DELETE(command, kMemTempJobAlloc);
}

// Empties the whole queue, not just one entry. If two programs are queued before the first create
// command is read, that command makes both, and the second finds the queue empty and does nothing.
// The number of commands in the stream therefore need not match the number of entries.
void CreateGpuProgramQueue::DequeueAll(GfxThreadableDevice* device)
{
    while (AtomicNode* node = m_Queue->Dequeue())
    {
        Command* command = static_cast<Command*>(node->data[0]);
        // The command pointer has been taken out, so the node can go before the program is built.
        KORVI_FREE(kMemThread, node);
        *command->result = device->CreateGpuProgram(command->type, command->data, *command->output);
        // The client destroys the command once woken: nothing after this touches it.
        command->done.Signal();
    }
}

// Returns null if no device could be made, and then no thread is started either. Without
// startThread the device stays with the calling thread, and commands run on whichever thread calls
// RunCommand or CallImmediate.
GfxThreadableDevice* GfxDeviceWorker::Startup(GfxDeviceRenderer renderer, bool startThread, bool forceRef)
{
    GfxDevice* device = CreateRealGfxDevice(renderer, forceRef);
    if (device == nullptr)
        return nullptr;
    // An unchecked downcast: the device made by CreateRealGfxDevice has to be a
    // GfxThreadableDevice.
    m_RealDevice = static_cast<GfxThreadableDevice*>(device);
    SetRealGfxDevice(m_RealDevice);
    if (startThread)
    {
        m_Thread = KORVI_NEW(Thread, kMemThread)();
        m_Thread->SetName("KorviGfxDeviceWorker");
        m_Thread->SetTempAllocatorSize(kRenderThreadTempAllocatorSize);
        // Ownership is given up before the thread runs, because RunGfxDeviceWorker acquires it as
        // its first step. The other way round, the new thread could try to take a device this one
        // still holds.
        m_RealDevice->ReleaseThreadOwnership();
        m_Thread->Run(&GfxDeviceWorker::RunGfxDeviceWorker, this, 0, GetDeviceWorkerProcessor());
        m_Thread->SetPriority(static_cast<ThreadPriority>(GetDeviceWorkerPriority()));
    }
    return m_RealDevice;
}

// Body of the render thread. It takes the device, finishes the set-up that belongs on the owning
// thread, and registers with the profiler before Run, since commands open profiler samples. Once
// Run returns the same steps are undone in reverse, and the released device can be claimed by the
// thread that destroys the worker.
void* GfxDeviceWorker::RunGfxDeviceWorker(void* data)
{
    GfxDeviceWorker* worker = static_cast<GfxDeviceWorker*>(data);
    worker->m_RealDevice->AcquireThreadOwnership();
    SetRealGfxDeviceThreadOwnership();
    worker->m_RealDevice->OnDeviceCreated(true);
    profiler_initialize_thread("", "Render Thread");
    worker->Run();
    profiler_cleanup_thread();
    worker->m_RealDevice->ReleaseThreadOwnership();
    return nullptr;
}

// The quit flag is looked at between commands, so the command that sets it finishes normally and
// whatever follows it stays unread. The stream pointer is fetched anew on each turn, because a
// command may have switched it to a client queue or a display list.
void GfxDeviceWorker::Run()
{
    const bool ring = m_CurrentStream->GetMode() == ThreadedStreamBuffer::kModeThreaded;
    int count = 0;
    while (!m_Quit)
    {
        m_CurrentStream->PrefetchRead(kGfxReadPrefetchDistance);
        RunOneCommand(*m_CurrentStream);
        // Read space goes back to the writer in batches instead of after each command. It happens
        // between commands because payloads are often used in place: a release in the middle of
        // one could let the writer overwrite bytes that are still in use. Commands with large
        // payloads release on their own as well.
        if (ring && ++count == kGfxReleaseEveryNthCommand)
        {
            m_CurrentStream->ReadReleaseData();
            count = 0;
        }
    }
}

// Blocks a client until the worker has passed the given fence. The difference is taken as signed
// so that the comparison survives the wrap: with 0xFFFFFFFE reached and fence 1 awaited, 1 -
// 0xFFFFFFFE is 3, so it waits; once 1 is reached the difference is 0 and it returns. This holds
// while the two numbers are less than 2^31 apart.
void GfxDeviceWorker::WaitOnCPUFence(unsigned int fence)
{
    // A loop, because one wake-up may belong to an earlier fence. The acquire load pairs with the
    // release store in kGfxCmd_InsertCPUFence, so what the worker wrote before the fence is
    // visible after the wait.
    while (static_cast<int>(fence - m_CPUFenceReached.load(std::memory_order_acquire)) > 0)
        WaitForEvent(kEventCPUFence);
}

// Reads the snapshot and not the device, which belongs to the worker. The numbers are those of the
// last kGfxCmd_SynchronizeStats; the mutex keeps a reader from seeing a half-copied set.
void GfxDeviceWorker::GetLastFrameStats(GfxDeviceStats& out)
{
    Mutex::AutoLock lock(m_StatsMutex);
    out.CopyAllDrawStats(m_StatsSnapshot);
}

// Finds a payload block in one of three forms: memory elsewhere whose address is in the stream, a
// block too large to lie in the ring in one piece, or bytes used in place. The choice has to match
// the one made when writing. The result is good until ReadBufferDataComplete or the next read from
// the stream, and callers must have copied their record before, since this call releases read
// space.
const void* GfxDeviceWorker::ReadBufferData(ThreadedStreamBuffer& stream, unsigned int size, bool byPointer)
{
    if (byPointer)
    {
        // Just the address is in the stream. The memory it points to belongs to the sender and has
        // to stay valid until the command is done with it.
        const void* data = ReadGfxItem<const void*>(stream);
        stream.ReadReleaseData();
        return data;
    }
    // Oversized blocks arrive in chunks and are put together in the scratch array. Inside a
    // display list this isn't needed: its recorded data is one contiguous read-only block,
    // whatever its size.
    if (size > stream.GetMaxNonStreamSize() && m_CallDepth == 0)
    {
        m_Scratch.resize(size);
        stream.ReadStreamingData(m_Scratch.data(), size, 4, kGfxStreamChunkSize);
        return m_Scratch.data();
    }
    // Space read so far is handed back before the block is asked for. Otherwise the writer could
    // wait for room taken up by the unreleased record while this side waits for the block.
    stream.ReadReleaseData();
    return stream.GetReadDataPointer(size, 4);
}

void GfxDeviceWorker::ReadBufferDataComplete()
{
    // Swapping with an empty vector frees the memory, which clear() would keep. One large upload
    // thus doesn't hold its buffer for the rest of the run. After a block that was used in place
    // this is a swap of two empty arrays or drops an older scratch block.
    std::vector<uint8_t>().swap(m_Scratch);
}

// Last stop for ids the switch doesn't know. The previous command is named too, because a command
// that read too much or too little of its payload shows up here, one command late, as a
// meaningless id.
void GfxDeviceWorker::RunCommandExt(int lastCommand, int command, ThreadedStreamBuffer& stream)
{
    (void)stream;
    char message[128];
    snprintf(message, sizeof(message), "Gfx command not handled: %d (Last command: %d)", command, lastCommand);
    ErrorString(message);
    // The process ends here: the cause goes to the error stream as well.
    fprintf(stderr, "%s\n", message);
    // The payload length of an unknown id is unknown: every following byte
    // would run as a command, with raw pointers in it.
    abort();
}

// Plays a display list to its end on the calling thread, without going through a queue. Does
// nothing for a null list or while another list is running. The reference taken here is given back
// by kGfxCmd_EndDisplayList when the depth returns to 0, so there is no Release in this method.
// Unlike kGfxCmd_CallDisplayList it doesn't call Patch.
void GfxDeviceWorker::CallImmediate(ThreadedDisplayList* list)
{
    if (m_CallDepth != 0 || list == nullptr)
        return;
    list->AddRef();
    m_CallLists[0] = list;
    m_CallStreams[0].CreateReadOnly(list->GetData(), list->GetSize());
    m_CurrentStream = &m_CallStreams[0];
    m_CallDepth = 1;
    // Nested calls raise the depth and their ends lower it, so the loop stops after the end
    // command of the outermost list. The stream is looked up on each turn because those commands
    // change it.
    while (m_CallDepth > 0)
        RunCommand(*m_CurrentStream);
}

// An ordinary function around RunOneCommand, which is forced inline so that the loop in Run has no
// call per command.
void GfxDeviceWorker::RunCommand(ThreadedStreamBuffer& stream)
{
    RunOneCommand(stream);
}

// Reads one id and runs its case. A case must take its whole payload even when it ends up doing
// nothing, or the rest would be read as commands. References and pointers into the stream hold
// until read space is released, so ReleaseEarly comes after their last use, and records needed
// beyond a further read are copied. Commands whose client waits for a result end with Signal,
// after the result was written.
inline __attribute__((always_inline)) void GfxDeviceWorker::RunOneCommand(ThreadedStreamBuffer& stream)
{
    GfxThreadableDevice& device = *m_RealDevice;
    const uint32_t command = ReadGfxItem<uint32_t>(stream);
    m_CommandCount++;
    switch (command)
    {
        case kGfxCmd_InvalidateState:
            device.InvalidateState();
            break;
        case kGfxCmd_SetMaxBufferedFrames:
            device.SetMaxBufferedFrames(ReadGfxItem<int32_t>(stream));
            break;
        case kGfxCmd_Clear:
        {
            const GfxCmdClear clear = ReadGfxItem<GfxCmdClear>(stream);
            device.Clear(clear.flags, clear.color, clear.depth, clear.stencil);
            ReleaseEarly(stream);
            break;
        }
        case kGfxCmd_SetUserBackfaceMode:
            device.SetUserBackfaceMode(ReadGfxBool(stream));
            break;
        case kGfxCmd_SetForceCullMode:
            device.SetForceCullMode(static_cast<CullMode>(ReadGfxItem<int32_t>(stream)));
            break;
        case kGfxCmd_SetInvertProjectionMatrix:
            device.SetInvertProjectionMatrix(ReadGfxBool(stream));
            break;
        case kGfxCmd_RenderTargetBarrier:
            device.RenderTargetBarrier();
            break;
        case kGfxCmd_CreateBlendState:
        {
            // The client made this record and goes on recording with it at once, without waiting
            // for the real state. That works because a command that sets the state is behind this
            // one in the stream and looks up realState when it runs. The three creates below
            // follow the same scheme.
            ClientDeviceBlendState* record = ReadGfxItem<ClientDeviceBlendState*>(stream);
            record->realState = device.CreateBlendState(record->description);
            ReleaseEarly(stream);
            break;
        }
        case kGfxCmd_CreateDepthState:
        {
            ClientDeviceDepthState* record = ReadGfxItem<ClientDeviceDepthState*>(stream);
            record->realState = device.CreateDepthState(record->description);
            ReleaseEarly(stream);
            break;
        }
        case kGfxCmd_CreateStencilState:
        {
            ClientDeviceStencilState* record = ReadGfxItem<ClientDeviceStencilState*>(stream);
            record->realState = device.CreateStencilState(record->description);
            ReleaseEarly(stream);
            break;
        }
        case kGfxCmd_CreateRasterState:
        {
            ClientDeviceRasterState* record = ReadGfxItem<ClientDeviceRasterState*>(stream);
            record->realState = device.CreateRasterState(record->description);
            ReleaseEarly(stream);
            break;
        }
        case kGfxCmd_SetBlendState:
            device.SetBlendState(RealState<DeviceBlendState>(ReadGfxItem<const ClientDeviceBlendState*>(stream)));
            break;
        case kGfxCmd_SetDepthState:
            device.SetDepthState(RealState<DeviceDepthState>(ReadGfxItem<const ClientDeviceDepthState*>(stream)));
            break;
        case kGfxCmd_SetStencilState:
        {
            // Two reads go into locals first: C++ leaves the order in which arguments are
            // evaluated open, so two reads inside one call could take their values from each
            // other's place. Other commands with several values keep to this too.
            const ClientDeviceStencilState* record = ReadGfxItem<const ClientDeviceStencilState*>(stream);
            const int32_t stencilRef = ReadGfxItem<int32_t>(stream);
            device.SetStencilState(RealState<DeviceStencilState>(record), stencilRef);
            break;
        }
        case kGfxCmd_SetRasterState:
            device.SetRasterState(RealState<DeviceRasterState>(ReadGfxItem<const ClientDeviceRasterState*>(stream)));
            break;
        case kGfxCmd_SetSRGBWrite:
            device.SetSRGBWrite(ReadGfxBool(stream));
            break;
        case kGfxCmd_SetWorldMatrix:
            // Used straight from the stream without a copy. That is fine here because nothing else
            // is read before the device is done with the matrix.
            device.SetWorldMatrix(ReadGfxItemRef<Matrix4x4f>(stream));
            break;
        case kGfxCmd_SetViewMatrix:
            device.SetViewMatrix(ReadGfxItemRef<Matrix4x4f>(stream));
            break;
        case kGfxCmd_SetProjectionMatrix:
            device.SetProjectionMatrix(ReadGfxItemRef<Matrix4x4f>(stream));
            break;
        case kGfxCmd_UpdateViewProjectionMatrix:
            device.UpdateViewProjectionMatrix();
            break;
        case kGfxCmd_SetBackfaceMode:
            device.SetBackfaceMode(ReadGfxBool(stream));
            break;
        case kGfxCmd_SetViewport:
            device.SetViewport(ReadGfxItem<RectInt>(stream));
            break;
        case kGfxCmd_SetScissorRect:
            device.SetScissorRect(ReadGfxItem<RectInt>(stream));
            break;
        case kGfxCmd_DisableScissor:
            device.DisableScissor();
            break;
        case kGfxCmd_SetTextures:
        {
            const GfxCmdSetTextures header = ReadGfxItem<GfxCmdSetTextures>(stream);
            // A negative count becomes 0. Converted directly, -1 would turn into 4294967295 and
            // the array read would run far beyond the payload.
            const uint32_t count = header.count > 0 ? static_cast<uint32_t>(header.count) : 0;
            const GfxTextureParam* textures = ReadGfxArray<GfxTextureParam>(stream, count);
            device.SetTextures(static_cast<ShaderType>(header.type), static_cast<int>(count), textures);
            break;
        }
        case kGfxCmd_SetTextureParams:
        {
            const GfxCmdSetTextureParams p = ReadGfxItem<GfxCmdSetTextureParams>(stream);
            device.SetTextureParams(p.texture, p.dimension, p.filter, p.wrap, p.aniso, p.mipBias, p.hasMipMap, static_cast<TextureColorSpace>(p.colorSpace), p.shadowSampling);
            ReleaseEarly(stream);
            break;
        }
        case kGfxCmd_SetShaderPropertiesCopied:
        {
            // The size comes first, then that many bytes, 4-byte aligned.
            const uint32_t size = ReadGfxItem<uint32_t>(stream);
            const void* bytes = stream.GetReadDataPointer(size, 4);
            // The sheet only views the bytes, which stay until read space is released.
            ShaderPropertySheet sheet(kMemShader);
            // Bytes that don't form a valid sheet are dropped without an error. They have been
            // consumed already, so the next command still starts in the right place.
            if (sheet.SerializeFromExternal(static_cast<uint8_t*>(const_cast<void*>(bytes)), size))
                device.SetShaderPropertiesCopied(sheet);
            break;
        }
        case kGfxCmd_SetShaderPropertiesShared:
        {
            // Here the stream carries a pointer to a shared sheet, not its contents. From the main
            // stream the command comes with a reference, which keeps the sheet alive until this
            // point and is given up after use.
            const ShaderPropertySheet* sheet = ReadGfxItem<const ShaderPropertySheet*>(stream);
            device.SetShaderPropertiesShared(*sheet);
            // Inside a display list the list holds the reference.
            if (m_CallDepth == 0)
                sheet->Release();
            break;
        }
        case kGfxCmd_AddBatchStats:
        {
            const GfxCmdAddBatchStats p = ReadGfxItem<GfxCmdAddBatchStats>(stream);
            device.AddBatchStats(static_cast<GfxBatchStatsType>(p.type), p.primitives, p.vertices, p.batchedItems, p.nanoseconds);
            break;
        }
        case kGfxCmd_BeginDynamicBatching:
        {
            // Spans the whole batch, up to its end command.
            if (!m_DynamicBatchMarkerOpen)
                profiler_begin_object(&gGfxWorkerDrawDynamicBatchMarker, nullptr);
            // The flag keeps profiler_begin_object and profiler_end in pairs: a second begin
            // doesn't open a second sample, and an end without a begin closes nothing.
            m_DynamicBatchMarkerOpen = true;
            const GfxCmdBeginDynamicBatching p = ReadGfxItem<GfxCmdBeginDynamicBatching>(stream);
            device.BeginDynamicBatching(p.channels, p.availableChannels, p.stride, GetRealDecl(device, p.declaration), p.maxVertices, p.maxIndices,
                static_cast<GfxPrimitiveType>(p.topology));
            break;
        }
        case kGfxCmd_DynamicBatchMesh:
        {
            const GfxCmdDynamicBatchMesh& p = ReadGfxItemRef<GfxCmdDynamicBatchMesh>(stream);
            device.DynamicBatchMesh(p.matrix, p.vertices, p.firstVertex, p.vertexCount, p.indices, p.indexCount, p.flags);
            break;
        }
        case kGfxCmd_EndDynamicBatching:
            device.EndDynamicBatching(static_cast<TransformType>(ReadGfxItem<int32_t>(stream)));
            if (m_DynamicBatchMarkerOpen)
                profiler_end();
            m_DynamicBatchMarkerOpen = false;
            break;
        case kGfxCmd_ReleaseSharedMeshData:
        {
            // Skipped inside a display list, because the list may be replayed and would release
            // the same data on each run. The pointer is still read, to stay in step with the
            // stream. The two release commands that follow work the same way.
            SharedMeshData* data = ReadGfxItem<SharedMeshData*>(stream);
            if (m_CallDepth == 0)
                device.ReleaseSharedMeshData(data);
            break;
        }
        case kGfxCmd_ReleaseSharedTextureData:
        {
            SharedTextureData* data = ReadGfxItem<SharedTextureData*>(stream);
            if (m_CallDepth == 0)
                device.ReleaseSharedTextureData(data);
            break;
        }
        case kGfxCmd_ReleaseAsyncCommandHeader:
        {
            GfxDeviceAsyncCommand::Arg* header = ReadGfxItem<GfxDeviceAsyncCommand::Arg*>(stream);
            if (m_CallDepth == 0)
                device.ReleaseAsyncCommandHeader(header);
            break;
        }
        case kGfxCmd_SetShaders:
        {
            // Copied, because the constant values are read after it and those reads can release
            // the record's space.
            GfxCmdSetShaders p = ReadGfxItem<GfxCmdSetShaders>(stream);
            const uint8_t* values[kShaderTypeCount] = {};
            for (int stage = 0; stage < kShaderTypeCount; stage++)
            {
                // Stages without a program have no values in the stream. With programs in stages 0
                // and 2, two pairs of size and bytes follow; values[1] stays null and nothing is
                // read for it.
                if (p.programs[stage] == nullptr)
                    continue;
                const uint32_t size = ReadGfxItem<uint32_t>(stream);
                values[stage] = static_cast<const uint8_t*>(stream.GetReadDataPointer(size, 4));
            }
            device.SetShadersThreadable(p.programs, p.params, values);
            break;
        }
        case kGfxCmd_DestroySubProgram:
            device.DestroySubProgram(ReadGfxItem<Prismel::SubProgram*>(stream));
            break;
        case kGfxCmd_UpdateConstantBuffer:
        {
            const GfxCmdUpdateConstantBuffer p = ReadGfxItem<GfxCmdUpdateConstantBuffer>(stream);
            // Without data the buffer id and size still reach the device, together with a null
            // pointer.
            const void* data = p.hasData ? stream.GetReadDataPointer(p.size, 4) : nullptr;
            device.UpdateConstantBuffer(p.id, p.size, data);
            ReleaseEarly(stream);
            break;
        }
        case kGfxCmd_AddSetPassStat:
            device.AddSetPassStat();
            break;
        case kGfxCmd_SetRenderTargets:
        {
            PROFILER_AUTO(gGfxWorkerSetRenderTargetMarker, nullptr);
            // A copy, as the proxies in it are about to be replaced by real surfaces. Written into
            // the stream instead, they would spoil a display list for its next replay, which
            // expects proxies there.
            GfxRenderTargetSetup setup = ReadGfxItem<GfxRenderTargetSetup>(stream);
            // Kept between 0 and kMaxColorSurfaces so that the loop stays within the color array.
            const int count = setup.colorCount < 0 ? 0 : setup.colorCount > GfxRenderTargetSetup::kMaxColorSurfaces ? GfxRenderTargetSetup::kMaxColorSurfaces : setup.colorCount;
            for (int i = 0; i < count; i++)
                setup.color[i] = RealOrBackBuffer(setup.color[i], device.GetBackBufferColorSurface().object);
            setup.depth = RealOrBackBuffer(setup.depth, device.GetBackBufferDepthSurface().object);
            device.SetRenderTargets(setup);
            ReleaseEarly(stream);
            break;
        }
        case kGfxCmd_ResolveColorSurface:
        {
            RenderSurfaceBase* src = ReadGfxItem<RenderSurfaceBase*>(stream);
            RenderSurfaceBase* dst = ReadGfxItem<RenderSurfaceBase*>(stream);
            device.ResolveColorSurface(RenderSurfaceHandle(GetRealSurface(src)), RenderSurfaceHandle(GetRealSurface(dst)));
            ReleaseEarly(stream);
            break;
        }
        case kGfxCmd_ResolveDepthIntoTexture:
        {
            const GfxCmdSurfacePair pair = ReadGfxItem<GfxCmdSurfacePair>(stream);
            device.ResolveDepthIntoTexture(RenderSurfaceHandle(GetRealSurface(pair.src)), RenderSurfaceHandle(GetRealSurface(pair.dst)));
            ReleaseEarly(stream);
            break;
        }
        case kGfxCmd_DiscardContents:
        {
            RenderSurfaceHandle real(GetRealSurface(ReadGfxItem<RenderSurfaceBase*>(stream)));
            device.DiscardContents(real);
            ReleaseEarly(stream);
            break;
        }
        case kGfxCmd_SetBackBufferColorDepthSurface:
        {
            RenderSurfaceBase* color = ReadGfxItem<RenderSurfaceBase*>(stream);
            RenderSurfaceBase* depth = ReadGfxItem<RenderSurfaceBase*>(stream);
            device.SetBackBufferColorDepthSurface(GetRealSurface(color), GetRealSurface(depth));
            break;
        }
        case kGfxCmd_SetSurfaceFlags:
        {
            const GfxCmdSetSurfaceFlags p = ReadGfxItem<GfxCmdSetSurfaceFlags>(stream);
            device.SetSurfaceFlags(RenderSurfaceHandle(GetRealSurface(p.surface)), p.flags, p.keepFlags);
            ReleaseEarly(stream);
            break;
        }
        case kGfxCmd_AllocRenderSurface:
        {
            // The proxy already exists on the client's side and later commands name the surface
            // through it. This fills in the real one behind it.
            ClientDeviceRenderSurface* proxy = AsClientSurface(ReadGfxItem<RenderSurfaceBase*>(stream));
            const bool color = ReadGfxBool(stream);
            proxy->realSurface = device.AllocRenderSurface(color);
            ReleaseEarly(stream);
            break;
        }
        case kGfxCmd_DeallocRenderSurface:
        {
            ClientDeviceRenderSurface* proxy = AsClientSurface(ReadGfxItem<RenderSurfaceBase*>(stream));
            // The real surface may be missing, but the proxy is deleted in either case. It is
            // deleted here and not by the client, because commands recorded before this one still
            // refer to it and have run by now. The client must not use the proxy after recording
            // this command.
            if (proxy->realSurface != nullptr)
                device.DeallocRenderSurface(proxy->realSurface);
            KORVI_DELETE(proxy, kMemGfxThread);
            ReleaseEarly(stream);
            break;
        }
        case kGfxCmd_CreateColorRenderSurfacePlatform:
        case kGfxCmd_CreateDepthRenderSurfacePlatform:
        {
            RenderSurfaceBase* proxy = ReadGfxItem<RenderSurfaceBase*>(stream);
            const int32_t format = ReadGfxItem<int32_t>(stream);
            RenderSurfaceBase* real = GetRealSurface(proxy);
            // The description has to be on the real surface before the platform create, which
            // works from that surface and doesn't see the proxy.
            CopyProxyDescription(proxy);
            const bool ok = real != nullptr && (command == kGfxCmd_CreateColorRenderSurfacePlatform
                ? device.CreateColorRenderSurfacePlatform(real, format) : device.CreateDepthRenderSurfacePlatform(real, format));
            if (!ok)
            {
                // The failure is marked on both surfaces: the device works with the real one, the
                // client looks at the proxy. This comes after CopyProxyDescription, which
                // overwrites the real surface's flags. A missing real surface counts as a failure
                // too, and then the proxy alone is marked.
                if (real != nullptr)
                    real->flags |= RenderSurfaceBase::kSurfaceCreateFailed;
                proxy->flags |= RenderSurfaceBase::kSurfaceCreateFailed;
            }
            ReleaseEarly(stream);
            break;
        }
        case kGfxCmd_AliasRenderSurfacePlatform:
        {
            RenderSurfaceBase* proxy = ReadGfxItem<RenderSurfaceBase*>(stream);
            const TextureID texture = ReadGfxItem<TextureID>(stream);
            // As for a platform create, the description goes over first. An alias without a real
            // surface is dropped.
            CopyProxyDescription(proxy);
            if (GetRealSurface(proxy) != nullptr)
                device.AliasRenderSurfacePlatform(GetRealSurface(proxy), texture);
            ReleaseEarly(stream);
            break;
        }
        case kGfxCmd_DestroyRenderSurfacePlatform:
        {
            RenderSurfaceBase* real = GetRealSurface(ReadGfxItem<RenderSurfaceBase*>(stream));
            if (real != nullptr)
                device.DestroyRenderSurfacePlatform(real);
            ReleaseEarly(stream);
            break;
        }
        case kGfxCmd_CopyRenderSurfaceDesc:
        {
            // The destination is recorded first here, the reverse of kGfxCmd_ResolveColorSurface.
            // Both pointers are read before either is tested, so a missing surface doesn't leave
            // half the payload behind.
            RenderSurfaceBase* dst = GetRealSurface(ReadGfxItem<RenderSurfaceBase*>(stream));
            RenderSurfaceBase* src = GetRealSurface(ReadGfxItem<RenderSurfaceBase*>(stream));
            if (dst != nullptr && src != nullptr)
                device.CopyRenderSurfaceDesc(dst, src);
            ReleaseEarly(stream);
            break;
        }
        case kGfxCmd_RegisterNativeTexture:
        {
            const GfxCmdRegisterNativeTexture p = ReadGfxItem<GfxCmdRegisterNativeTexture>(stream);
            device.RegisterNativeTexture(p.texture, p.native, p.dimension);
            break;
        }
        case kGfxCmd_UnregisterNativeTexture:
            device.UnregisterNativeTexture(ReadGfxItem<TextureID>(stream));
            break;
        case kGfxCmd_UploadTexture2D:
        {
            PROFILER_AUTO(gGfxWorkerUploadTextureMarker, nullptr);
            const GfxCmdUploadTexture2D p = ReadGfxItem<GfxCmdUploadTexture2D>(stream);
            // Bit 0 of the upload flags tells that the stream holds the address of the pixels and
            // not the pixels themselves. The cube, 3D and array uploads read it the same way; the
            // sub-data upload has its bytes in the stream.
            const uint8_t* data = static_cast<const uint8_t*>(ReadBufferData(stream, p.dataSize, (p.uploadFlags & 1) != 0));
            device.UploadTexture2D(p.texture, p.dimension, data, static_cast<int>(p.dataSize), p.width, p.height, p.format, p.mipCount,
                p.uploadFlags, p.usageMode, static_cast<TextureColorSpace>(p.colorSpace));
            // Frees the scratch memory that data may point to, so the device call above must be
            // done with the pixels when it returns.
            ReadBufferDataComplete();
            ReleaseEarly(stream);
            break;
        }
        case kGfxCmd_UploadTextureSubData2D:
        {
            const GfxCmdUploadTextureSubData2D p = ReadGfxItem<GfxCmdUploadTextureSubData2D>(stream);
            const uint8_t* data = static_cast<const uint8_t*>(ReadBufferData(stream, p.dataSize, false));
            device.UploadTextureSubData2D(p.texture, data, static_cast<int>(p.dataSize), p.mipLevel, p.x, p.y, p.width, p.height, p.format, static_cast<TextureColorSpace>(p.colorSpace));
            ReadBufferDataComplete();
            ReleaseEarly(stream);
            break;
        }
        case kGfxCmd_UploadTextureCube:
        {
            PROFILER_AUTO(gGfxWorkerUploadTextureMarker, nullptr);
            const GfxCmdUploadTextureCube p = ReadGfxItem<GfxCmdUploadTextureCube>(stream);
            const uint8_t* data = static_cast<const uint8_t*>(ReadBufferData(stream, p.dataSize, (p.uploadFlags & 1) != 0));
            device.UploadTextureCube(p.texture, data, p.faceDataSize, p.size, p.format, p.mipCount, p.uploadFlags, static_cast<TextureColorSpace>(p.colorSpace));
            ReadBufferDataComplete();
            ReleaseEarly(stream);
            break;
        }
        case kGfxCmd_UploadTexture3D:
        {
            PROFILER_AUTO(gGfxWorkerUploadTextureMarker, nullptr);
            const GfxCmdUploadTexture3D p = ReadGfxItem<GfxCmdUploadTexture3D>(stream);
            const uint8_t* data = static_cast<const uint8_t*>(ReadBufferData(stream, p.dataSize, (p.uploadFlags & 1) != 0));
            device.UploadTexture3D(p.texture, data, static_cast<int>(p.dataSize), p.width, p.height, p.depth, p.format, p.mipCount, p.uploadFlags);
            ReadBufferDataComplete();
            ReleaseEarly(stream);
            break;
        }
        case kGfxCmd_UploadTexture2DArray:
        {
            PROFILER_AUTO(gGfxWorkerUploadTextureMarker, nullptr);
            const GfxCmdUploadTexture2DArray p = ReadGfxItem<GfxCmdUploadTexture2DArray>(stream);
            // The block covers the elements back to back: 6 elements of 1024 bytes make 6144. A
            // count of zero or less makes it empty.
            const uint64_t total = static_cast<uint64_t>(p.elementSize) * static_cast<uint64_t>(p.elementCount > 0 ? p.elementCount : 0);
            const uint8_t* data = static_cast<const uint8_t*>(ReadBufferData(stream, static_cast<uint32_t>(total), (p.uploadFlags & 1) != 0));
            device.UploadTexture2DArray(p.texture, data, p.elementSize, p.width, p.height, p.elementCount, p.format, p.mipCount, p.uploadFlags,
                static_cast<TextureColorSpace>(p.colorSpace));
            ReadBufferDataComplete();
            ReleaseEarly(stream);
            break;
        }
        case kGfxCmd_DeleteTexture:
            device.DeleteTexture(ReadGfxItem<TextureID>(stream));
            break;
        case kGfxCmd_CopyTexture:
        {
            const GfxCmdTexturePair pair = ReadGfxItem<GfxCmdTexturePair>(stream);
            device.CopyTexture(pair.src, pair.dst);
            ReleaseEarly(stream);
            break;
        }
        case kGfxCmd_CreateIndexBuffer:
        case kGfxCmd_CreateVertexBuffer:
        {
            ThreadedBuffer* proxy = ReadGfxItem<ThreadedBuffer*>(stream);
            // Index and vertex buffers share one kind of proxy; the command id decides which real
            // buffer goes behind it.
            proxy->realBuffer = command == kGfxCmd_CreateIndexBuffer ? device.CreateIndexBuffer() : device.CreateVertexBuffer();
            break;
        }
        case kGfxCmd_DeleteBuffer:
        {
            ThreadedBuffer* proxy = ReadGfxItem<ThreadedBuffer*>(stream);
            device.DeleteBuffer(proxy->realBuffer);
            // The proxy goes on this thread, after the commands that were recorded with it. As
            // with surfaces, the client gives it up by recording the delete.
            KORVI_DELETE(proxy, kMemGfxThread);
            break;
        }
        case kGfxCmd_UpdateBuffer:
        {
            const GfxCmdUpdateBuffer p = ReadGfxItem<GfxCmdUpdateBuffer>(stream);
            // Without data nothing is read and the device gets a null pointer with the size. Bit 0
            // of the flags selects the by-pointer form, as with textures.
            const void* data = p.hasData ? ReadBufferData(stream, p.size, (p.flags & 1) != 0) : nullptr;
            device.UpdateBuffer(RealBuffer(p.buffer), static_cast<GfxBufferMode>(p.mode), static_cast<GfxBufferLabel>(p.label), p.size, data, p.flags);
            if (p.hasData)
                ReadBufferDataComplete();
            break;
        }
        case kGfxCmd_WriteBufferRange:
        {
            const GfxCmdWriteBufferRange p = ReadGfxItem<GfxCmdWriteBufferRange>(stream);
            // Read before the range is checked, so a rejected write still leaves the stream at the
            // next command.
            const void* data = ReadBufferData(stream, p.size, false);
            GfxBuffer* real = RealBuffer(p.buffer);
            const uint64_t bufferSize = real != nullptr ? real->GetBufferSize() : 0;
            // Each value is tested alone and then their sum, formed in 64 bits so that it can't
            // wrap. For a buffer of 256 bytes, offset 200 and size 64 pass the single tests, but
            // 264 is beyond the end and the write is refused. A missing real buffer ends in the
            // same error message.
            if (real == nullptr || p.offset > bufferSize || p.size > bufferSize || static_cast<uint64_t>(p.offset) + p.size > bufferSize)
                ErrorString("Illegal offset/size in BeginBufferWrite()");
            else if (void* destination = device.BeginBufferWrite(real, p.offset, p.size))
            {
                // Reached when BeginBufferWrite gave a destination. A null from it skips the write
                // without a message, and EndBufferWrite is then not called either.
                memcpy(destination, data, p.size);
                device.EndBufferWrite(real, p.size);
            }
            ReadBufferDataComplete();
            break;
        }
        case kGfxCmd_DrawBuffers:
        {
            // The reads after the record may wait and release its space: what
            // the draw needs of it is taken first. The counts are read from
            // the stream, not from a copy: a narrow load of a value just
            // copied through a wide store stalls until the store completes.
            const GfxCmdDrawBuffers& recorded = ReadGfxItemRef<GfxCmdDrawBuffers>(stream);
            const uint32_t streamCount = recorded.streamCount > 0 ? static_cast<uint32_t>(recorded.streamCount) : 0;
            const uint32_t rangeCount = recorded.rangeCount > 0 ? static_cast<uint32_t>(recorded.rangeCount) : 0;
            ThreadedBuffer* const indexBuffer = recorded.indexBuffer;
            VertexDeclaration* const declaration = recorded.declaration;
            // Copy-constructed: a value built first would construct its
            // channel table only to overwrite it.
            const ChannelAssigns channels = recorded.channels;
            // Reads as many entries as were recorded, even beyond what the draw can use, because
            // the ranges start right behind them.
            const VertexStreamSource* streams = ReadGfxArray<VertexStreamSource>(stream, streamCount);
            GfxRealVertexStreams realStreams;
            // realStreams has room for kMaxStreams; further entries have been read but are
            // ignored.
            const uint32_t count = streamCount < GfxRealVertexStreams::kMaxStreams ? streamCount : GfxRealVertexStreams::kMaxStreams;
            for (uint32_t i = 0; i < count; i++)
            {
                realStreams.items[i].buffer = RealBuffer(static_cast<ThreadedBuffer*>(streams[i].buffer));
                realStreams.items[i].stride = streams[i].stride;
            }
            // Read after the streams have been translated into realStreams, since this read may
            // give up the space that the streams pointer refers to.
            const DrawBuffersRange* ranges = ReadGfxArray<DrawBuffersRange>(stream, rangeCount);
            device.DrawBuffers(RealBuffer(indexBuffer), realStreams.items, static_cast<int>(count), ranges, static_cast<int>(rangeCount),
                GetRealDecl(device, declaration), channels);
            ReleaseEarly(stream);
            break;
        }
        case kGfxCmd_DrawBuffersPacked:
        {
            // One word describes the whole body: the stream count in the low bits, flags for the
            // optional parts, and the range count from kGfxPackedDrawRangeShift upwards. The body
            // can so be fetched in a single read. Its parts come in a fixed order: index buffer,
            // layout, streams, ranges.
            const uint32_t counts = ReadGfxItem<uint32_t>(stream);
            // The client packs at most kMaxStreams; the body's size follows
            // the counts as written, so that the stream stays in step.
            const uint32_t packedStreams = counts & kGfxPackedDrawStreamMask;
            const uint32_t streamCount = packedStreams < GfxRealVertexStreams::kMaxStreams ? packedStreams : GfxRealVertexStreams::kMaxStreams;
            const uint32_t rangeCount = counts >> kGfxPackedDrawRangeShift;
            const uint32_t bodySize = GfxPackedDrawBodySize(counts);
            // A draw with nothing behind its counts word has no body to fetch.
            const uint8_t* body = bodySize != 0 ? static_cast<const uint8_t*>(stream.GetReadDataPointer(bodySize, 4)) : nullptr;
            GfxBuffer* indexBuffer = nullptr;
            if (counts & kGfxPackedDrawHasIndexBuffer)
            {
                // Copied bytewise because the body is aligned to 4 bytes, which is less than a
                // 64-bit pointer needs for a direct load.
                memcpy(&indexBuffer, body, kGfxPackedDrawPointerBytes);
                body += kGfxPackedDrawPointerBytes;
            }
            if (counts & kGfxPackedDrawHasLayout)
            {
                // The layout is kept in members, not locals: a packed draw without this flag uses
                // the declaration and channels of the last one that had it. Packed draws therefore
                // depend on the order in which they run, and the first one needs to bring a
                // layout.
                memcpy(&m_PackedDrawDeclaration, body, kGfxPackedDrawPointerBytes);
                memcpy(static_cast<void*>(&m_PackedDrawChannels), body + kGfxPackedDrawPointerBytes, sizeof(ChannelAssigns));
                body += kGfxPackedDrawLayoutBytes;
            }
            GfxRealVertexStreams realStreams;
            for (uint32_t i = 0; i < streamCount; i++)
            {
                GfxBuffer* buffer;
                memcpy(&buffer, body, kGfxPackedDrawPointerBytes);
                memcpy(&realStreams.items[i].stride, body + kGfxPackedDrawPointerBytes, sizeof(uint32_t));
                realStreams.items[i].buffer = RealBuffer(static_cast<ThreadedBuffer*>(buffer));
                body += kGfxPackedDrawStreamBytes;
            }
            // Steps over stream entries that didn't fit into realStreams, so that body points at
            // the ranges. With two streams more than kMaxStreams this skips 2 *
            // kGfxPackedDrawStreamBytes; normally it adds 0.
            body += (packedStreams - streamCount) * kGfxPackedDrawStreamBytes;
            const DrawBuffersRange* ranges = rangeCount != 0 ? reinterpret_cast<const DrawBuffersRange*>(body) : nullptr;
            device.DrawBuffers(RealBuffer(static_cast<ThreadedBuffer*>(indexBuffer)), realStreams.items, static_cast<int>(streamCount), ranges,
                static_cast<int>(rangeCount), GetRealDecl(device, m_PackedDrawDeclaration), m_PackedDrawChannels);
            ReleaseEarly(stream);
            break;
        }
        case kGfxCmd_BeginFrame:
            device.BeginFrame();
            break;
        case kGfxCmd_EndFrame:
            device.EndFrame();
            break;
        case kGfxCmd_PresentFrame:
        {
            PROFILER_AUTO(gGfxWorkerPresentFrameMarker, nullptr);
            const GfxCmdPresentFrame p = ReadGfxItem<GfxCmdPresentFrame>(stream);
            // The channel record is in the stream just when the flag says so; otherwise the device
            // gets null.
            const ChannelAssigns* channels = p.hasChannels ? &ReadGfxItemRef<ChannelAssigns>(stream) : nullptr;
            device.PresentFrame(channels);
            // Published before the event, so a client woken by it sees the frame.
            m_LastPresentedFrame.store(p.frameNumber, std::memory_order_seq_cst);
            if (p.signalPresent == 1)
                SignalEvent(kEventPresent);
            ReleaseEarly(stream);
            break;
        }
        case kGfxCmd_Flush:
            device.Flush();
            ReleaseEarly(stream);
            break;
        case kGfxCmd_FinishRendering:
            device.FinishRendering();
            // The client waits for this, and it comes after the device call so that rendering has
            // finished when it wakes.
            Signal();
            break;
        case kGfxCmd_InsertCPUFence:
            ReleaseEarly(stream);
            // The count is raised before the event is signalled: a client woken first could still
            // see the old value and go back to sleep. The load can be relaxed because the worker
            // alone changes the counter, while the release store publishes what earlier commands
            // wrote.
            m_CPUFenceReached.store(NextWorkerFence(m_CPUFenceReached.load(std::memory_order_relaxed)), std::memory_order_release);
            SignalEvent(kEventCPUFence);
            break;
        case kGfxCmd_CaptureScreenshot:
        {
            // The reply and the pixels go directly into the client's memory. The client has to
            // stay blocked until Signal, which comes after both are written.
            const GfxCmdCaptureScreenshot p = ReadGfxItem<GfxCmdCaptureScreenshot>(stream);
            *p.reply = device.CaptureScreenshot(p.x, p.y, p.width, p.height, p.pixels);
            ReleaseEarly(stream);
            Signal();
            break;
        }
        case kGfxCmd_ReadbackImage:
        {
            const GfxCmdReadbackImage p = ReadGfxItem<GfxCmdReadbackImage>(stream);
            *p.reply = device.ReadbackImage(*p.image, p.left, p.bottom, p.width, p.height, p.destX, p.destY);
            Signal();
            break;
        }
        case kGfxCmd_GrabIntoRenderTexture:
        {
            const GfxCmdGrabIntoRenderTexture p = ReadGfxItem<GfxCmdGrabIntoRenderTexture>(stream);
            device.GrabIntoRenderTexture(RenderSurfaceHandle(GetRealSurface(p.src)), RenderSurfaceHandle(GetRealSurface(p.dst)), p.x, p.y, p.width, p.height);
            ReleaseEarly(stream);
            break;
        }
        case kGfxCmd_SetActiveContext:
        {
            void* context = ReadGfxItem<void*>(stream);
            ClientDeviceRenderSurface* color = AsClientSurface(ReadGfxItem<RenderSurfaceBase*>(stream));
            ClientDeviceRenderSurface* depth = AsClientSurface(ReadGfxItem<RenderSurfaceBase*>(stream));
            // The back buffers belong to the context, so after the switch the client's two proxies
            // are pointed at the new ones. The client is woken after that, so it cannot record
            // against the old surfaces.
            device.SetActiveContext(context);
            color->realSurface = device.GetBackBufferColorSurface().object;
            depth->realSurface = device.GetBackBufferDepthSurface().object;
            Signal();
            break;
        }
        case kGfxCmd_ResetFrameStats:
            device.ResetFrameStats();
            break;
        case kGfxCmd_BeginFrameStats:
            device.BeginFrameStats();
            break;
        case kGfxCmd_EndFrameStats:
            device.EndFrameStats();
            break;
        case kGfxCmd_SaveDrawStats:
            device.SaveDrawStats();
            break;
        case kGfxCmd_RestoreDrawStats:
            device.RestoreDrawStats();
            break;
        case kGfxCmd_SynchronizeStats:
        {
            // Held over the copy because GetLastFrameStats may read the snapshot from another
            // thread. Texture usage is added up first, so that it is part of the numbers copied.
            Mutex::AutoLock lock(m_StatsMutex);
            device.AccumulateUsedTextureUsage();
            m_StatsSnapshot.CopyAllDrawStats(device.GetFrameStats());
            break;
        }
        case kGfxCmd_SetGlobalDepthBias:
        {
            const float bias = ReadGfxItem<float>(stream);
            const float slope = ReadGfxItem<float>(stream);
            device.SetGlobalDepthBias(bias, slope);
            ReleaseEarly(stream);
            break;
        }
        case kGfxCmd_DrawNullGeometry:
        {
            const int32_t topology = ReadGfxItem<int32_t>(stream);
            const int32_t vertexCount = ReadGfxItem<int32_t>(stream);
            const int32_t instanceCount = ReadGfxItem<int32_t>(stream);
            device.DrawNullGeometry(static_cast<GfxPrimitiveType>(topology), vertexCount, instanceCount);
            break;
        }
        case kGfxCmd_DrawNullGeometryIndirect:
        {
            const int32_t topology = ReadGfxItem<int32_t>(stream);
            const ComputeBufferID arguments = ReadGfxItem<ComputeBufferID>(stream);
            const uint32_t offset = ReadGfxItem<uint32_t>(stream);
            device.DrawNullGeometryIndirect(static_cast<GfxPrimitiveType>(topology), arguments, offset);
            break;
        }
        case kGfxCmd_SetStereoTarget:
            device.SetStereoTarget(static_cast<StereoscopicEye>(ReadGfxItem<int32_t>(stream)));
            break;
        case kGfxCmd_SetSinglePassStereo:
            device.SetSinglePassStereo(static_cast<SinglePassStereo>(ReadGfxItem<int32_t>(stream)));
            break;
        case kGfxCmd_SetWireframe:
            device.SetWireframe(ReadGfxBool(stream));
            break;
        case kGfxCmd_Quit:
            m_Quit = true;
            // Sent while the thread is still running: Run leaves its loop on the next check of the
            // flag. A client woken here must still wait for the thread to exit, as the destructor
            // does.
            Signal();
            break;
        case kGfxCmd_CreateGpuProgram:
            // The command has no payload. What to build lies in the separate queue, filled by
            // Enqueue.
            m_CreateGpuProgramQueue.DequeueAll(&device);
            break;
        case kGfxCmd_SetClientDeviceStream:
        {
            // Commands of a pooled client follow in its own queue.
            ThreadedStreamBuffer* clientStream = ReadGfxItem<ThreadedStreamBuffer*>(stream);
            // Takes effect with the next command, which is read from the client's queue. A null
            // stream changes nothing. The position in the main stream is kept by that stream
            // itself, so reading resumes there after kGfxCmd_ReleaseClientDeviceStream.
            if (clientStream != nullptr)
                m_CurrentStream = clientStream;
            break;
        }
        case kGfxCmd_ReleaseClientDeviceStream:
        {
            GfxDeviceClient* client = ReadGfxItem<GfxDeviceClient*>(stream);
            // This command comes at the end of a client's own queue. Once the client is released
            // the worker goes back to the main stream and reads no more from that queue.
            GfxDeviceClient::ReleaseClientDevice(client);
            m_CurrentStream = m_MainStream;
            break;
        }
        case kGfxCmd_CallDisplayList:
        {
            ThreadedDisplayList* list = ReadGfxItem<ThreadedDisplayList*>(stream);
            // Patch gets the calling stream, and it runs before the depth check, so that what it
            // takes from the stream is taken even when the call is refused.
            list->Patch(stream);
            if (m_CallDepth >= m_MaxCallDepth)
            {
                // Deeper nesting than the call stack holds: the client refuses
                // to record it, so only a broken stream gets here.
                ErrorString("Display list nesting too deep: call skipped");
                // The end command that would normally drop the main stream's reference won't run
                // for a refused list, so it is dropped here.
                if (m_CallDepth == 0)
                    list->Release();
                break;
            }
            // The depth before the call is the slot index: the first list uses slot 0 and raises
            // the depth to 1, a list called from it uses slot 1. The caller's read position needs
            // no saving, because the caller's stream object stays untouched in its own slot.
            m_CallLists[m_CallDepth] = list;
            m_CallStreams[m_CallDepth].CreateReadOnly(list->GetData(), list->GetSize());
            m_CurrentStream = &m_CallStreams[m_CallDepth];
            m_CallDepth++;
            break;
        }
        case kGfxCmd_EndDisplayList:
        {
            if (m_CallDepth == 0)
            {
                ErrorString("Display list end outside a display list");
                break;
            }
            m_CallDepth--;
            ThreadedDisplayList* list = m_CallLists[m_CallDepth];
            m_CallLists[m_CallDepth] = nullptr;
            // Goes back to the caller. Leaving a nested list takes the depth from 2 to 1 and
            // resumes m_CallStreams[0] right behind the call; leaving the outermost takes it from
            // 1 to 0 and resumes the main stream.
            m_CurrentStream = m_CallDepth > 0 ? &m_CallStreams[m_CallDepth - 1] : m_MainStream;
            // Only a call from the main stream carries a reference of its own;
            // a call inside a list is held by that list, replayed any number of times.
            if (m_CallDepth == 0)
                list->Release();
            break;
        }
        case kGfxCmd_AcquireThreadOwnership:
            // Together with the release command this lets another thread borrow the device for a
            // while. The client waits in both cases, so the device changes hands at a known point
            // in the stream.
            device.AcquireThreadOwnership();
            SetRealGfxDeviceThreadOwnership();
            m_OwnsDevice = true;
            Signal();
            break;
        case kGfxCmd_ReleaseThreadOwnership:
            // Released before Signal, since the woken thread may take the device immediately.
            device.ReleaseThreadOwnership();
            m_OwnsDevice = false;
            Signal();
            break;
        case kGfxCmd_BeginProfileEvent:
            device.BeginProfileEvent(ReadGfxText(stream));
            break;
        case kGfxCmd_EndProfileEvent:
            device.EndProfileEvent();
            break;
        case kGfxCmd_ProfileControl:
        {
            // Values other than 0, 1 and 2 reach the device but leave this thread's profiler
            // alone.
            const int32_t control = ReadGfxItem<int32_t>(stream);
            const uint32_t value = ReadGfxItem<uint32_t>(stream);
            ReleaseEarly(stream);
            device.ProfileControl(control, value);
            // The main thread's frame cycle, for this thread's own samples.
            if (control == 0)
                profiler_begin_frame_separate_thread(static_cast<ProfilerMode>(value));
            else if (control == 1)
                profiler_end_frame_separate_thread(static_cast<int>(value));
            else if (control == 2)
                profiler_set_active_separate_thread(value != 0);
            break;
        }
        case kGfxCmd_BeginTimerQueries:
        {
            PROFILER_AUTO(gGfxWorkerBeginQueriesMarker, nullptr);
            device.BeginTimerQueries();
            // Collects results of earlier measurements that are ready by now, without waiting for
            // the rest.
            PollTimerQueries();
            break;
        }
        case kGfxCmd_CreateTimerQuery:
        case kGfxCmd_DeleteTimerQuery:
        case kGfxCmd_MeasureTimerQuery:
        case kGfxCmd_GetTimerQueryData:
            RunTimerQueryCommand(command, stream);
            break;
        case kGfxCmd_EndTimerQueries:
        {
            PROFILER_AUTO(gGfxWorkerEndQueriesMarker, nullptr);
            device.EndTimerQueries();
            ReleaseEarly(stream);
            break;
        }
        case kGfxCmd_InsertCustomMarker:
            device.InsertCustomMarker(ReadGfxItem<int32_t>(stream));
            break;
        case kGfxCmd_DestroyGpuProgram:
            device.DestroyGpuProgram(ReadGfxItem<const GpuProgram*>(stream));
            break;
        case kGfxCmd_SetTextureName:
        {
            const TextureID texture = ReadGfxItem<TextureID>(stream);
            device.SetTextureName(texture, ReadGfxText(stream));
            break;
        }
        case kGfxCmd_SetRenderSurfaceName:
        {
            RenderSurfaceBase* rs = ReadGfxItem<RenderSurfaceBase*>(stream);
            device.SetRenderSurfaceName(GetRealSurface(rs), ReadGfxText(stream));
            break;
        }
        case kGfxCmd_SetBufferName:
        {
            ThreadedBuffer* buffer = ReadGfxItem<ThreadedBuffer*>(stream);
            device.SetBufferName(RealBuffer(buffer), ReadGfxText(stream));
            break;
        }
        case kGfxCmd_SetGpuProgramName:
        {
            GpuProgram* program = ReadGfxItem<GpuProgram*>(stream);
            device.SetGpuProgramName(program, ReadGfxText(stream));
            break;
        }
        case kGfxCmd_SwapDynamicVBOBuffers:
            device.SwapDynamicVBOBuffers(ReadGfxItem<uint32_t>(stream));
            ReleaseEarly(stream);
            break;
        case kGfxCmd_DynVBOChunkRelease:
        case kGfxCmd_DynVBOChunkDraw:
            RunDynamicVBOCommand(command, stream);
            break;
        case kGfxCmd_CreateGPUSkinPoseBuffer:
        {
            ThreadedGPUSkinPoseBuffer* proxy = ReadGfxItem<ThreadedGPUSkinPoseBuffer*>(stream);
            proxy->realBuffer = device.CreateGPUSkinPoseBuffer();
            break;
        }
        case kGfxCmd_DeleteGPUSkinPoseBuffer:
        {
            ThreadedGPUSkinPoseBuffer* proxy = ReadGfxItem<ThreadedGPUSkinPoseBuffer*>(stream);
            if (proxy->realBuffer != nullptr)
                device.DeleteGPUSkinPoseBuffer(proxy->realBuffer);
            KORVI_DELETE(proxy, kMemGfxThread);
            break;
        }
        case kGfxCmd_UpdateSkinPoseBuffer:
        {
            ThreadedGPUSkinPoseBuffer* proxy = ReadGfxItem<ThreadedGPUSkinPoseBuffer*>(stream);
            // A negative count is treated as 0, as its conversion to unsigned would ask for a huge
            // block. Three bones read 3 * sizeof(Matrix4x4f) bytes.
            const int32_t boneCount = std::max<int32_t>(ReadGfxItem<int32_t>(stream), 0);
            const void* poses = ReadBufferData(stream, static_cast<unsigned int>(boneCount) * sizeof(Matrix4x4f), false);
            device.UpdateSkinPoseBuffer(proxy->realBuffer, static_cast<const Matrix4x4f*>(poses), boneCount);
            ReadBufferDataComplete();
            break;
        }
        case kGfxCmd_SkinOnGPU:
        {
            const GfxCmdSkinOnGPU p = ReadGfxItem<GfxCmdSkinOnGPU>(stream);
            VertexStreamSource source;
            // The recorded source names a proxy buffer, so a second source is built with the real
            // one and the same stride. The pose buffer is optional and is passed on as null when
            // absent.
            source.buffer = RealBuffer(static_cast<ThreadedBuffer*>(p.source.buffer));
            source.stride = p.source.stride;
            device.SkinOnGPU(source, RealBuffer(p.skinBuffer), p.poses != nullptr ? p.poses->realBuffer : nullptr, RealBuffer(p.dest),
                p.vertexCount, p.bonesPerVertex, p.channelMask, p.lastThisFrame);
            ReleaseEarly(stream);
            break;
        }
        case kGfxCmd_CopyTextureElement:
        {
            const GfxCmdCopyTextureElement p = ReadGfxItem<GfxCmdCopyTextureElement>(stream);
            device.CopyTexture(p.src, p.srcElement, p.srcMip, p.srcMipCount, p.dst, p.dstElement, p.dstMip, p.dstMipCount);
            ReleaseEarly(stream);
            break;
        }
        case kGfxCmd_CopyTextureRegion:
        {
            const GfxCmdCopyTextureRegion p = ReadGfxItem<GfxCmdCopyTextureRegion>(stream);
            device.CopyTexture(p.src, p.srcElement, p.srcMip, p.srcMipCount, p.srcX, p.srcY, p.srcWidth, p.srcHeight,
                p.dst, p.dstElement, p.dstMip, p.dstMipCount, p.dstX, p.dstY);
            ReleaseEarly(stream);
            break;
        }
        case kGfxCmd_CreateSparseTexture:
        {
            // The reply pointer is untyped in the record, so the client has to provide a
            // GfxDevice::SparseTextureInfo and keep it alive until Signal.
            const GfxCmdCreateSparseTexture p = ReadGfxItem<GfxCmdCreateSparseTexture>(stream);
            *static_cast<GfxDevice::SparseTextureInfo*>(p.reply) = device.CreateSparseTexture(p.texture, p.width, p.height,
                static_cast<TextureFormat_t>(p.format), p.mipCount, static_cast<TextureColorSpace>(p.colorSpace));
            ReleaseEarly(stream);
            Signal();
            break;
        }
        case kGfxCmd_UploadSparseTextureTile:
        {
            const GfxCmdUploadSparseTextureTile p = ReadGfxItem<GfxCmdUploadSparseTextureTile>(stream);
            // A tile without bytes has no block in the stream, so nothing is read for it and the
            // device gets a null pointer.
            const uint8_t* data = p.dataSize != 0 ? static_cast<const uint8_t*>(ReadBufferData(stream, p.dataSize, false)) : nullptr;
            device.UploadSparseTextureTile(p.texture, p.tileX, p.tileY, p.mip, data, static_cast<int>(p.dataSize), p.pitch);
            if (p.dataSize != 0)
                ReadBufferDataComplete();
            ReleaseEarly(stream);
            break;
        }
        case kGfxCmd_InsertCustomMarkerCallback:
        {
            void (*callback)(int) = ReadGfxItem<void (*)(int)>(stream);
            const int32_t eventId = ReadGfxItem<int32_t>(stream);
            device.InsertCustomMarkerCallback(callback, eventId);
            break;
        }
        case kGfxCmd_SendVRDeviceEvent:
        {
            const GfxCmdSendVRDeviceEvent p = ReadGfxItem<GfxCmdSendVRDeviceEvent>(stream);
            device.SendVRDeviceEvent(p.eventID, p.data);
            break;
        }
        case kGfxCmd_AsyncResourceUpload:
        {
            const int32_t timeSlice = ReadGfxItem<int32_t>(stream);
            const int32_t bufferSize = ReadGfxItem<int32_t>(stream);
            const TextureID texture = ReadGfxItem<TextureID>(stream);
            device.AsyncResourceUpload(timeSlice, bufferSize, texture);
            break;
        }
        case kGfxCmd_SyncAsyncResourceUpload:
        {
            const TextureID texture = ReadGfxItem<TextureID>(stream);
            // The fence is in the stream whether or not this flag is set, so it is read in both
            // cases and just withheld from the device when unset. The device gets a pointer to the
            // local copy, valid during the call.
            const bool hasFence = ReadGfxItem<uint8_t>(stream) != 0;
            AsyncFence fence = ReadGfxItem<AsyncFence>(stream);
            const int32_t timeSlice = ReadGfxItem<int32_t>(stream);
            device.SyncAsyncResourceUpload(texture, hasFence ? &fence : nullptr, timeSlice);
            break;
        }
        case kGfxCmd_SetComputeBufferData:
        case kGfxCmd_GetComputeBufferData:
        case kGfxCmd_SetComputeBufferCounterValue:
        case kGfxCmd_CopyComputeBufferCount:
        case kGfxCmd_SetRandomWriteTargetTexture:
        case kGfxCmd_SetRandomWriteTargetBuffer:
        case kGfxCmd_ClearRandomWriteTargets:
        case kGfxCmd_CreateComputeProgram:
        case kGfxCmd_DestroyComputeProgram:
        case kGfxCmd_ResolveComputeProgramResources:
        case kGfxCmd_CreateComputeConstantBuffers:
        case kGfxCmd_DestroyComputeConstantBuffers:
        case kGfxCmd_CreateComputeBuffer:
        case kGfxCmd_DestroyComputeBuffer:
        case kGfxCmd_UpdateComputeConstantBuffers:
        case kGfxCmd_SetComputeProgram:
        case kGfxCmd_UpdateComputeResources:
        case kGfxCmd_DispatchComputeProgram:
        case kGfxCmd_DispatchComputeProgramIndirect:
            RunComputeCommand(command, stream);
            break;
        default:
            RunCommandExt(m_LastCommand, static_cast<int>(command), stream);
            break;
    }
    // Set after the switch, so that RunCommandExt is given the command before the unknown one.
    m_LastCommand = static_cast<int>(command);
}

// Runs the four commands on a single timer query. Their payloads all begin with the client's
// record, so it is read once here. The default case is kGfxCmd_GetTimerQueryData, the last id the
// caller passes in. Measured records wait in m_PendingTimerQueries in the order they were
// measured, and PollNextTimerQuery takes them from the front.
void GfxDeviceWorker::RunTimerQueryCommand(uint32_t command, ThreadedStreamBuffer& stream)
{
    GfxThreadableDevice& device = *m_RealDevice;
    ClientDeviceTimerQuery* record = ReadGfxItem<ClientDeviceTimerQuery*>(stream);
    switch (command)
    {
        case kGfxCmd_CreateTimerQuery:
            record->query = device.CreateTimerQuery();
            break;
        case kGfxCmd_DeleteTimerQuery:
        {
            // The client has let go of the record: nothing may poll it again.
            std::vector<ClientDeviceTimerQuery*>::iterator it =
                std::remove(m_PendingTimerQueries.begin(), m_PendingTimerQueries.end(), record);
            // Takes out each occurrence, since a record measured twice before its result arrived
            // is in the list twice.
            m_PendingTimerQueries.erase(it, m_PendingTimerQueries.end());
            if (record->query != nullptr)
                device.DeleteTimerQuery(record->query);
            KORVI_DELETE(record, kMemGfxThread);
            break;
        }
        case kGfxCmd_MeasureTimerQuery:
            // Without a real query the record isn't queued and pending isn't set, so a later
            // request for its data doesn't wait for a result that can't come.
            if (record->query == nullptr)
                break;
            record->pending.store(true, std::memory_order_relaxed);
            record->query->Measure();
            // Added at the back: results are fetched in the order of measurement.
            m_PendingTimerQueries.push_back(record);
            break;
        default:
        {
            const uint32_t flags = ReadGfxItem<uint32_t>(stream);
            // Earlier records have to be finished first. With A, B and C queued and B asked for,
            // the loop resolves A, then B, and leaves C in the list. A record that isn't pending
            // skips the loop.
            while (record->pending.load(std::memory_order_relaxed))
                PollNextTimerQuery((flags & GfxTimerQuery::kWaitForResult) != 0);
            // Sent just for a client that said it waits. A signal without a waiter would let a
            // later, unrelated wait return too early.
            if (flags & GfxTimerQuery::kWaitForRenderThread)
                Signal();
            break;
        }
    }
}

// Tries to finish the oldest pending query and nothing else; a query further back is not looked at
// even if its result is there. Returns true if one was finished, false if the list is empty or the
// result isn't ready.
bool GfxDeviceWorker::PollNextTimerQuery(bool wait)
{
    if (m_PendingTimerQueries.empty())
        return false;
    ClientDeviceTimerQuery* record = m_PendingTimerQueries.front();
    // Waiting asks for both flags at once; without waiting, 0 makes this a plain look at the
    // result.
    const uint64_t elapsed = record->query->GetElapsed(wait ? GfxTimerQuery::kWaitForResult | GfxTimerQuery::kWaitForRenderThread : 0);
    if (elapsed == GfxTimerQuery::kNotReady)
        return false;
    m_PendingTimerQueries.erase(m_PendingTimerQueries.begin());
    // The time is stored before pending is cleared, and the release store keeps that order: a
    // client that sees pending as false through an acquire load also sees the new time.
    record->elapsed.store(elapsed, std::memory_order_relaxed);
    record->pending.store(false, std::memory_order_release);
    return true;
}

void GfxDeviceWorker::PollTimerQueries()
{
    // The condition does the work, so the body is empty. Stops at the first query without a
    // result.
    while (PollNextTimerQuery(false))
    {
    }
}

// Handles the two halves of a dynamic draw. The release command copies the client's vertices and
// indices into a chunk of the real buffer and remembers that chunk; a draw command then uses it if
// its handle names the same client chunk. One chunk is remembered at a time, so a draw belongs
// after its own release and before the next one.
void GfxDeviceWorker::RunDynamicVBOCommand(uint32_t command, ThreadedStreamBuffer& stream)
{
    GfxThreadableDevice& device = *m_RealDevice;
    if (command == kGfxCmd_DynVBOChunkRelease)
    {
        const GfxCmdDynVBOChunkRelease p = ReadGfxItem<GfxCmdDynVBOChunkRelease>(stream);
        DynamicVBOChunkHandle real;
        // With the device lost the data is read and dropped.
        const bool haveChunk = device.IsValidState() &&
            device.GetDynamicVBO().GetChunk(p.stride, p.vertexCount, p.indexCount, static_cast<GfxPrimitiveType>(p.topology), &real);
        // With no chunk the destination is null, yet the full size is still read to reach the next
        // command. Vertices take stride * vertexCount bytes: 100 vertices of 32 bytes make 3200.
        // Indices follow if there are some, at 2 bytes each.
        stream.ReadStreamingData(haveChunk ? real.vbPtr : nullptr, p.stride * p.vertexCount, 4, kGfxStreamChunkSize);
        if (p.indexCount != 0)
            stream.ReadStreamingData(haveChunk ? real.ibPtr : nullptr, 2 * p.indexCount, 4, kGfxStreamChunkSize);
        if (haveChunk)
        {
            // The chunk is closed after its data is in and before it is remembered for drawing. It
            // is given the counts the client really used.
            device.GetDynamicVBO().ReleaseChunk(real, p.vertexCount, p.indexCount);
            m_LastClientChunk = p.handle.id;
            m_LastRealChunk = real;
        }
        else
        {
            // Forgets the previous chunk too, so that a draw following a failed release is dropped
            // and can't show older geometry.
            m_LastClientChunk = -1;
            m_LastRealChunk = DynamicVBOChunkHandle();
        }
        ReleaseEarly(stream);
        return;
    }
    PROFILER_AUTO(gGfxWorkerDrawDynamicMarker, nullptr);
    const GfxCmdDynVBOChunkDraw p = ReadGfxItem<GfxCmdDynVBOChunkDraw>(stream);
    dynamic_array<DynamicVBO::DrawParams> params(kMemTempAlloc);
    // A negative count becomes 0. The entries can start uninitialized because the loop below fills
    // each from the stream, and it does so even if the draw is then skipped.
    params.resize_uninitialized(static_cast<size_t>(std::max(p.paramCount, 0)));
    for (DynamicVBO::DrawParams& param : params)
        param = ReadGfxItem<DynamicVBO::DrawParams>(stream);
    // Three conditions: the device is still usable, the handle matches the last release, and that
    // release did get a real chunk. If one fails the draw is dropped silently, with its payload
    // already read.
    if (device.IsValidState() && p.handle.id == m_LastClientChunk && m_LastRealChunk.IsValid())
        device.GetDynamicVBO().DrawChunk(m_LastRealChunk, p.channels, p.channelMask, GetRealDecl(device, p.declaration), params.data(),
            static_cast<int>(params.size()));
    ReleaseEarly(stream);
}

// A streamed block read whole into the scratch array (a zero-length block
// reads as an empty, non-null block).
const uint8_t* GfxDeviceWorker::ReadStreamedBlock(ThreadedStreamBuffer& stream, uint32_t size)
{
    // At least one byte, because data() of an empty vector may be null. The block holds until
    // m_Scratch is next used, and the memory stays allocated until ReadBufferDataComplete. Unlike
    // ReadBufferData this expects the chunked form at any size, so small blocks must be written
    // that way as well.
    m_Scratch.resize(size != 0 ? size : 1);
    stream.ReadStreamingData(m_Scratch.data(), size, 4, kGfxStreamChunkSize);
    return m_Scratch.data();
}

// Runs the compute commands that RunOneCommand passes on. Lists are gathered in stack arrays of
// kGfxMaxComputeBuffers entries before the device sees them, and client records are turned into
// real handles on the way. Commands that return something to the client end with Signal.
void GfxDeviceWorker::RunComputeCommand(uint32_t command, ThreadedStreamBuffer& stream)
{
    GfxThreadableDevice& device = *m_RealDevice;
    switch (command)
    {
        case kGfxCmd_SetComputeBufferData:
        {
            const ComputeBufferID id = ReadGfxItem<ComputeBufferID>(stream);
            const uint32_t size = ReadGfxItem<uint32_t>(stream);
            const uint8_t* data = ReadStreamedBlock(stream, size);
            device.SetComputeBufferData(id, data, size);
            break;
        }
        case kGfxCmd_GetComputeBufferData:
        {
            const ComputeBufferID id = ReadGfxItem<ComputeBufferID>(stream);
            const uint32_t size = ReadGfxItem<uint32_t>(stream);
            // The client's own memory, filled directly. It has to stay valid until Signal, which
            // follows the device call.
            void* destination = ReadGfxItem<void*>(stream);
            device.GetComputeBufferData(id, destination, size);
            ReleaseEarly(stream);
            Signal();
            break;
        }
        case kGfxCmd_SetComputeBufferCounterValue:
        {
            const ComputeBufferID id = ReadGfxItem<ComputeBufferID>(stream);
            device.SetComputeBufferCounterValue(id, ReadGfxItem<uint32_t>(stream));
            break;
        }
        case kGfxCmd_CopyComputeBufferCount:
        {
            const ComputeBufferID src = ReadGfxItem<ComputeBufferID>(stream);
            const ComputeBufferID dst = ReadGfxItem<ComputeBufferID>(stream);
            device.CopyComputeBufferCount(src, dst, ReadGfxItem<uint32_t>(stream));
            break;
        }
        case kGfxCmd_SetRandomWriteTargetTexture:
        {
            const int32_t index = ReadGfxItem<int32_t>(stream);
            device.SetRandomWriteTargetTexture(index, ReadGfxItem<TextureID>(stream));
            break;
        }
        case kGfxCmd_SetRandomWriteTargetBuffer:
        {
            const int32_t index = ReadGfxItem<int32_t>(stream);
            device.SetRandomWriteTargetBuffer(index, ReadGfxItem<ComputeBufferID>(stream));
            break;
        }
        case kGfxCmd_ClearRandomWriteTargets:
            device.ClearRandomWriteTargets();
            break;
        case kGfxCmd_CreateComputeProgram:
        {
            ClientComputeProgram* record = ReadGfxItem<ClientComputeProgram*>(stream);
            const uint32_t size = ReadGfxItem<uint32_t>(stream);
            const uint8_t* code = ReadStreamedBlock(stream, size);
            record->realProgram = device.CreateComputeProgram(code, size);
            break;
        }
        case kGfxCmd_DestroyComputeProgram:
        {
            ClientComputeProgram* record = ReadGfxItem<ClientComputeProgram*>(stream);
            // A program that wasn't created leaves an invalid handle, and the device isn't asked
            // to destroy that. The client's record is deleted in both cases.
            if (record->realProgram.IsValid())
                device.DestroyComputeProgram(record->realProgram);
            KORVI_DELETE(record, kMemGfxThread);
            break;
        }
        case kGfxCmd_ResolveComputeProgramResources:
        {
            // The kernel and the two vectors are untyped pointers to the client's objects, cast
            // back here to the types the client must have used. They are passed by reference, so
            // the client leaves them alone until Signal.
            const GfxCmdResolveComputeProgramResources p = ReadGfxItem<GfxCmdResolveComputeProgramResources>(stream);
            device.ResolveComputeProgramResources(GetRealComputeProgram(p.program), *static_cast<ComputeShaderKernel*>(p.kernel),
                *static_cast<std::vector<ComputeShaderCB>*>(p.constantBuffers), *static_cast<std::vector<ComputeShaderParam>*>(p.params), p.flag);
            Signal();
            break;
        }
        case kGfxCmd_CreateComputeConstantBuffers:
        case kGfxCmd_DestroyComputeConstantBuffers:
        {
            // The arrays below hold kGfxMaxComputeBuffers entries, so the count is cut to that.
            // The client must not record more: entries beyond the limit would stay in the stream
            // and be taken for commands.
            const uint32_t count = std::min<uint32_t>(ReadGfxItem<uint32_t>(stream), kGfxMaxComputeBuffers);
            ClientComputeConstantBuffer* records[kGfxMaxComputeBuffers];
            unsigned int sizes[kGfxMaxComputeBuffers];
            ConstantBufferHandle real[kGfxMaxComputeBuffers];
            for (uint32_t i = 0; i < count; i++)
            {
                records[i] = ReadGfxItem<ClientComputeConstantBuffer*>(stream);
                // A null record keeps its place with size 0 and an empty handle, so that the index
                // means the same buffer in the three arrays.
                sizes[i] = records[i] != nullptr ? records[i]->size : 0;
                real[i] = records[i] != nullptr ? records[i]->realBuffer : ConstantBufferHandle();
            }
            if (command == kGfxCmd_CreateComputeConstantBuffers)
            {
                device.CreateComputeConstantBuffers(count, sizes, real);
                // The device returns the new handles in the array; they are copied back into the
                // records, where later commands find them.
                for (uint32_t i = 0; i < count; i++)
                    if (records[i] != nullptr)
                        records[i]->realBuffer = real[i];
            }
            else
            {
                device.DestroyComputeConstantBuffers(count, real);
                // The records go after the real buffers, whose handles were copied out of them
                // above.
                for (uint32_t i = 0; i < count; i++)
                    if (records[i] != nullptr)
                        KORVI_DELETE(records[i], kMemGfxThread);
            }
            ReleaseEarly(stream);
            break;
        }
        case kGfxCmd_CreateComputeBuffer:
        {
            const ComputeBufferID id = ReadGfxItem<ComputeBufferID>(stream);
            const uint32_t count = ReadGfxItem<uint32_t>(stream);
            const uint32_t stride = ReadGfxItem<uint32_t>(stream);
            device.CreateComputeBuffer(id, count, stride, ReadGfxItem<uint32_t>(stream));
            break;
        }
        case kGfxCmd_DestroyComputeBuffer:
            device.DestroyComputeBuffer(ReadGfxItem<ComputeBufferID>(stream));
            break;
        case kGfxCmd_UpdateComputeConstantBuffers:
        {
            const uint32_t count = std::min<uint32_t>(ReadGfxItem<uint32_t>(stream), kGfxMaxComputeBuffers);
            const uint32_t dirtyMask = ReadGfxItem<uint32_t>(stream);
            ConstantBufferHandle real[kGfxMaxComputeBuffers];
            unsigned int sizes[kGfxMaxComputeBuffers];
            unsigned int offsets[kGfxMaxComputeBuffers];
            int bindPoints[kGfxMaxComputeBuffers];
            for (uint32_t i = 0; i < count; i++)
            {
                const ClientComputeConstantBuffer* record = ReadGfxItem<ClientComputeConstantBuffer*>(stream);
                // Entries are read field by field: record, size, offset, bind point. A null record
                // gives an empty handle, but its three numbers are still in the stream.
                real[i] = record != nullptr ? record->realBuffer : ConstantBufferHandle();
                sizes[i] = ReadGfxItem<uint32_t>(stream);
                offsets[i] = ReadGfxItem<uint32_t>(stream);
                bindPoints[i] = ReadGfxItem<int32_t>(stream);
            }
            const uint32_t size = ReadGfxItem<uint32_t>(stream);
            // The contents of the buffers follow the entries as a single block, passed on together
            // with the sizes and offsets. It lies in the scratch array, so the local arrays above
            // aren't disturbed by the read.
            const uint8_t* data = ReadStreamedBlock(stream, size);
            device.UpdateComputeConstantBuffers(count, real, dirtyMask, size, data, sizes, offsets, bindPoints);
            ReleaseEarly(stream);
            break;
        }
        case kGfxCmd_SetComputeProgram:
            device.SetComputeProgram(GetRealComputeProgram(ReadGfxItem<ClientComputeProgram*>(stream)));
            break;
        case kGfxCmd_UpdateComputeResources:
        {
            TextureID textures[kGfxMaxComputeBuffers];
            TextureDimension textureDims[kGfxMaxComputeBuffers];
            int textureBindings[kGfxMaxComputeBuffers];
            unsigned int samplers[kGfxMaxComputeBuffers];
            ComputeBufferID buffers[kGfxMaxComputeBuffers];
            int bufferBindings[kGfxMaxComputeBuffers];
            ComputeBufferCounter bufferCounters[kGfxMaxComputeBuffers];
            ComputeBufferID targetBuffers[kGfxMaxComputeBuffers];
            TextureID targetTextures[kGfxMaxComputeBuffers];
            TextureDimension targetDims[kGfxMaxComputeBuffers];
            unsigned int targetBindings[kGfxMaxComputeBuffers];
            ComputeBufferCounter targetCounters[kGfxMaxComputeBuffers];
            // Four lists follow each other, each with its own count in front: textures, samplers,
            // buffers, targets. An empty list is just a count of 0. The arrays aren't cleared
            // beforehand, so entries from the count onwards hold nothing meaningful. The limit on
            // what the client may record is the same as for constant buffers.
            const uint32_t textureCount = std::min<uint32_t>(ReadGfxItem<uint32_t>(stream), kGfxMaxComputeBuffers);
            for (uint32_t i = 0; i < textureCount; i++)
            {
                textures[i] = ReadGfxItem<TextureID>(stream);
                textureDims[i] = ReadGfxItem<int32_t>(stream);
                textureBindings[i] = ReadGfxItem<int32_t>(stream);
            }
            const uint32_t samplerCount = std::min<uint32_t>(ReadGfxItem<uint32_t>(stream), kGfxMaxComputeBuffers);
            for (uint32_t i = 0; i < samplerCount; i++)
                samplers[i] = ReadGfxItem<uint32_t>(stream);
            const uint32_t bufferCount = std::min<uint32_t>(ReadGfxItem<uint32_t>(stream), kGfxMaxComputeBuffers);
            for (uint32_t i = 0; i < bufferCount; i++)
            {
                buffers[i] = ReadGfxItem<ComputeBufferID>(stream);
                bufferBindings[i] = ReadGfxItem<int32_t>(stream);
                bufferCounters[i] = ReadGfxItem<ComputeBufferCounter>(stream);
            }
            const uint32_t targetCount = std::min<uint32_t>(ReadGfxItem<uint32_t>(stream), kGfxMaxComputeBuffers);
            for (uint32_t i = 0; i < targetCount; i++)
            {
                // A target entry has both a buffer and a texture id in the stream, whichever of
                // them it uses, so the two are read and passed on side by side.
                targetBuffers[i] = ReadGfxItem<ComputeBufferID>(stream);
                targetTextures[i] = ReadGfxItem<TextureID>(stream);
                targetDims[i] = ReadGfxItem<int32_t>(stream);
                targetBindings[i] = ReadGfxItem<uint32_t>(stream);
                targetCounters[i] = ReadGfxItem<ComputeBufferCounter>(stream);
            }
            device.UpdateComputeResources(textureCount, textures, textureDims, textureBindings, samplerCount, samplers, bufferCount, buffers,
                bufferBindings, bufferCounters, targetCount, targetBuffers, targetTextures, targetDims, targetBindings, targetCounters);
            ReleaseEarly(stream);
            break;
        }
        case kGfxCmd_DispatchComputeProgram:
        {
            const ClientComputeProgram* record = ReadGfxItem<ClientComputeProgram*>(stream);
            const uint32_t x = ReadGfxItem<uint32_t>(stream);
            const uint32_t y = ReadGfxItem<uint32_t>(stream);
            device.DispatchComputeProgram(GetRealComputeProgram(record), x, y, ReadGfxItem<uint32_t>(stream));
            break;
        }
        default:
        {
            // The indirect dispatch, the one id left for the default case. In place of three group
            // counts it takes a buffer that holds the arguments, followed by one more number for
            // the device.
            const ClientComputeProgram* record = ReadGfxItem<ClientComputeProgram*>(stream);
            const ComputeBufferID arguments = ReadGfxItem<ComputeBufferID>(stream);
            device.DispatchComputeProgram(GetRealComputeProgram(record), arguments, ReadGfxItem<uint32_t>(stream));
            break;
        }
    }
}
