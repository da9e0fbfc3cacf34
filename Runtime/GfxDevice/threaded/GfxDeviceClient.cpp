/*
 * Stands between the engine and the real graphics device. While m_Serialize is on, a call is
 * written as a command record into a stream that a worker reads on the render thread; while it is
 * off, the call goes straight to the real device. Resources are handed out as proxies whose real
 * counterparts are filled in later, so commands refer to proxies and order in the stream makes
 * them valid. Calls that need an answer submit what they wrote and then wait for the worker's
 * signal. Recording a display list swaps in a second context with a growable stream, which the
 * worker does not read until the list is called. Pooled secondary clients share the class but have
 * no worker of their own.
 */
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/GfxDevice/LiveRenderSurfaces.h"
#include <algorithm>
#include <cstdlib>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDeviceAsyncCommand.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/threaded/GfxCommandRecords.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"
#include "Runtime/GfxDevice/threaded/ThreadedDisplayList.h"
#include "Runtime/GfxDevice/threaded/ThreadedDynamicVBO.h"
#include "Runtime/GfxDevice/threaded/ThreadedTimerQuery.h"
#include "Runtime/Graphics/GraphicsHelper.h"
#include "Runtime/Graphics/Mesh/SharedMeshData.h"
#include "Runtime/Graphics/SharedTextureData.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"
#include "Runtime/Shaders/SubProgram.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/Word.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Profiler/PerformanceTools/FrameDebugger.h"

namespace
{
    // One event of the frame as the frame debugger sees it (a flag test
    // while it is off); false when the debugger drops the event.
    bool FrameDebuggerEvent(FrameEventType type, int vertices, int indices, int instances)
    {
        // With the debugger off, or outside in-game rendering, the answer is true, so the caller's
        // draw goes ahead and no event is noted.
        if (!FrameDebugger::IsLocalEnabled() || !FrameDebugger::InGameRendering())
            return true;
        // The order matters: UpdateLastEvent fills in the event just added, and the question
        // whether to execute then concerns that event too.
        FrameDebugger::AddNewEvent(type);
        FrameDebugger::UpdateLastEvent(vertices, indices, instances);
        return FrameDebugger::ShouldExecuteEvent();
    }
    // The part of an event that adds no event of its own (a batched mesh,
    // the end of a batch); false when the debugger drops it.
    bool FrameDebuggerEventPart(int vertices, int indices)
    {
        if (!FrameDebugger::IsLocalEnabled() || !FrameDebugger::InGameRendering())
            return true;
        FrameDebugger::UpdateLastEvent(vertices, indices, 0);
        return FrameDebugger::ShouldExecuteEvent();
    }
}

// The stream of a client constructed on the main thread. Clients constructed on other threads
// leave it as it is.
ThreadedStreamBuffer* GfxDeviceClient::m_MainThreadCommandQueue = nullptr;

namespace
{
    // Upload sizes travel as 32-bit counts: a size the stream cannot carry is
    // refused rather than cut short.
    bool FitsCommandStream(uint64_t total, const char* operation)
    {
        // For example, six cube faces of 800,000,000 bytes make 4,800,000,000, which is above
        // 4,294,967,295 and is refused. Cast to 32 bits it would have become 505,032,704, and the
        // reader would have lost its place in the texture data.
        if (total <= 0xFFFFFFFFu)
            return true;
        ErrorStringMsg("%s: the texture data is too large for the command stream.", operation);
        return false;
    }
}

// Named for the profiler: the client's waits for the render thread.
const ProfilerInformation gGfxClientWaitForPresentMarker("Gfx.WaitForPresent");
const ProfilerInformation gGfxClientFinishRenderingMarker("Gfx.FinishRendering");
const ProfilerInformation gGfxClientCaptureScreenshotMarker("Gfx.CaptureScreenshot");
const ProfilerInformation gGfxClientReadbackImageMarker("Gfx.ReadbackImage");
// Clients handed out by ReserveClientDevice and not yet given back. A client sits in this list or
// in m_ReleasedDevices, not in both, and for a moment in neither while ReserveClientDevice is
// passing it on.
std::vector<GfxDevice*> GfxDeviceClient::m_ReservedDevices;
std::vector<GfxDevice*> GfxDeviceClient::m_ReleasedDevices;
// Guards both pool vectors. It is held for the moves between them but not while a new client is
// being made.
Mutex GfxDeviceClient::m_ReserveReleaseMutex;

// Clears just the state flags. The stream, the patches and the held lists and objects are left
// alone, which lets AllocCommandQueue use it on a context whose stream was just made.
void DisplayListContext::ClearState()
{
    recordFailed = false;
    shadersSet = false;
    for (bool& active : shadersActive)
        active = false;
    stencilRefWhenSkipped = 0;
}

// EndRecording calls this once the new ThreadedDisplayList has been built from the context. Any
// earlier, the bytes, patches and held objects the list is built from would be gone. A ring stream
// is not rewound here, because its reader has a position in it as well.
void DisplayListContext::Reset()
{
    ClearState();
    if (stream != nullptr && stream->GetMode() == ThreadedStreamBuffer::kModeGrowable)
        stream->ResetGrowable();
    patchInfo.Clear();
    nestedListDepth = 0;
    heldLists.clear();
    heldObjects.clear();
}

// m_Serialize starts out equal to m_Threaded: a threaded client records from the start, a
// non-threaded one forwards. The real device is not known yet; SetRealGfxDevice has to follow
// before calls can be forwarded.
GfxDeviceClient::GfxDeviceClient(bool threaded, unsigned int flags, unsigned int commandQueueSize)
    : m_Flags(flags), m_Threaded(threaded), m_Serialize(threaded)
{
    // The queue comes before the worker because the worker is given the stream it will read. In a
    // non-threaded client that stream is null.
    AllocCommandQueue(commandQueueSize);
    if (Thread::CurrentThreadIsMainThread())
        m_MainThreadCommandQueue = m_CurrentStream;
    // Secondary clients and clients without a real device get no worker, which is why the waits
    // and the destructor test m_Worker before using it.
    if ((flags & (kGfxCreateFlagSecondary | kGfxCreateFlagNoRealDevice)) == 0)
        m_Worker = CreateGfxDeviceWorker(kGfxMaxDisplayListDepth, m_CurrentStream);

    // The back-buffer proxies point at the real device's surfaces once it is set.
    ClientDeviceRenderSurface* color = KORVI_NEW(ClientDeviceRenderSurface, kMemGfxThread)();
    // Both proxies exist for the whole life of the client, so code that tracks the active target
    // can point at them before there is a real device.
    ClientDeviceRenderSurface* depth = KORVI_NEW(ClientDeviceRenderSurface, kMemGfxThread)();
    // The flags are set after the initialisation, so that it cannot overwrite them.
    RenderSurfaceBase_Init(*color);
    RenderSurfaceBase_Init(*depth);
    color->colorSurface = true;
    color->backBuffer = true;
    depth->backBuffer = true;
    m_BackBufferColor = color;
    m_BackBufferDepth = depth;

    // Paired with the Release in the destructor. GetVertexDeclaration uses the cache without a
    // null test and relies on this reference.
    ThreadedVertexDeclarationCache::AddReference();
}

// The order is strict: first whatever still writes commands, then the quit handshake, then the
// worker, then the queue it read from, and last the state records and proxies that queued commands
// name by address.
GfxDeviceClient::~GfxDeviceClient()
{
    if (ThreadedVertexDeclarationCache* cache = ThreadedVertexDeclarationCache::Get())
        cache->Commit();
    ThreadedVertexDeclarationCache::Release();
    // The shared buffers' deletion goes through this client's DeleteBuffer.
    EndGeometryJobFrame();
    // Must come before the quit command. The deletions become commands in the queue, and after the
    // quit there is no reader for them.
    CleanupSharedBuffers();
    DeleteDynamicVBO();
    // A client whose real device was never set skips the handshake, as nothing would answer the
    // quit command.
    if (m_Threaded && m_RealDevice != nullptr)
    {
        WriteCommand(kGfxCmd_Quit);
        SubmitCommands();
        WaitForSignal();
    }
    // The worker owns the real device and destroys it on this thread. Its
    // thread is joined first: after answering the quit command it may still
    // release what it read from the queue, which must then still exist.
    if (m_Worker != nullptr)
        KORVI_DELETE(m_Worker, kMemGfxDevice);
    ReleaseCommandQueue();
    // The state records are freed after the worker is gone, because commands carry their addresses
    // and the worker reads the real state through them.
    for (auto& entry : m_BlendStates) KORVI_DELETE(entry.second, kMemGfxDevice);
    for (auto& entry : m_DepthStates) KORVI_DELETE(entry.second, kMemGfxDevice);
    for (auto& entry : m_StencilStates) KORVI_DELETE(entry.second, kMemGfxDevice);
    for (auto& entry : m_RasterStates) KORVI_DELETE(entry.second, kMemGfxDevice);
    // Deleted through the derived type they were allocated as, not through the base pointer the
    // members hold.
    ClientDeviceRenderSurface* color = AsClientSurface(m_BackBufferColor);
    ClientDeviceRenderSurface* depth = AsClientSurface(m_BackBufferDepth);
    KORVI_DELETE(color, kMemGfxThread);
    KORVI_DELETE(depth, kMemGfxThread);
    m_BackBufferColor = m_BackBufferDepth = nullptr;
}

// Context 0 gets its ring stream in threaded mode only; otherwise that stream stays null and calls
// are forwarded. Context 1 gets a growable stream in both modes, because a display list is
// recorded as bytes even when the client has no render thread.
void GfxDeviceClient::AllocCommandQueue(unsigned int size)
{
    if (m_Threaded)
    {
        m_Contexts[0].stream = KORVI_NEW(ThreadedStreamBuffer, kMemGfxThread)(ThreadedStreamBuffer::kModeThreaded, size);
        m_Contexts[0].stream->SetPublishBeforeWait(true);
        // A client far ahead of the render thread refills the ring in large steps.
        m_Contexts[0].stream->SetWriteResumeSpace(size / kGfxWriteResumeDivisor);
        // The render thread blocks only on this stream, so its many releases
        // need not fence.
        m_Contexts[0].stream->SetLazyWriterWakeup(true);
        m_Contexts[0].stream->SetReadResumeSpace(kGfxReadResumeSpace);
        // The client takes each line back from the render thread's caches a
        // lap after it wrote it: evicted early, it comes from memory instead.
        m_Contexts[0].stream->SetWriterEvictDistance(kGfxWriteEvictDistance);
        m_Contexts[0].ClearState();
    }
    m_Contexts[1].stream = KORVI_NEW(ThreadedStreamBuffer, kMemGfxThread)(ThreadedStreamBuffer::kModeGrowable, 0);
    m_CurrentContext = &m_Contexts[0];
    m_CurrentStream = m_Contexts[0].stream;
}

// Nulling the current pointers matters after the streams are deleted: SubmitCommands and
// UpdateViewProjectionMatrix test m_CurrentStream and then do nothing with it.
void GfxDeviceClient::ReleaseCommandQueue()
{
    for (DisplayListContext& context : m_Contexts)
    {
        if (context.stream != nullptr)
            KORVI_DELETE(context.stream, kMemGfxThread);
    }
    m_CurrentStream = nullptr;
    m_CurrentContext = nullptr;
}

// Copies the renderer, the number of buffered frames and the GPU index into the client, so that
// they can be read later without asking the render thread. A null device is a valid argument and
// stands for the null renderer with one buffered frame and GPU 0.
void GfxDeviceClient::SetRealGfxDevice(GfxThreadableDevice* device)
{
    m_RealDevice = device;
    if (device == nullptr)
    {
        m_Renderer = kGfxRendererNull;
        m_MaxBufferedFrames = 1;
        m_CurrentGPU = 0;
        return;
    }
    m_Renderer = device->GetRenderer();
    m_MaxBufferedFrames = device->GetMaxBufferedFrames();
    m_CurrentGPU = device->GetCurrentGPU();
    // Drawing to the back buffer goes through these proxies, so they have to name the real
    // surfaces. SetActiveContext renews the link when the context changes.
    AsClientSurface(m_BackBufferColor)->realSurface = device->GetBackBufferColorSurface().object;
    AsClientSurface(m_BackBufferDepth)->realSurface = device->GetBackBufferDepthSurface().object;
}

// What has been written becomes readable for the worker at this point. The stream is null in a
// non-threaded client outside a recording and after the queue was released, and then there is
// nothing to submit.
void GfxDeviceClient::SubmitCommands()
{
    if (m_CurrentStream != nullptr)
        m_CurrentStream->WriteSubmitData();
}

// Each wait has to be paired with a submitted command that the worker answers. Without the submit
// the worker might not see the command, and this thread would sleep with nobody to wake it.
void GfxDeviceClient::WaitForSignal()
{
    if (m_Worker != nullptr && (m_Flags & kGfxCreateFlagSecondary) == 0)
        m_Worker->WaitForSignal();
}

// During a recording the current stream belongs to the list and the worker does not read it, so a
// wait on a command written there would not end. Returns true when the operation is refused; the
// caller must then leave without writing or waiting.
bool GfxDeviceClient::RefuseWaitWhileRecording(const char* operation)
{
    if (m_RecordingDepth == 0)
        return false;
    FailRecordingIfNeeded();
    ErrorString(Format("%s cannot wait for the render thread while a display list is recorded", operation).c_str());
    return true;
}

void GfxDeviceClient::WakeRenderThread()
{
    SubmitCommands();
}

// Sends a payload in one of three ways: as a bare address, as one contiguous block, or in pieces
// when it is larger than the ring can hand out at once. A recording takes the contiguous way
// whatever the size, since the list has to contain the bytes itself to be replayed.
void GfxDeviceClient::WriteBufferData(const void* data, unsigned int length, bool byPointer)
{
    ThreadedStreamBuffer& stream = Stream();
    if (byPointer)
    {
        // Only the address is written, so the caller's memory must stay in place and unchanged
        // until the worker has used it.
        WriteGfxItem<const void*>(stream, data);
        stream.WriteSubmitData();
    }
    else if (length <= stream.GetMaxNonStreamSize() || m_RecordingDepth > 0)
    {
        // The command and its description are published before the block is reserved, so the
        // worker can already start on them while the payload is copied.
        stream.WriteSubmitData();
        void* destination = stream.GetWriteDataPointer(length, 4);
        // An empty payload may come with a null pointer, and memcpy with a null pointer is
        // undefined even for zero bytes. The empty block is still reserved, so the layout stays
        // the same for the reader.
        if (length != 0)
            memcpy(destination, data, length);
        stream.WriteSubmitData();
    }
    else
    {
        WriteGfxStreamedBlock(stream, data, length);
    }
}

// Render states: one record per distinct description, its address the handle.
template<typename Desc, typename DeviceState, typename Map>
DeviceState* GfxDeviceClient::CreateState(Map& map, const Desc& desc, GfxCommand command, DeviceState* (GfxDevice::*create)(const Desc&))
{
    // The handle given to callers is the address of this record and not an object of the real
    // device. The Set...State methods cast it back, so a handle must not be given to the real
    // device directly.
    typedef ClientDeviceState<Desc, DeviceState> Record;
    // Equal descriptions give the same record, so callers get the same pointer for the same state,
    // and the real device is asked once for each distinct one.
    auto found = map.find(desc);
    if (found != map.end())
        return reinterpret_cast<DeviceState*>(found->second);
    Record* record = KORVI_NEW(Record, kMemGfxDevice)();
    record->description = desc;
    map.emplace(desc, record);
    // When recorded, realState is filled in by the worker later. The client can use the handle at
    // once, since a command that sets the state comes after the one that creates it.
    if (m_Serialize)
    {
        WriteCommand(command);
        WriteGfxItem<Record*>(Stream(), record);
        SubmitCommands();
    }
    else
    {
        // Reached in a non-threaded client, and in a threaded one while this thread owns the real
        // device. The record is then complete on return and works for later recorded commands too.
        record->realState = (m_RealDevice->*create)(desc);
    }
    return reinterpret_cast<DeviceState*>(record);
}

DeviceBlendState* GfxDeviceClient::CreateBlendState(const GfxBlendState& state)
{
    return CreateState<GfxBlendState, DeviceBlendState>(m_BlendStates, state, kGfxCmd_CreateBlendState, &GfxDevice::CreateBlendState);
}
DeviceDepthState* GfxDeviceClient::CreateDepthState(const GfxDepthState& state)
{
    return CreateState<GfxDepthState, DeviceDepthState>(m_DepthStates, state, kGfxCmd_CreateDepthState, &GfxDevice::CreateDepthState);
}
DeviceStencilState* GfxDeviceClient::CreateStencilState(const GfxStencilState& state)
{
    return CreateState<GfxStencilState, DeviceStencilState>(m_StencilStates, state, kGfxCmd_CreateStencilState, &GfxDevice::CreateStencilState);
}
DeviceRasterState* GfxDeviceClient::CreateRasterState(const GfxRasterState& state)
{
    return CreateState<GfxRasterState, DeviceRasterState>(m_RasterStates, state, kGfxCmd_CreateRasterState, &GfxDevice::CreateRasterState);
}

// A null state is passed on as null on both paths. The recorded command carries the record and not
// record->realState, because the worker may not have created the real state yet when the command
// is written.
void GfxDeviceClient::SetBlendState(const DeviceBlendState* state)
{
    const ClientDeviceBlendState* record = reinterpret_cast<const ClientDeviceBlendState*>(state);
    if (!m_Serialize)
        return m_RealDevice->SetBlendState(record != nullptr ? record->realState : nullptr);
    WriteCommand(kGfxCmd_SetBlendState, record);
    // The debugger is given the description from the client's own record, which is complete from
    // the moment the handle exists.
    if (record != nullptr && FrameDebugger::IsLocalEnabled())
        FrameDebugger::UpdateBlendState(record->description);
}
void GfxDeviceClient::SetRasterState(const DeviceRasterState* state)
{
    const ClientDeviceRasterState* record = reinterpret_cast<const ClientDeviceRasterState*>(state);
    if (!m_Serialize)
        return m_RealDevice->SetRasterState(record != nullptr ? record->realState : nullptr);
    WriteCommand(kGfxCmd_SetRasterState, record);
    if (record != nullptr && FrameDebugger::IsLocalEnabled())
        FrameDebugger::UpdateRasterState(record->description);
}
void GfxDeviceClient::SetDepthState(const DeviceDepthState* state)
{
    const ClientDeviceDepthState* record = reinterpret_cast<const ClientDeviceDepthState*>(state);
    if (!m_Serialize)
        return m_RealDevice->SetDepthState(record != nullptr ? record->realState : nullptr);
    WriteCommand(kGfxCmd_SetDepthState, record);
    if (record != nullptr && FrameDebugger::IsLocalEnabled())
        FrameDebugger::UpdateDepthState(record->description);
}
// The reference value travels beside the record instead of being part of it, so one stencil state
// serves any number of reference values.
void GfxDeviceClient::SetStencilState(const DeviceStencilState* state, int stencilRef)
{
    const ClientDeviceStencilState* record = reinterpret_cast<const ClientDeviceStencilState*>(state);
    if (!m_Serialize)
        return m_RealDevice->SetStencilState(record != nullptr ? record->realState : nullptr, stencilRef);
    WriteCommand(kGfxCmd_SetStencilState);
    WriteGfxItem(Stream(), record);
    WriteGfxItem<int32_t>(Stream(), stencilRef);
}

// Kept on the client and in the current context; no command is written. The context's copy starts
// at 0 for each recording, so a list does not inherit the value set before it.
void GfxDeviceClient::SetStencilRefWhenStencilWasSkipped(int stencilRef)
{
    m_StencilRefWhenSkipped = stencilRef;
    m_CurrentContext->stencilRefWhenSkipped = stencilRef;
}

// Simple state: the client keeps the copy the getters read, then records or forwards.
void GfxDeviceClient::InvalidateState()
{
    // The base call resets the client's own copies first. Without it the getters would still
    // report state that the real device has dropped.
    GfxDevice::InvalidateState();
    if (!m_Serialize)
        return m_RealDevice->InvalidateState();
    WriteCommand(kGfxCmd_InvalidateState);
}

int GfxDeviceClient::GetDeviceLevel() const
{
    // Asked across threads without a handshake. A client without a real device reports level 0.
    return m_RealDevice != nullptr ? m_RealDevice->GetDeviceLevel() : 0;
}

void GfxDeviceClient::SetMaxBufferedFrames(int frames)
{
    m_MaxBufferedFrames = frames;
    if (!m_Serialize)
        return m_RealDevice->SetMaxBufferedFrames(frames);
    WriteCommand(kGfxCmd_SetMaxBufferedFrames);
    WriteGfxItem<int32_t>(Stream(), frames);
}

// The load states follow what each surface's contents are worth and are kept up only while
// statistics are collected. A clear marks the active surfaces it touches, and clearing just the
// stencil counts for the depth surface as well.
void GfxDeviceClient::Clear(unsigned int clearFlags, const ColorRGBAf& color, float depth, unsigned int stencil)
{
    // The low three bits of the clear flags are used as the event type itself, so a mask of 3
    // becomes event type 3. The enumeration values for clears have to match the flag bits.
    if (!FrameDebuggerEvent(static_cast<FrameEventType>(clearFlags & 7), 0, 0, 0))
        return;
    if (m_Stats.IsCollecting())
    {
        if (clearFlags & kGfxClearColor)
            for (int i = 0; i < m_ActiveColorCount; i++)
                if (m_ActiveColor[i] != nullptr)
                    AsClientSurface(m_ActiveColor[i])->loadState = ClientDeviceRenderSurface::kCleared;
        if ((clearFlags & (kGfxClearDepth | kGfxClearStencil)) && m_ActiveDepth != nullptr)
            AsClientSurface(m_ActiveDepth)->loadState = ClientDeviceRenderSurface::kCleared;
    }
    if (!m_Serialize)
        return m_RealDevice->Clear(clearFlags, color, depth, stencil);
    WriteCommand(kGfxCmd_Clear);
    WriteGfxItem(Stream(), GfxCmdClear{ clearFlags, color, depth, stencil });
    // Submitted at once so that the render thread can start on the clear while the client prepares
    // the draws that follow.
    SubmitCommands();
}

void GfxDeviceClient::SetInvertProjectionMatrix(bool enable)
{
    // An unchanged value writes no command, so callers can set it for each pass without filling
    // the stream.
    if (enable == m_InvertProjectionMatrix)
        return;
    GfxDevice::SetInvertProjectionMatrix(enable);
    if (!m_Serialize)
        return m_RealDevice->SetInvertProjectionMatrix(enable);
    WriteCommand(kGfxCmd_SetInvertProjectionMatrix);
    WriteGfxBool(Stream(), enable);
}

void GfxDeviceClient::RenderTargetBarrier()
{
    if (!m_Serialize)
        return m_RealDevice->RenderTargetBarrier();
    WriteCommand(kGfxCmd_RenderTargetBarrier);
}

void GfxDeviceClient::SetSRGBWrite(bool enable)
{
    m_SRGBWrite = enable;
    if (!m_Serialize)
        return m_RealDevice->SetSRGBWrite(enable);
    WriteCommand(kGfxCmd_SetSRGBWrite);
    WriteGfxBool(Stream(), enable);
}

void GfxDeviceClient::SetUserBackfaceMode(bool enable)
{
    m_UserBackfaceMode = enable;
    if (!m_Serialize)
        return m_RealDevice->SetUserBackfaceMode(enable);
    WriteCommand(kGfxCmd_SetUserBackfaceMode);
    WriteGfxBool(Stream(), enable);
}

void GfxDeviceClient::SetForceCullMode(CullMode mode)
{
    m_ForceCullMode = mode;
    if (!m_Serialize)
        return m_RealDevice->SetForceCullMode(mode);
    WriteCommand(kGfxCmd_SetForceCullMode);
    WriteGfxItem<int32_t>(Stream(), mode);
}

void GfxDeviceClient::SetWireframe(bool wire)
{
    m_Wireframe = wire;
    if (!m_Serialize)
        return m_RealDevice->SetWireframe(wire);
    WriteCommand(kGfxCmd_SetWireframe);
    WriteGfxBool(Stream(), wire);
}

void GfxDeviceClient::SetWorldMatrix(const Matrix4x4f& matrix)
{
    GfxDevice::SetWorldMatrix(matrix);
    if (!m_Serialize)
        return m_RealDevice->SetWorldMatrix(matrix);
    WriteCommand(kGfxCmd_SetWorldMatrix, matrix);
}

void GfxDeviceClient::SetViewMatrix(const Matrix4x4f& matrix)
{
    GfxDevice::SetViewMatrix(matrix);
    if (!m_Serialize)
        return m_RealDevice->SetViewMatrix(matrix);
    WriteCommand(kGfxCmd_SetViewMatrix, matrix);
}

void GfxDeviceClient::SetProjectionMatrix(const Matrix4x4f& matrix)
{
    GfxDevice::SetProjectionMatrix(matrix);
    if (!m_Serialize)
        return m_RealDevice->SetProjectionMatrix(matrix);
    WriteCommand(kGfxCmd_SetProjectionMatrix, matrix);
}

void GfxDeviceClient::UpdateViewProjectionMatrix()
{
    GfxDevice::UpdateViewProjectionMatrix();
    // Serialising without a stream, as after ReleaseCommandQueue, leaves nowhere to write. The
    // base class has already updated the client's own matrix by then.
    if (m_CurrentStream == nullptr && m_Serialize)
        return;
    if (!m_Serialize)
    {
        // The base constructor and SetInvertProjectionMatrix get here before a real device exists.
        if (m_RealDevice != nullptr)
            m_RealDevice->UpdateViewProjectionMatrix();
        return;
    }
    WriteCommand(kGfxCmd_UpdateViewProjectionMatrix);
}

void GfxDeviceClient::SetBackfaceMode(bool backface)
{
    if (!m_Serialize)
        return m_RealDevice->SetBackfaceMode(backface);
    WriteCommand(kGfxCmd_SetBackfaceMode);
    WriteGfxBool(Stream(), backface);
}

void GfxDeviceClient::SetViewport(const RectInt& rect)
{
    m_Viewport = rect;
    if (!m_Serialize)
        return m_RealDevice->SetViewport(rect);
    WriteCommand(kGfxCmd_SetViewport);
    WriteGfxItem(Stream(), rect);
}

void GfxDeviceClient::SetScissorRect(const RectInt& rect)
{
    // The rectangle and the enabled state are kept apart: DisableScissor sets the state to 0 and
    // leaves the last rectangle in m_Scissor.
    m_Scissor = rect;
    m_ScissorState = 1;
    if (!m_Serialize)
        return m_RealDevice->SetScissorRect(rect);
    WriteCommand(kGfxCmd_SetScissorRect);
    WriteGfxItem(Stream(), rect);
}

void GfxDeviceClient::DisableScissor()
{
    m_ScissorState = 0;
    if (!m_Serialize)
        return m_RealDevice->DisableScissor();
    WriteCommand(kGfxCmd_DisableScissor);
}

void GfxDeviceClient::SetTextures(ShaderType shaderType, int count, const GfxTextureParam* textures)
{
    if (!m_Serialize)
        return m_RealDevice->SetTextures(shaderType, count, textures);
    WriteCommand(kGfxCmd_SetTextures);
    WriteGfxItem(Stream(), GfxCmdSetTextures{ shaderType, count });
    // A negative count writes an empty array. Cast as it is, -1 would ask for 4,294,967,295
    // elements.
    WriteGfxArray(Stream(), textures, static_cast<uint32_t>(count > 0 ? count : 0));
}

void GfxDeviceClient::SetTextureParams(TextureID texture, TextureDimension texDim, TextureFilterMode filter, TextureWrapMode wrap,
    int anisoLevel, float mipBias, bool hasMipMap, TextureColorSpace colorSpace, ShadowSamplingMode shadowSamplingMode)
{
    // Texture uploads and parameters go by ShouldRecordUploads and not by m_Serialize alone, so
    // all calls that shape a texture's contents take the same route and stay in order with each
    // other.
    if (!ShouldRecordUploads())
        return m_RealDevice->SetTextureParams(texture, texDim, filter, wrap, anisoLevel, mipBias, hasMipMap, colorSpace, shadowSamplingMode);
    WriteCommand(kGfxCmd_SetTextureParams);
    WriteGfxItem(Stream(), GfxCmdSetTextureParams{ texture, texDim, filter, wrap, anisoLevel, mipBias, hasMipMap, colorSpace, shadowSamplingMode });
    SubmitCommands();
}

// The sheet is flattened into the stream during the call, so the caller may change or free it
// right afterwards. SetShaderPropertiesShared is the cheaper way for a sheet that stays unchanged.
void GfxDeviceClient::SetShaderPropertiesCopied(const ShaderPropertySheet& properties)
{
    if (!m_Serialize)
        return m_RealDevice->SetShaderPropertiesCopied(properties);
    ThreadedStreamBuffer& stream = Stream();
    WriteCommand(kGfxCmd_SetShaderPropertiesCopied);
    const uint32_t size = properties.GetSerializeSize();
    // The size goes first because the reader has no other way to know where the flattened sheet
    // ends.
    stream.WriteValueType<uint32_t>(size);
    properties.SerializeTo(static_cast<uint8_t*>(stream.GetWriteDataPointer(size, 4)));
}

void GfxDeviceClient::SetShaderPropertiesShared(const ShaderPropertySheet& properties)
{
    if (!m_Serialize)
        return m_RealDevice->SetShaderPropertiesShared(properties);
    // The reference is taken before the command is written. The worker may read the command and
    // drop its reference before this method returns, and without one of its own the sheet could be
    // freed under the caller.
    properties.AddRef();
    WriteSharedObjectCommand(kGfxCmd_SetShaderPropertiesShared, &properties);
}

// Expects that a reference goes along with the pointer. SetShaderPropertiesShared adds one for
// this purpose, while the Release... methods pass on the one their caller gives up.
void GfxDeviceClient::WriteSharedObjectCommand(GfxCommand command, const ThreadSharedObject* object)
{
    // A list replays the command any number of times; the worker drops the
    // reference only outside lists, and the list holds it instead.
    if (m_RecordingDepth > 0)
        m_CurrentContext->heldObjects.push_back(object);
    WriteCommand(command);
    WriteGfxItem(Stream(), object);
}

// Works in two steps: it first settles which stages take part, then evaluates the parameters of
// each of those stages on this thread and writes the resulting bytes. The worker therefore gets
// finished values and need not read the property sheets, which the caller may change after the
// call.
void GfxDeviceClient::SetShadersMainThread(const SubPrograms& programs, const ShaderPropertySheet* localProps,
    const ShaderPropertySheet* globalProps)
{
    GfxCmdSetShaders command;
    for (int stage = 0; stage < kShaderTypeCount; stage++)
    {
        const Prismel::SubProgram* sub = programs.programs[stage];
        // A stage takes part only when its subprogram exists and has parameters; otherwise both
        // entries are null. A program without parameters would leave the second loop with nothing
        // to evaluate.
        command.programs[stage] = sub != nullptr && sub->GetParams() != nullptr ? sub->GetGpuProgram() : nullptr;
        command.params[stage] = command.programs[stage] != nullptr ? sub->GetParams() : nullptr;
    }
    // Stored in the current context, which UpdateShadersActive reads, so a recording keeps flags
    // of its own and leaves those of the main context alone.
    GetActiveShaderStages(command.programs, m_CurrentContext->shadersActive);
    m_CurrentContext->shadersSet = true;

    if (!m_Serialize)
    {
        // With direct access the values are gathered for all stages in one buffer, and the real
        // device receives pointers into it. They hold until m_PropertyBuffer is next changed.
        GpuProgram* realPrograms[kShaderTypeCount];
        const GpuProgramParameters* params[kShaderTypeCount];
        const uint8_t* values[kShaderTypeCount];
        m_PropertyBuffer.clear();
        GraphicsHelper::PrepareShaderParameterBuffer(m_PropertyBuffer, realPrograms, params, values, programs, localProps, globalProps);
        m_RealDevice->SetShadersThreadable(realPrograms, params, values);
        return;
    }

    const bool frameDebugger = FrameDebugger::IsCapturingFrameInfo();
    if (frameDebugger && programs.programs[kShaderVertex] != nullptr)
        FrameDebugger::SetNextShaderKeywords(programs.programs[kShaderVertex]->GetKeywords());
    ThreadedStreamBuffer& stream = Stream();
    WriteCommand(kGfxCmd_SetShaders);
    // The layout in the stream is this command, then a size and a block of that many bytes for
    // each stage with a program. Stages without one write nothing, so the reader has to skip them
    // by the same null test.
    WriteGfxItem(stream, command);
    // While a display list records, the values that may change are patched
    // at every call; their offsets are positions in the list's bytes.
    const bool recording = m_RecordingDepth > 0;
    for (int stage = 0; stage < kShaderTypeCount; stage++)
    {
        if (command.programs[stage] == nullptr)
            continue;
        // Emptied for each stage, so the patch offsets that PrepareValues produces count from the
        // start of this stage's values.
        m_PropertyBuffer.clear();
        m_ShaderPatches.Clear();
        bool missingTexture = false;
        // Patches and the missing-texture flag are asked for during a recording only. In the
        // normal stream the values are used once and need no patching.
        command.params[stage]->PrepareValues(localProps, globalProps, m_PropertyBuffer, 0, recording ? &m_ShaderPatches : nullptr,
            recording ? &missingTexture : nullptr);
        if (frameDebugger)
            FrameDebugger::SetNextShaderProps(stage, command.params[stage], m_PropertyBuffer.data());
        const uint32_t size = static_cast<uint32_t>(m_PropertyBuffer.size());
        stream.WriteValueType<uint32_t>(size);
        uint8_t* block = static_cast<uint8_t*>(stream.GetWriteDataPointer(size, 4));
        memcpy(block, m_PropertyBuffer.data(), size);
        if (!recording)
            continue;
        // Turns offsets within the stage into offsets within the list. With the block at byte 640
        // of the list, a patch at offset 16 becomes 656. Offsets stay right when the bytes later
        // sit at another address, which stored pointers would not.
        const uint32_t base = static_cast<uint32_t>(block - reinterpret_cast<uint8_t*>(stream.GetBuffer()));
        for (int kind = 0; kind < kGfxPatchKindCount; kind++)
            for (GfxPatch patch : m_ShaderPatches.patches[kind])
            {
                patch.dataOffset += base;
                m_CurrentContext->patchInfo.AddPatch(static_cast<GfxPatchKind>(kind), patch);
            }
        // A value that depends on a texture which is not there cannot be patched later, so the
        // recording is marked as failed and EndRecording returns no list.
        if (missingTexture)
            m_CurrentContext->recordFailed = true;
    }
}

void GfxDeviceClient::DestroySubProgram(Prismel::SubProgram* subprogram)
{
    if (!m_Serialize)
        return m_RealDevice->DestroySubProgram(subprogram);
    // A list would repeat the destruction at each call, so one that is being recorded is failed
    // first. The same rule is behind this call in the other methods that create, destroy, name or
    // upload.
    FailRecordingIfNeeded();
    WriteCommand(kGfxCmd_DestroySubProgram);
    WriteGfxItem(Stream(), subprogram);
}

void GfxDeviceClient::DestroyGpuProgram(const GpuProgram* program)
{
    // Goes by thread ownership and not by m_Serialize, which a recording turns on as well. A
    // non-threaded client thus destroys the program at once even while it records a list.
    if (!m_Threaded || IsRealGfxDeviceThreadOwner())
        return m_RealDevice->DestroyGpuProgram(program);
    FailRecordingIfNeeded();
    WriteCommand(kGfxCmd_DestroyGpuProgram);
    WriteGfxItem(Stream(), program);
}

void GfxDeviceClient::UpdateConstantBuffer(int id, unsigned int size, const void* data)
{
    if (!m_Serialize)
        return m_RealDevice->UpdateConstantBuffer(id, size, data);
    WriteCommand(kGfxCmd_UpdateConstantBuffer);
    // The flag tells the reader whether bytes follow. The size is sent in either case, so it must
    // not be used by itself to skip ahead.
    WriteGfxItem(Stream(), GfxCmdUpdateConstantBuffer{ id, size, data != nullptr });
    if (data != nullptr)
    {
        void* destination = Stream().GetWriteDataPointer(size, 4);
        memcpy(destination, data, size);
    }
}

// Buffers: the proxy is returned at once; the worker makes the real buffer.
GfxBuffer* GfxDeviceClient::CreateIndexBuffer()
{
    // The proxy can be used in further commands as soon as it is returned: the creation is ahead
    // of them in the stream, so the worker has made the real buffer by the time it meets them.
    ThreadedBuffer* buffer = KORVI_NEW(ThreadedBuffer, kMemGfxThread)(kGfxBufferTargetIndex);
    OnCreateBuffer(buffer);
    if (!m_Serialize)
    {
        buffer->realBuffer = m_RealDevice->CreateIndexBuffer();
        return buffer;
    }
    // Creating the buffer again at each call of a list would replace the real buffer behind the
    // same proxy, so the recording is failed.
    FailRecordingIfNeeded();
    WriteCommand(kGfxCmd_CreateIndexBuffer);
    WriteGfxItem(Stream(), buffer);
    SubmitCommands();
    return buffer;
}

GfxBuffer* GfxDeviceClient::CreateVertexBuffer()
{
    ThreadedBuffer* buffer = KORVI_NEW(ThreadedBuffer, kMemGfxThread)(kGfxBufferTargetVertex);
    OnCreateBuffer(buffer);
    if (!m_Serialize)
    {
        buffer->realBuffer = m_RealDevice->CreateVertexBuffer();
        return buffer;
    }
    FailRecordingIfNeeded();
    WriteCommand(kGfxCmd_CreateVertexBuffer);
    WriteGfxItem(Stream(), buffer);
    SubmitCommands();
    return buffer;
}

void GfxDeviceClient::UpdateBuffer(GfxBuffer* buffer, GfxBufferMode mode, GfxBufferLabel label, unsigned int size,
    const void* data, unsigned int flags)
{
    ThreadedBuffer* proxy = static_cast<ThreadedBuffer*>(buffer);
    // The description is stored on the proxy before anything is sent. BeginBufferWrite asks the
    // proxy for its size and needs the new one even if the worker has not handled the update yet.
    proxy->SetDescription(mode, label, size);
    proxy->m_Lost = false;
    if (!m_Serialize)
        return m_RealDevice->UpdateBuffer(proxy->realBuffer, mode, label, size, data, flags);
    WriteCommand(kGfxCmd_UpdateBuffer);
    WriteGfxItem(Stream(), GfxCmdUpdateBuffer{ proxy, mode, label, size, flags, data != nullptr ? 1u : 0u });
    // Bit 0 of the flags chooses sending the address over copying the bytes, and the caller then
    // has to keep the data until the worker has read it. Without data, only the new description
    // travels and no payload follows.
    if (data != nullptr)
        WriteBufferData(data, size, (flags & 1) != 0);
}

// While recording commands, the caller writes into a staging block on the client side and
// EndBufferWrite sends it. The block hangs on the proxy, so a buffer can have one open write at a
// time. It is not initialised: the caller must have written all the bytes it later reports.
void* GfxDeviceClient::BeginBufferWrite(GfxBuffer* buffer, unsigned int offset, unsigned int size)
{
    ThreadedBuffer* proxy = static_cast<ThreadedBuffer*>(buffer);
    if (!m_Serialize)
        return m_RealDevice->BeginBufferWrite(proxy->realBuffer, offset, size);
    // Offset 0 with size 0 stands for the whole buffer. For a buffer of 4096 bytes, (0, 0) stages
    // 4096 bytes and (256, 128) stages 128.
    const unsigned int stagingSize = (offset == 0 && size == 0) ? proxy->GetBufferSize() : size;
    // At least one byte is allocated, so that a write of size 0 still gets a block of its own to
    // return and to free.
    proxy->stagingData = KORVI_MALLOC_ALIGNED(kMemGfxThread, stagingSize != 0 ? stagingSize : 1, 32);
    proxy->stagingOffset = offset;
    proxy->stagingSize = stagingSize;
    return proxy->stagingData;
}

void GfxDeviceClient::EndBufferWrite(GfxBuffer* buffer, unsigned int bytesWritten)
{
    ThreadedBuffer* proxy = static_cast<ThreadedBuffer*>(buffer);
    if (!m_Serialize)
        return m_RealDevice->EndBufferWrite(proxy->realBuffer, bytesWritten);
    // No staging block means no write is open, and the call does nothing.
    if (proxy->stagingData == nullptr)
        return;
    // More than was staged would read past the staging block.
    if (bytesWritten > proxy->stagingSize)
        ErrorString("Illegal offset/size in BeginBufferWrite()");
    else if (bytesWritten != 0)
    {
        WriteCommand(kGfxCmd_WriteBufferRange);
        WriteGfxItem(Stream(), GfxCmdWriteBufferRange{ proxy, proxy->stagingOffset, bytesWritten });
        // Passed as a copy and not by address, because the staging block is freed a few lines
        // below. By address, the worker would read memory that is already gone.
        WriteBufferData(proxy->stagingData, bytesWritten, false);
    }
    // Freed on the error path and for zero written bytes as well, so each BeginBufferWrite gives
    // its memory back here.
    KORVI_FREE(kMemGfxThread, proxy->stagingData);
    proxy->stagingData = nullptr;
    proxy->stagingOffset = 0;
    proxy->stagingSize = 0;
}

// In serialised mode the proxy is not deleted here, since commands already in the queue still name
// it. It belongs to the worker once the command is written, and this thread must not touch it
// again.
void GfxDeviceClient::DeleteBuffer(GfxBuffer* buffer)
{
    if (buffer == nullptr)
        return;
    ThreadedBuffer* proxy = static_cast<ThreadedBuffer*>(buffer);
    // The bookkeeping for the buffer is undone before either path gives up the proxy, while the
    // pointer is still valid.
    OnDeleteBuffer(proxy);
    if (!m_Serialize)
    {
        m_RealDevice->DeleteBuffer(proxy->realBuffer);
        KORVI_DELETE(proxy, kMemGfxThread);
        return;
    }
    FailRecordingIfNeeded();
    WriteCommand(kGfxCmd_DeleteBuffer);
    WriteGfxItem(Stream(), proxy);
    SubmitCommands();
}

VertexDeclaration* GfxDeviceClient::GetVertexDeclaration(const VertexChannelsInfo& channels)
{
    return ThreadedVertexDeclarationCache::Get()->GetVertexDecl(channels);
}

// Reports the draw to the frame debugger, then tries the compact packed form in a threaded client.
// If that form does not apply, nothing has been written yet and the general path takes over with
// the same arguments.
void GfxDeviceClient::DrawBuffers(GfxBuffer* indexBuf, const VertexStreamSource* vertexStreams, int vertexStreamCount,
    const DrawBuffersRange* drawRanges, int drawRangeCount, VertexDeclaration* vertexDecl, const ChannelAssigns& channels)
{
    if (FrameDebugger::IsLocalEnabled() && FrameDebugger::InGameRendering())
    {
        int vertices = 0, indices = 0, instances = 0;
        for (int i = 0; i < drawRangeCount; ++i)
        {
            vertices += static_cast<int>(drawRanges[i].vertexCount);
            // Without an index buffer each vertex counts as its own index, so the event shows the
            // number of elements that are really drawn.
            indices += static_cast<int>(indexBuf != nullptr ? drawRanges[i].indexCount : drawRanges[i].vertexCount);
            instances += static_cast<int>(drawRanges[i].instanceCount);
        }
        FrameEventType type = kFrameEventMultiRangeDraw;
        // One range is a mesh draw, or an instanced draw when it has more than one instance.
        // Several ranges are reported as a multi-range draw whatever their instance counts are.
        if (drawRangeCount == 1)
            type = instances > 1 ? kFrameEventInstancedDraw : kFrameEventMeshDraw;
        if (drawRangeCount == 1 && instances > 1)
        {
            // The event shows totals over all instances: a range of 24 vertices and 36 indices
            // with 10 instances is reported as 240 vertices and 360 indices.
            vertices *= instances;
            indices *= instances;
        }
        if (!FrameDebuggerEvent(type, vertices, indices, instances))
            return;
    }
    if (m_Threaded && WritePackedDraw(indexBuf, vertexStreams, vertexStreamCount, drawRanges, drawRangeCount, vertexDecl, channels))
        return;
    DrawBuffersDirectOrUnpacked(indexBuf, vertexStreams, vertexStreamCount, drawRanges, drawRangeCount, vertexDecl, channels);
}

// Apart from the packed draw, which most draws take: its path then keeps
// to a few registers and no stack frame of the real streams built here.
__attribute__((noinline)) void GfxDeviceClient::DrawBuffersDirectOrUnpacked(GfxBuffer* indexBuf, const VertexStreamSource* vertexStreams,
    int vertexStreamCount, const DrawBuffersRange* drawRanges, int drawRangeCount, VertexDeclaration* vertexDecl, const ChannelAssigns& channels)
{
    if (!m_Threaded)
    {
        GfxRealVertexStreams streams;
        const int maxStreams = static_cast<int>(GfxRealVertexStreams::kMaxStreams);
        // Limited to the size of the local array; streams beyond it are not passed on.
        const int count = vertexStreamCount < maxStreams ? vertexStreamCount : maxStreams;
        for (int i = 0; i < count; i++)
        {
            // The real device knows nothing of proxies, so each buffer is replaced by its real
            // one. A stream without a buffer stays null.
            streams.items[i].buffer = vertexStreams[i].buffer != nullptr ? static_cast<ThreadedBuffer*>(vertexStreams[i].buffer)->realBuffer : nullptr;
            streams.items[i].stride = vertexStreams[i].stride;
        }
        GfxBuffer* realIndex = indexBuf != nullptr ? static_cast<ThreadedBuffer*>(indexBuf)->realBuffer : nullptr;
        return m_RealDevice->DrawBuffers(realIndex, streams.items, count, drawRanges, drawRangeCount, GetRealDecl(*m_RealDevice, vertexDecl), channels);
    }
    // The fields are filled in directly in stream memory, which saves building the record
    // elsewhere and copying it.
    if (GfxCmdDrawBuffers* draw = PlaceCommand<GfxCmdDrawBuffers>(kGfxCmd_DrawBuffers))
    {
        draw->indexBuffer = static_cast<ThreadedBuffer*>(indexBuf);
        draw->streamCount = vertexStreamCount;
        draw->rangeCount = drawRangeCount;
        draw->declaration = vertexDecl;
        draw->channels = channels;
    }
    // The two arrays follow the record in this order, and the reader has to take them in the same
    // order.
    WriteGfxArray(Stream(), vertexStreams, static_cast<uint32_t>(vertexStreamCount));
    WriteGfxArray(Stream(), drawRanges, static_cast<uint32_t>(drawRangeCount));
    SubmitCommands();
}

// Writes a draw as one small block: optional index buffer, optional layout, vertex streams,
// ranges. The layout is the declaration with its channels, and it is left out when it equals the
// one sent last, which the worker has kept. Each return of false comes before the first write, so
// the caller can fall back to the general form.
inline __attribute__((always_inline)) bool GfxDeviceClient::WritePackedDraw(GfxBuffer* indexBuf, const VertexStreamSource* vertexStreams,
    int vertexStreamCount, const DrawBuffersRange* drawRanges, int drawRangeCount, VertexDeclaration* vertexDecl, const ChannelAssigns& channels)
{
    // A list being recorded writes to another stream and so gets the full form. A layout left out
    // because of the draw before it could be the wrong one when the list is replayed after some
    // other draw.
    ThreadedStreamBuffer& stream = Stream();
    // Only this client's own queue, which its worker reads in this client's
    // order; a pooled client's queue is read between them.
    if ((m_Flags & kGfxCreateFlagSecondary) != 0 || &stream != m_Contexts[0].stream)
        return false;
    // Negative counts too: the unpacked form carries them as they are.
    if (static_cast<uint32_t>(vertexStreamCount) > kGfxPackedDrawMaxStreams || static_cast<uint32_t>(drawRangeCount) > kGfxPackedDrawMaxRanges)
        return false;
    // Compared as bytes: the worker hands on the bytes it kept.
    const bool sameLayout = m_PackedDrawLayoutSent && vertexDecl == m_PackedDrawDeclaration &&
        memcmp(&channels, &m_PackedDrawChannels, sizeof(ChannelAssigns)) == 0;
    const uint32_t streamCount = static_cast<uint32_t>(vertexStreamCount);
    const uint32_t rangeCount = static_cast<uint32_t>(drawRangeCount);
    const uint32_t bodySize = GfxPackedDrawBodySize(indexBuf != nullptr, !sameLayout, streamCount, rangeCount);
    // The body has to be one contiguous piece of the ring, so a larger one takes the general form.
    if (bodySize > stream.GetMaxNonStreamSize())
        return false;
    // All the reader needs to work out the size of the body is in this one word. Two streams and
    // one range with an index buffer and an unchanged layout give 2 | (1 <<
    // kGfxPackedDrawRangeShift) | kGfxPackedDrawHasIndexBuffer.
    const uint32_t counts = streamCount | (rangeCount << kGfxPackedDrawRangeShift) | (indexBuf != nullptr ? kGfxPackedDrawHasIndexBuffer : 0) |
        (sameLayout ? 0 : kGfxPackedDrawHasLayout);
    // The counts are an item of their own before the body.
    const uint32_t head[2] = { static_cast<uint32_t>(kGfxCmd_DrawBuffersPacked), counts };
    uint8_t* body = static_cast<uint8_t*>(PlaceCommandItems(head, bodySize, 4));
    if (body != nullptr)
    {
        if (indexBuf != nullptr)
        {
            // Copied with memcpy because the body is aligned to 4 bytes only, which is too little
            // for storing a 64-bit pointer directly.
            memcpy(body, &indexBuf, kGfxPackedDrawPointerBytes);
            body += kGfxPackedDrawPointerBytes;
        }
        if (!sameLayout)
        {
            memcpy(body, &vertexDecl, kGfxPackedDrawPointerBytes);
            memcpy(body + kGfxPackedDrawPointerBytes, &channels, sizeof(ChannelAssigns));
            body += kGfxPackedDrawLayoutBytes;
            // What was sent is remembered in the same step as it is written. If these members
            // changed without a write, later draws would leave out a layout the worker never
            // received.
            m_PackedDrawLayoutSent = true;
            m_PackedDrawDeclaration = vertexDecl;
            m_PackedDrawChannels = channels;
        }
        for (int i = 0; i < vertexStreamCount; i++)
        {
            // Each stream takes a pointer and a stride without padding between them, so entries
            // need not start on a pointer boundary.
            memcpy(body, &vertexStreams[i].buffer, kGfxPackedDrawPointerBytes);
            memcpy(body + kGfxPackedDrawPointerBytes, &vertexStreams[i].stride, sizeof(uint32_t));
            body += kGfxPackedDrawStreamBytes;
        }
        // The common single range is a copy of known size.
        if (rangeCount == 1)
            memcpy(body, drawRanges, sizeof(DrawBuffersRange));
        else if (rangeCount > 1)
            memcpy(body, drawRanges, sizeof(DrawBuffersRange) * rangeCount);
    }
    // The stream is this client's current one (SubmitCommands would look it
    // up again after the stores above, which may alias it).
    stream.WriteSubmitData();
    return true;
}

void GfxDeviceClient::DrawNullGeometry(GfxPrimitiveType topology, int vertexCount, int instanceCount)
{
    // The event gets the vertex count of one instance, with the index and instance counts left at
    // 0.
    if (!FrameDebuggerEvent(kFrameEventProcedural, vertexCount, 0, 0))
        return;
    if (!m_Serialize)
        return m_RealDevice->DrawNullGeometry(topology, vertexCount, instanceCount);
    WriteCommand(kGfxCmd_DrawNullGeometry);
    WriteGfxItem(Stream(), static_cast<int32_t>(topology));
    WriteGfxItem(Stream(), static_cast<int32_t>(vertexCount));
    WriteGfxItem(Stream(), static_cast<int32_t>(instanceCount));
}

void GfxDeviceClient::DrawNullGeometryIndirect(GfxPrimitiveType topology, ComputeBufferID bufferHandle, unsigned int bufferOffset)
{
    // The counts lie in a buffer that the client does not read, so the event is reported with
    // zeros.
    if (!FrameDebuggerEvent(kFrameEventProcedural, 0, 0, 0))
        return;
    if (!m_Serialize)
        return m_RealDevice->DrawNullGeometryIndirect(topology, bufferHandle, bufferOffset);
    WriteCommand(kGfxCmd_DrawNullGeometryIndirect);
    WriteGfxItem(Stream(), static_cast<int32_t>(topology));
    WriteGfxItem(Stream(), bufferHandle);
    WriteGfxItem(Stream(), static_cast<uint32_t>(bufferOffset));
}

void GfxDeviceClient::SetStereoTarget(StereoscopicEye eye)
{
    if (!m_Serialize)
        return m_RealDevice->SetStereoTarget(eye);
    WriteCommand(kGfxCmd_SetStereoTarget);
    WriteGfxItem(Stream(), static_cast<int32_t>(eye));
}

void GfxDeviceClient::SetSinglePassStereo(SinglePassStereo mode)
{
    // A repeated mode writes no command. The client's copy has to follow each change, or a needed
    // switch would be skipped here.
    if (mode == m_SinglePassStereo)
        return;
    m_SinglePassStereo = mode;
    if (!m_Serialize)
        return m_RealDevice->SetSinglePassStereo(mode);
    WriteCommand(kGfxCmd_SetSinglePassStereo);
    WriteGfxItem(Stream(), static_cast<int32_t>(mode));
}

void GfxDeviceClient::AddBatchStats(GfxBatchStatsType type, int primitives, int vertices, int batchedItems, unsigned long long nanoseconds)
{
    if (!m_Threaded)
        return m_RealDevice->AddBatchStats(type, primitives, vertices, batchedItems, nanoseconds);
    WriteCommand(kGfxCmd_AddBatchStats);
    WriteGfxItem(Stream(), GfxCmdAddBatchStats{ static_cast<int32_t>(type), primitives, vertices, batchedItems, nanoseconds });
}

// Opens a batch: this call comes first, then DynamicBatchMesh for each mesh, then
// EndDynamicBatching. It adds the one frame-debugger event of the batch. The other two calls ask
// about that same event, so the debugger keeps or drops a batch as a whole.
void GfxDeviceClient::BeginDynamicBatching(const ChannelAssigns& shaderChannels, unsigned int availableChannels, unsigned int stride,
    VertexDeclaration* vertexDecl, unsigned int maxVertices, unsigned int maxIndices, GfxPrimitiveType topology)
{
    if (!FrameDebuggerEvent(kFrameEventDynamicBatch, 0, 0, 0))
        return;
    if (!m_Threaded)
        return m_RealDevice->BeginDynamicBatching(shaderChannels, availableChannels, stride, GetRealDecl(*m_RealDevice, vertexDecl),
            maxVertices, maxIndices, topology);
    WriteCommand(kGfxCmd_BeginDynamicBatching);
    WriteGfxItem(Stream(), GfxCmdBeginDynamicBatching{ shaderChannels, availableChannels, stride, vertexDecl, maxVertices, maxIndices,
        static_cast<int32_t>(topology) });
}

void GfxDeviceClient::DynamicBatchMesh(const Matrix4x4f& matrix, const VertexBufferData& vertices, unsigned int firstVertex,
    unsigned int vertexCount, const uint16_t* indices, unsigned int indexCount, GfxTransformVerticesFlags flags)
{
    if (!FrameDebuggerEventPart(static_cast<int>(vertexCount), static_cast<int>(indexCount)))
        return;
    if (!m_Threaded)
        return m_RealDevice->DynamicBatchMesh(matrix, vertices, firstVertex, vertexCount, indices, indexCount, flags);
    WriteCommand(kGfxCmd_DynamicBatchMesh);
    // The index array travels as an address and is not copied, so it has to stay in place until
    // the worker has read the command.
    WriteGfxItem(Stream(), GfxCmdDynamicBatchMesh{ matrix, vertices, firstVertex, vertexCount, indices, indexCount, flags });
    SubmitCommands();
}

void GfxDeviceClient::EndDynamicBatching(TransformType transformType)
{
    if (!FrameDebuggerEventPart(0, 0))
        return;
    if (!m_Threaded)
        return m_RealDevice->EndDynamicBatching(transformType);
    WriteCommand(kGfxCmd_EndDynamicBatching);
    Stream().WriteValueType<int32_t>(static_cast<int32_t>(transformType));
    SubmitCommands();
}

// The release takes its place in the stream behind the batches already queued, so the worker has
// finished reading the mesh's memory by the time the reference goes.
void GfxDeviceClient::ReleaseSharedMeshData(SharedMeshData* data)
{
    if (!m_Threaded)
        return m_RealDevice->ReleaseSharedMeshData(data);
    WriteSharedObjectCommand(kGfxCmd_ReleaseSharedMeshData, data);
}

void GfxDeviceClient::ReleaseSharedTextureData(SharedTextureData* data)
{
    if (!m_Threaded)
        return m_RealDevice->ReleaseSharedTextureData(data);
    WriteSharedObjectCommand(kGfxCmd_ReleaseSharedTextureData, data);
}

void GfxDeviceClient::ReleaseAsyncCommandHeader(GfxDeviceAsyncCommand::Arg* header)
{
    if (!m_Threaded)
        return m_RealDevice->ReleaseAsyncCommandHeader(header);
    WriteSharedObjectCommand(kGfxCmd_ReleaseAsyncCommandHeader, header);
}

void GfxDeviceClient::AddSetPassStat()
{
    if (!m_Threaded)
        return m_RealDevice->AddSetPassStat();
    WriteCommand(kGfxCmd_AddSetPassStat);
}

// Render targets and surfaces.
void GfxDeviceClient::BeforeRenderTargetChange(int newCount, RenderSurfaceBase* const* newColor, RenderSurfaceBase* newDepth)
{
    // The comparison goes slot by slot. Going from A, B to A, C marks B as left with content;
    // going from A, B to B, A marks both. Surfaces with nothing to keep stay as they are, because
    // leaving them loses nothing.
    for (int i = 0; i < m_ActiveColorCount; i++)
    {
        ClientDeviceRenderSurface* rs = AsClientSurface(m_ActiveColor[i]);
        if (rs == nullptr || (i < newCount && newColor[i] == rs))
            continue;
        if (rs->loadState != ClientDeviceRenderSurface::kNothingToKeep)
            rs->loadState = ClientDeviceRenderSurface::kLeftWithContent;
    }
    ClientDeviceRenderSurface* depth = AsClientSurface(m_ActiveDepth);
    if (depth != nullptr && depth != newDepth && depth->loadState != ClientDeviceRenderSurface::kNothingToKeep)
        depth->loadState = ClientDeviceRenderSurface::kLeftWithContent;
}

void GfxDeviceClient::AfterRenderTargetChange()
{
    // Looks at colour slot 0 alone and leaves out the back buffer. A mismatch is reported and the
    // change still goes through.
    RenderSurfaceBase* color = m_ActiveColor[0];
    if (color != nullptr && !color->backBuffer && m_ActiveDepth != nullptr &&
        (color->width != m_ActiveDepth->width || color->height != m_ActiveDepth->height))
        ErrorString("Dimensions of color surface does not match dimensions of depth surface");
}

// Records the new target in the client's own members, which the size getters and load states use,
// and then sends it or forwards a translated copy.
void GfxDeviceClient::SetRenderTargets(const GfxRenderTargetSetup& rt)
{
    // Brings the count into the range the arrays can hold: a negative one becomes 0, and one above
    // kMaxColorSurfaces becomes kMaxColorSurfaces.
    const int count = rt.colorCount < 0 ? 0 : rt.colorCount > GfxRenderTargetSetup::kMaxColorSurfaces ? GfxRenderTargetSetup::kMaxColorSurfaces : rt.colorCount;
    // Has to run before the members are overwritten, since it compares the old target with the new
    // one.
    if (m_Stats.IsCollecting())
        BeforeRenderTargetChange(count, rt.color, rt.depth);
    // Slots above the count are nulled, so a change from three surfaces to one does not leave old
    // ones behind.
    for (int i = 0; i < GfxRenderTargetSetup::kMaxColorSurfaces; i++)
        m_ActiveColor[i] = i < count ? rt.color[i] : nullptr;
    m_ActiveDepth = rt.depth;
    m_ActiveColorCount = count;
    if (m_Stats.IsCollecting())
        AfterRenderTargetChange();
    if (!m_Serialize)
    {
        GfxRenderTargetSetup real = rt;
        for (int i = 0; i < count; i++)
        {
            RenderSurfaceBase* surface = GetRealSurface(real.color[i]);
            // A proxy without a real surface stands for the back buffer here, and the real
            // device's current one is put in its place.
            real.color[i] = surface != nullptr ? surface : m_RealDevice->GetBackBufferColorSurface().object;
        }
        RenderSurfaceBase* depth = GetRealSurface(real.depth);
        real.depth = depth != nullptr ? depth : m_RealDevice->GetBackBufferDepthSurface().object;
        return m_RealDevice->SetRenderTargets(real);
    }
    WriteCommand(kGfxCmd_SetRenderTargets);
    WriteGfxItem(Stream(), rt);
    SubmitCommands();
}

void GfxDeviceClient::ResolveColorSurface(RenderSurfaceHandle srcHandle, RenderSurfaceHandle dstHandle)
{
    if (!FrameDebuggerEvent(kFrameEventResolveColor, 0, 0, 0))
        return;
    if (!m_Serialize)
        return m_RealDevice->ResolveColorSurface(RenderSurfaceHandle(GetRealSurface(srcHandle.object)), RenderSurfaceHandle(GetRealSurface(dstHandle.object)));
    WriteCommand(kGfxCmd_ResolveColorSurface);
    WriteGfxItem(Stream(), srcHandle.object);
    WriteGfxItem(Stream(), dstHandle.object);
}

void GfxDeviceClient::ResolveDepthIntoTexture(RenderSurfaceHandle colorHandle, RenderSurfaceHandle depthHandle)
{
    if (!FrameDebuggerEvent(kFrameEventResolveDepth, 0, 0, 0))
        return;
    if (!m_Serialize)
        return m_RealDevice->ResolveDepthIntoTexture(RenderSurfaceHandle(GetRealSurface(colorHandle.object)), RenderSurfaceHandle(GetRealSurface(depthHandle.object)));
    WriteCommand(kGfxCmd_ResolveDepthIntoTexture);
    WriteGfxItem(Stream(), GfxCmdSurfacePair{ colorHandle.object, depthHandle.object });
}

// With its contents declared worthless, the surface is not marked as left with content when the
// target changes next. An invalid handle is ignored.
void GfxDeviceClient::DiscardContents(RenderSurfaceHandle& rs)
{
    if (!rs.IsValid())
        return;
    AsClientSurface(rs.object)->loadState = ClientDeviceRenderSurface::kNothingToKeep;
    if (!m_Serialize)
    {
        RenderSurfaceHandle real(GetRealSurface(rs.object));
        return m_RealDevice->DiscardContents(real);
    }
    WriteCommand(kGfxCmd_DiscardContents);
    WriteGfxItem(Stream(), rs.object);
}

// Changes only the load states the client keeps. No command is written, so the real device does
// not hear of it.
void GfxDeviceClient::IgnoreNextUnresolveOnCurrentRenderTarget()
{
    for (int i = 0; i < m_ActiveColorCount; i++)
        if (m_ActiveColor[i] != nullptr)
            AsClientSurface(m_ActiveColor[i])->loadState = ClientDeviceRenderSurface::kNothingToKeep;
    if (m_ActiveDepth != nullptr)
        AsClientSurface(m_ActiveDepth)->loadState = ClientDeviceRenderSurface::kNothingToKeep;
}

void GfxDeviceClient::IgnoreNextUnresolveOnRS(RenderSurfaceHandle rs)
{
    if (rs.IsValid())
        AsClientSurface(rs.object)->loadState = ClientDeviceRenderSurface::kNothingToKeep;
}

RenderSurfaceHandle GfxDeviceClient::GetActiveRenderColorSurface(int index) const
{
    if (index < 0 || index >= GfxRenderTargetSetup::kMaxColorSurfaces)
        return RenderSurfaceHandle();
    return RenderSurfaceHandle(m_ActiveColor[index]);
}

int GfxDeviceClient::GetActiveRenderSurfaceWidth() const
{
    // The size comes from colour slot 0. The proxy's own width is taken first; a width of 0 means
    // it was not given one, and the real surface is asked instead. Without a colour surface or a
    // real one the answer is 0.
    ClientDeviceRenderSurface* rs = AsClientSurface(m_ActiveColor[0]);
    if (rs == nullptr)
        return 0;
    if (rs->width != 0)
        return rs->width;
    return rs->realSurface != nullptr ? rs->realSurface->width : 0;
}

int GfxDeviceClient::GetActiveRenderSurfaceHeight() const
{
    ClientDeviceRenderSurface* rs = AsClientSurface(m_ActiveColor[0]);
    if (rs == nullptr)
        return 0;
    if (rs->height != 0)
        return rs->height;
    return rs->realSurface != nullptr ? rs->realSurface->height : 0;
}

void GfxDeviceClient::SetBackBufferColorDepthSurface(RenderSurfaceBase* color, RenderSurfaceBase* depth)
{
    if (!m_Serialize)
        return m_RealDevice->SetBackBufferColorDepthSurface(GetRealSurface(color), GetRealSurface(depth));
    WriteCommand(kGfxCmd_SetBackBufferColorDepthSurface);
    WriteGfxItem(Stream(), color);
    WriteGfxItem(Stream(), depth);
    SubmitCommands();
}

// Returns a proxy that has no real surface yet when the call is recorded. It can be described and
// used in commands at once, because the worker meets the allocation first.
RenderSurfaceBase* GfxDeviceClient::AllocRenderSurface(bool colorSurface)
{
    ClientDeviceRenderSurface* rs = KORVI_NEW(ClientDeviceRenderSurface, kMemGfxThread)();
    RenderSurfaceBase_Init(*rs);
    rs->colorSurface = colorSurface;
    rs->backBuffer = false;
    RegisterLiveRenderSurface(rs);
    if (!m_Serialize)
    {
        rs->realSurface = m_RealDevice->AllocRenderSurface(colorSurface);
        return rs;
    }
    FailRecordingIfNeeded();
    WriteCommand(kGfxCmd_AllocRenderSurface);
    WriteGfxItem<RenderSurfaceBase*>(Stream(), rs);
    WriteGfxBool(Stream(), colorSurface);
    return rs;
}

// The real device switches to the back buffer when a surface of its active
// target goes; the tracked targets do the same rather than keep the freed
// proxy, which the size getters and the next draw's load states would use.
void GfxDeviceClient::ForgetActiveRenderSurface(const RenderSurfaceBase* rs)
{
    // Compares against the depth surface and the colour slots in use. Slots beyond the count are
    // null and need no look.
    bool active = rs == m_ActiveDepth;
    for (int i = 0; i < m_ActiveColorCount && i < GfxRenderTargetSetup::kMaxColorSurfaces; i++)
        active = active || m_ActiveColor[i] == rs;
    if (!active)
        return;
    // One lost surface drops the whole tracked target: with colours A and B active, freeing B
    // leaves the back-buffer pair and not A.
    for (RenderSurfaceBase*& color : m_ActiveColor)
        color = nullptr;
    m_ActiveColor[0] = m_BackBufferColor;
    m_ActiveColorCount = 1;
    m_ActiveDepth = m_BackBufferDepth;
}

void GfxDeviceClient::DeallocRenderSurface(RenderSurfaceBase* rs)
{
    if (rs == nullptr)
        return;
    ClientDeviceRenderSurface* proxy = AsClientSurface(rs);
    UnregisterLiveRenderSurface(rs);
    // Comes before the proxy is deleted or handed over, so no member is left pointing at it.
    ForgetActiveRenderSurface(rs);
    if (!m_Serialize)
    {
        if (proxy->realSurface != nullptr)
            m_RealDevice->DeallocRenderSurface(proxy->realSurface);
        KORVI_DELETE(proxy, kMemGfxThread);
        return;
    }
    // From here on the worker has the proxy. It is not deleted on this side, because commands
    // already in the queue may still name it.
    FailRecordingIfNeeded();
    WriteCommand(kGfxCmd_DeallocRenderSurface);
    WriteGfxItem(Stream(), rs);
}

// The description the client filled travels with the proxy: the worker copies it over the real surface first.
static void CopySurfaceDescription(RenderSurfaceBase* real, const RenderSurfaceBase* proxy)
{
    // Copies the base part only. The fields that the proxy type adds, such as realSurface and
    // loadState, lie outside this size and keep their values.
    memcpy(static_cast<void*>(real), proxy, sizeof(RenderSurfaceBase));
}

// With direct access the result is the real one, and a failure is also noted in the proxy's flags.
// When recorded, true means just that the request was written: the surface is not made yet, so a
// caller must not take it as proof of success.
bool GfxDeviceClient::CreateColorRenderSurfacePlatform(RenderSurfaceBase* rs, RenderTextureFormat format)
{
    if (!m_Serialize)
    {
        RenderSurfaceBase* real = GetRealSurface(rs);
        // The caller has described the proxy, not the real surface, so the description has to be
        // copied across before the real device builds from it.
        CopySurfaceDescription(real, rs);
        const bool ok = m_RealDevice->CreateColorRenderSurfacePlatform(real, format);
        if (!ok)
            rs->flags |= RenderSurfaceBase::kSurfaceCreateFailed;
        return ok;
    }
    WriteCommand(kGfxCmd_CreateColorRenderSurfacePlatform);
    WriteGfxItem(Stream(), rs);
    WriteGfxItem<int32_t>(Stream(), format);
    return true;
}

bool GfxDeviceClient::CreateDepthRenderSurfacePlatform(RenderSurfaceBase* rs, DepthBufferFormat format)
{
    if (!m_Serialize)
    {
        RenderSurfaceBase* real = GetRealSurface(rs);
        CopySurfaceDescription(real, rs);
        const bool ok = m_RealDevice->CreateDepthRenderSurfacePlatform(real, format);
        if (!ok)
            rs->flags |= RenderSurfaceBase::kSurfaceCreateFailed;
        return ok;
    }
    WriteCommand(kGfxCmd_CreateDepthRenderSurfacePlatform);
    WriteGfxItem(Stream(), rs);
    WriteGfxItem<int32_t>(Stream(), format);
    return true;
}

void GfxDeviceClient::DestroyRenderSurfacePlatform(RenderSurfaceBase* rs)
{
    if (!m_Serialize)
        return m_RealDevice->DestroyRenderSurfacePlatform(GetRealSurface(rs));
    WriteCommand(kGfxCmd_DestroyRenderSurfacePlatform);
    WriteGfxItem(Stream(), rs);
}

void GfxDeviceClient::CopyRenderSurfaceDesc(RenderSurfaceBase* dst, const RenderSurfaceBase* src)
{
    // The client's copy is brought up to date in both modes, so reads from the destination proxy
    // are right before the worker gets to the command.
    CopySurfaceDescription(dst, src);
    if (!m_Serialize)
    {
        RenderSurfaceBase* realDst = GetRealSurface(dst);
        RenderSurfaceBase* realSrc = GetRealSurface(const_cast<RenderSurfaceBase*>(src));
        // Either side may still lack a real surface, and then the copy between the proxies is all
        // there is to do.
        if (realDst != nullptr && realSrc != nullptr)
            m_RealDevice->CopyRenderSurfaceDesc(realDst, realSrc);
        return;
    }
    WriteCommand(kGfxCmd_CopyRenderSurfaceDesc);
    WriteGfxItem(Stream(), dst);
    WriteGfxItem(Stream(), src);
}

void GfxDeviceClient::AliasRenderSurfacePlatform(RenderSurfaceBase* rs, TextureID origTexID)
{
    if (!m_Serialize)
    {
        RenderSurfaceBase* real = GetRealSurface(rs);
        CopySurfaceDescription(real, rs);
        return m_RealDevice->AliasRenderSurfacePlatform(real, origTexID);
    }
    WriteCommand(kGfxCmd_AliasRenderSurfacePlatform);
    WriteGfxItem(Stream(), rs);
    WriteGfxItem(Stream(), origTexID);
}

bool GfxDeviceClient::IsRenderTargetConfigValid(unsigned int width, unsigned int height, RenderTextureFormat colorFormat,
    DepthBufferFormat depthFormat)
{
    return m_RealDevice != nullptr ? m_RealDevice->IsRenderTargetConfigValid(width, height, colorFormat, depthFormat)
                                   : GfxDevice::IsRenderTargetConfigValid(width, height, colorFormat, depthFormat);
}

void GfxDeviceClient::SetSurfaceFlags(RenderSurfaceHandle surf, unsigned int flags, unsigned int keepFlags)
{
    // keepFlags selects the old bits that survive, and new bits are taken just outside it. Old
    // flags 0110 with keepFlags 0100 and new flags 0001 give 0101. The proxy is changed at once,
    // and the worker repeats the change on its side.
    if (surf.IsValid())
        surf.object->flags = (surf.object->flags & keepFlags) | (flags & ~keepFlags);
    if (!m_Serialize)
        return m_RealDevice->SetSurfaceFlags(RenderSurfaceHandle(GetRealSurface(surf.object)), flags, keepFlags);
    WriteCommand(kGfxCmd_SetSurfaceFlags);
    WriteGfxItem(Stream(), GfxCmdSetSurfaceFlags{ surf.object, flags, keepFlags });
}

// Textures.
void GfxDeviceClient::RegisterNativeTexture(TextureID texture, intptr_t nativeTex, TextureDimension dim)
{
    if (!m_Serialize)
        return m_RealDevice->RegisterNativeTexture(texture, nativeTex, dim);
    WriteCommand(kGfxCmd_RegisterNativeTexture);
    WriteGfxItem(Stream(), GfxCmdRegisterNativeTexture{ texture, nativeTex, dim });
    SubmitCommands();
}

void GfxDeviceClient::UnregisterNativeTexture(TextureID texture)
{
    if (!m_Serialize)
        return m_RealDevice->UnregisterNativeTexture(texture);
    WriteCommand(kGfxCmd_UnregisterNativeTexture);
    WriteGfxItem(Stream(), texture);
    SubmitCommands();
}

// In serialised mode the description goes first and the pixels follow through WriteBufferData. Bit
// 0 of uploadFlags sends the pixels by address, and srcData must then outlive the worker's use of
// it.
void GfxDeviceClient::UploadTexture2D(TextureID texture, TextureDimension dimension, const uint8_t* srcData, int srcSize,
    int width, int height, TextureFormat_t format, int mipCount, unsigned int uploadFlags, TextureUsageMode usageMode,
    TextureColorSpace colorSpace)
{
    if (!ShouldRecordUploads())
        return m_RealDevice->UploadTexture2D(texture, dimension, srcData, srcSize, width, height, format, mipCount, uploadFlags, usageMode, colorSpace);
    FailRecordingIfNeeded();
    // A negative size is sent as 0. Cast directly it would become a length close to 4 GB.
    const uint32_t size = srcSize > 0 ? static_cast<uint32_t>(srcSize) : 0;
    WriteCommand(kGfxCmd_UploadTexture2D);
    WriteGfxItem(Stream(), GfxCmdUploadTexture2D{ texture, dimension, size, width, height, format, mipCount, uploadFlags, usageMode, colorSpace });
    WriteBufferData(srcData, size, (uploadFlags & 1) != 0);
}

void GfxDeviceClient::UploadTextureSubData2D(TextureID texture, const uint8_t* srcData, int srcSize, int mipLevel, int x, int y,
    int width, int height, TextureFormat_t format, TextureColorSpace colorSpace)
{
    if (!ShouldRecordUploads())
        return m_RealDevice->UploadTextureSubData2D(texture, srcData, srcSize, mipLevel, x, y, width, height, format, colorSpace);
    FailRecordingIfNeeded();
    const uint32_t size = srcSize > 0 ? static_cast<uint32_t>(srcSize) : 0;
    WriteCommand(kGfxCmd_UploadTextureSubData2D);
    WriteGfxItem(Stream(), GfxCmdUploadTextureSubData2D{ texture, size, mipLevel, x, y, width, height, format, colorSpace });
    // There are no upload flags here, so the data is copied into the stream and the caller may
    // reuse its buffer after the call.
    WriteBufferData(srcData, size, false);
}

void GfxDeviceClient::UploadTextureCube(TextureID texture, const uint8_t* srcData, int faceDataSize, int size,
    TextureFormat_t format, int mipCount, unsigned int uploadFlags, TextureColorSpace colorSpace)
{
    if (!ShouldRecordUploads())
        return m_RealDevice->UploadTextureCube(texture, srcData, faceDataSize, size, format, mipCount, uploadFlags, colorSpace);
    FailRecordingIfNeeded();
    // Multiplied in 64 bits: a face of 800,000,000 bytes times 6 does not fit into 32 bits, and
    // the check below can only refuse what has not wrapped yet.
    const uint64_t total = faceDataSize > 0 ? static_cast<uint64_t>(faceDataSize) * 6u : 0;
    // Refused before any part of the command is written. A command with its payload missing would
    // make the reader take the next command's bytes for pixels.
    if (!FitsCommandStream(total, "UploadTextureCube"))
        return;
    const uint32_t dataSize = static_cast<uint32_t>(total);
    WriteCommand(kGfxCmd_UploadTextureCube);
    WriteGfxItem(Stream(), GfxCmdUploadTextureCube{ texture, dataSize, faceDataSize, size, format, mipCount, uploadFlags, colorSpace });
    WriteBufferData(srcData, dataSize, (uploadFlags & 1) != 0);
}

void GfxDeviceClient::UploadTexture2DArray(TextureID texture, const uint8_t* srcData, unsigned int elementSize, int width, int height,
    int depth, TextureFormat_t format, int mipCount, unsigned int uploadFlags, TextureColorSpace colorSpace)
{
    if (!ShouldRecordUploads())
        return m_RealDevice->UploadTexture2DArray(texture, srcData, elementSize, width, height, depth, format, mipCount, uploadFlags, colorSpace);
    FailRecordingIfNeeded();
    // A negative depth counts as 0. With elements of 1,048,576 bytes, a depth of 2048 gives
    // 2,147,483,648 and passes; 4096 gives 4,294,967,296, one more than the limit, and is refused.
    const uint64_t total = static_cast<uint64_t>(elementSize) * static_cast<uint64_t>(depth > 0 ? depth : 0);
    if (!FitsCommandStream(total, "UploadTexture2DArray"))
        return;
    const uint32_t dataSize = static_cast<uint32_t>(total);
    WriteCommand(kGfxCmd_UploadTexture2DArray);
    // The total is not part of this command. The reader has to form it from the element size and
    // the depth in the same way.
    WriteGfxItem(Stream(), GfxCmdUploadTexture2DArray{ texture, elementSize, width, height, depth, format, mipCount, uploadFlags, colorSpace });
    WriteBufferData(srcData, dataSize, (uploadFlags & 1) != 0);
}

void GfxDeviceClient::UploadTexture3D(TextureID texture, const uint8_t* srcData, int srcSize, int width, int height, int depth,
    TextureFormat_t format, int mipCount, unsigned int uploadFlags)
{
    if (!ShouldRecordUploads())
        return m_RealDevice->UploadTexture3D(texture, srcData, srcSize, width, height, depth, format, mipCount, uploadFlags);
    FailRecordingIfNeeded();
    const uint32_t size = srcSize > 0 ? static_cast<uint32_t>(srcSize) : 0;
    WriteCommand(kGfxCmd_UploadTexture3D);
    WriteGfxItem(Stream(), GfxCmdUploadTexture3D{ texture, size, width, height, depth, format, mipCount, uploadFlags });
    WriteBufferData(srcData, size, (uploadFlags & 1) != 0);
}

void GfxDeviceClient::DeleteTexture(TextureID texture)
{
    // Render jobs may still be producing work that names the texture, so they have to finish
    // before the deletion takes its place in the order.
    GfxDeviceWaitForAllRenderJobsToComplete();
    if (!m_Serialize)
        return m_RealDevice->DeleteTexture(texture);
    WriteCommand(kGfxCmd_DeleteTexture);
    WriteGfxItem(Stream(), texture);
}

void GfxDeviceClient::CopyTexture(TextureID src, TextureID dst)
{
    if (!ShouldRecordUploads())
        return m_RealDevice->CopyTexture(src, dst);
    FailRecordingIfNeeded();
    WriteCommand(kGfxCmd_CopyTexture);
    WriteGfxItem(Stream(), GfxCmdTexturePair{ src, dst });
}

// Frames and presentation.
GfxPresentMode GfxDeviceClient::GetPresentMode()
{
    // A threaded client has a fixed answer and does not ask the real device, which the render
    // thread may be using.
    if (m_Threaded)
        return kPresentAfterDraw;
    return m_RealDevice != nullptr ? m_RealDevice->GetPresentMode() : kPresentBeforeUpdate;
}

void GfxDeviceClient::CommitVertexDecls()
{
    if (ThreadedVertexDeclarationCache* cache = ThreadedVertexDeclarationCache::Get())
        cache->Commit();
}

void GfxDeviceClient::SwapDynamicVBOBuffers(unsigned int frameNumber)
{
    if (!m_Threaded)
        return m_RealDevice->SwapDynamicVBOBuffers(frameNumber);
    WriteCommand(kGfxCmd_SwapDynamicVBOBuffers);
    WriteGfxItem<uint32_t>(Stream(), frameNumber);
    SubmitCommands();
}

void GfxDeviceClient::BeginFrame()
{
    m_InsideFrame = true;
    // Keeps the client from running ahead without limit: a new frame does not start until the
    // present still pending from the last one has been answered. With direct access there is no
    // queue to run ahead of.
    if (m_Serialize)
        WaitForPendingPresent();
    if (!m_Serialize)
        m_RealDevice->BeginFrame();
    else
        WriteCommand(kGfxCmd_BeginFrame);
}

void GfxDeviceClient::EndFrame()
{
    // An EndFrame without a BeginFrame is ignored, which also makes a second call in a row
    // harmless to the pairing the worker sees.
    if (!m_InsideFrame)
        return;
    m_InsideFrame = false;
    if (!m_Serialize)
        m_RealDevice->EndFrame();
    else
        WriteCommand(kGfxCmd_EndFrame);
    // Declarations asked for during the frame are committed after its last command.
    CommitVertexDecls();
}

// Once presented, the back buffer's contents need not be kept, so both proxies return to the state
// in which leaving them costs nothing.
void GfxDeviceClient::PresentFrame(const ChannelAssigns* channels)
{
    AsClientSurface(m_BackBufferColor)->loadState = ClientDeviceRenderSurface::kNothingToKeep;
    AsClientSurface(m_BackBufferDepth)->loadState = ClientDeviceRenderSurface::kNothingToKeep;
    m_PresentFrameNumber++;
    if (!m_Serialize)
    {
        m_RealDevice->PresentFrame(channels);
        return;
    }
    WriteCommand(kGfxCmd_PresentFrame);
    // The first byte is 1 when no present is outstanding and 0 otherwise. Two presents before a
    // wait send 1 and then 0, in keeping with the single wait that m_PresentPending stands for.
    // The second byte tells the reader whether channels follow.
    WriteGfxItem(Stream(), GfxCmdPresentFrame{ static_cast<uint8_t>(m_PresentPending ? 0 : 1), static_cast<uint8_t>(channels != nullptr ? 1 : 0), { 0, 0 }, m_PresentFrameNumber });
    if (channels != nullptr)
        WriteGfxItem(Stream(), *channels);
    m_PresentPending = true;
    SubmitCommands();
}

void GfxDeviceClient::WaitForPendingPresent()
{
    // The worker's present event is waited for once per pending flag. Waiting without a pending
    // present would leave this thread with no event to wake it.
    if (!m_PresentPending)
        return;
    if (m_Worker != nullptr)
    {
        PROFILER_AUTO(gGfxClientWaitForPresentMarker, nullptr);
        m_Worker->WaitForEvent(GfxDeviceWorker::kEventPresent);
    }
    m_PresentPending = false;
}

bool GfxDeviceClient::IsValidState()
{
    return m_RealDevice == nullptr || m_RealDevice->IsValidState();
}

// Recovery runs on this thread, so the jobs are finished and an open frame is closed before
// ownership of the real device is taken. The frame is opened again only if the recovery succeeded.
// Returns true at once when the state is valid.
bool GfxDeviceClient::HandleInvalidState()
{
    if (IsValidState())
        return true;
    EndGeometryJobFrame();
    const bool wasInsideFrame = m_InsideFrame;
    // The commands of BeginFrame and EndFrame have to stay paired around the recovery, because the
    // worker handles the frame as a unit.
    if (wasInsideFrame)
        EndFrame();
    AcquireThreadOwnership();
    const bool result = m_RealDevice->HandleInvalidState();
    ReleaseThreadOwnership();
    if (result && wasInsideFrame)
        BeginFrame();
    return result;
}

void GfxDeviceClient::ResetDynamicResources()
{
    GetRealGfxDevice().ResetDynamicResources();
}

void GfxDeviceClient::Flush()
{
    if (!m_Serialize)
        return m_RealDevice->Flush();
    // Hands the request over and returns. FinishRendering is the one that waits.
    WriteCommand(kGfxCmd_Flush);
    SubmitCommands();
}

void GfxDeviceClient::FinishRendering()
{
    if (!m_Serialize)
        return m_RealDevice->FinishRendering();
    PROFILER_AUTO(gGfxClientFinishRenderingMarker, nullptr);
    // While a list records, the request goes into the main queue, which the
    // worker keeps reading: it finishes what was submitted before the list.
    ThreadedStreamBuffer& queue = m_RecordingDepth > 0 ? *m_Contexts[0].stream : Stream();
    // Written to the chosen queue directly, because WriteCommand goes to the current stream, which
    // is the list's own during a recording.
    queue.WriteValueType<uint32_t>(kGfxCmd_FinishRendering);
    queue.WriteSubmitData();
    WaitForSignal();
}

// Counts on but skips 0, which is what a client without threads returns for a fence: 4,294,967,295
// is followed by 1.
static unsigned int NextClientFence(unsigned int fence)
{
    return fence + 1 == 0 ? 1 : fence + 1;
}

// The command carries no number of its own, so each step of m_CPUFence must go with exactly one
// command. A step without a command, or the reverse, would make later waits watch for the wrong
// fence.
unsigned int GfxDeviceClient::InsertCPUFence()
{
    if (!m_Threaded)
        return 0;
    WriteCommand(kGfxCmd_InsertCPUFence);
    SubmitCommands();
    m_CPUFence = NextClientFence(m_CPUFence);
    return m_CPUFence;
}

// Tells the number that the next InsertCPUFence will return, without inserting anything. Waiting
// on it before that insertion is refused.
unsigned int GfxDeviceClient::GetNextCPUFence()
{
    return m_Threaded ? NextClientFence(m_CPUFence) : 0;
}

void GfxDeviceClient::WaitOnCPUFence(unsigned int fence)
{
    if (!m_Threaded || m_Worker == nullptr)
        return;
    // The signed difference keeps the order right across the wrap. With 9 as the last fence, 7
    // gives -2 and is waited for, while 10 gives 1 and is an error, because no command for it
    // exists. With 1 as the last fence, 4,294,967,295 also gives -2 and counts as older.
    if (static_cast<int>(fence - m_CPUFence) < 1)
        m_Worker->WaitOnCPUFence(fence);
    else
        ErrorString("CPU fence is invalid or very old!");
}

// Moves the real device to this thread. Calls nest: the first does the handshake, and deeper ones
// only count. While ownership lasts m_Serialize is off, so the methods that test it reach the real
// device directly.
void GfxDeviceClient::AcquireThreadOwnership()
{
    if (!m_Threaded)
        return;
    // Only the outermost call waits, so only it is refused during a recording. The refusal comes
    // before the count changes, which keeps the depth true.
    if (m_ThreadOwnershipDepth == 0 && RefuseWaitWhileRecording("AcquireThreadOwnership"))
        return;
    if (m_ThreadOwnershipDepth++ != 0)
        return;
    WriteCommand(kGfxCmd_ReleaseThreadOwnership);
    SubmitCommands();
    // The render thread has to let go before this thread takes over. The signal shows that it has
    // read everything queued earlier, so direct calls made from now on do not overtake recorded
    // ones.
    WaitForSignal();
    m_RealDevice->AcquireThreadOwnership();
    SetRealGfxDeviceThreadOwnership();
    m_Serialize = false;
}

// Gives the real device back, with the steps of AcquireThreadOwnership in reverse. After two
// acquires, the first release only lowers the count from 2 to 1 and the second does the handshake.
// A release without an acquire is ignored.
void GfxDeviceClient::ReleaseThreadOwnership()
{
    if (!m_Threaded || m_ThreadOwnershipDepth == 0)
        return;
    if (m_ThreadOwnershipDepth == 1 && RefuseWaitWhileRecording("ReleaseThreadOwnership"))
        return;
    if (--m_ThreadOwnershipDepth != 0)
        return;
    // This thread lets go before the render thread is asked to take over; the other way round,
    // both would claim the device for a moment.
    m_RealDevice->ReleaseThreadOwnership();
    m_Serialize = true;
    WriteCommand(kGfxCmd_AcquireThreadOwnership);
    SubmitCommands();
    WaitForSignal();
}

bool GfxDeviceClient::CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba32)
{
    if (!m_Serialize)
        return m_RealDevice->CaptureScreenshot(left, bottom, width, height, rgba32);
    PROFILER_AUTO(gGfxClientCaptureScreenshotMarker, nullptr);
    if (RefuseWaitWhileRecording("CaptureScreenshot"))
        return false;
    bool result = false;
    WriteCommand(kGfxCmd_CaptureScreenshot);
    // The addresses of the caller's pixels and of a local variable go to the worker. They are
    // valid there just because this method does not return before the signal; without the wait the
    // worker would write into a dead stack frame.
    WriteGfxItem(Stream(), GfxCmdCaptureScreenshot{ left, bottom, width, height, rgba32, &result });
    SubmitCommands();
    WaitForSignal();
    return result;
}

bool GfxDeviceClient::ReadbackImage(ImageReference& image, int left, int bottom, int width, int height, int destX, int destY)
{
    if (!m_Serialize)
        return m_RealDevice->ReadbackImage(image, left, bottom, width, height, destX, destY);
    PROFILER_AUTO(gGfxClientReadbackImageMarker, nullptr);
    if (RefuseWaitWhileRecording("ReadbackImage"))
        return false;
    bool result = false;
    WriteCommand(kGfxCmd_ReadbackImage);
    // As with the screenshot, the image and the result are used by address, so the wait is what
    // keeps them alive for the worker.
    WriteGfxItem(Stream(), GfxCmdReadbackImage{ &image, left, bottom, width, height, destX, destY, &result });
    SubmitCommands();
    WaitForSignal();
    return result;
}

void GfxDeviceClient::GrabIntoRenderTexture(RenderSurfaceHandle rs, RenderSurfaceHandle rd, int x, int y, int width, int height)
{
    if (!FrameDebuggerEvent(kFrameEventGrabIntoTexture, 0, 0, 0))
        return;
    if (!m_Serialize)
        return m_RealDevice->GrabIntoRenderTexture(RenderSurfaceHandle(GetRealSurface(rs.object)), RenderSurfaceHandle(GetRealSurface(rd.object)), x, y, width, height);
    WriteCommand(kGfxCmd_GrabIntoRenderTexture);
    WriteGfxItem(Stream(), GfxCmdGrabIntoRenderTexture{ rs.object, rd.object, x, y, width, height });
    SubmitCommands();
}

void GfxDeviceClient::BeforeDrawCall()
{
    // The load states serve the statistics alone, so a draw costs one test when none are
    // collected.
    if (!m_Stats.IsCollecting())
        return;
    for (int i = 0; i < m_ActiveColorCount; i++)
        if (m_ActiveColor[i] != nullptr)
            AsClientSurface(m_ActiveColor[i])->loadState = ClientDeviceRenderSurface::kRenderedInto;
    if (m_ActiveDepth != nullptr)
        AsClientSurface(m_ActiveDepth)->loadState = ClientDeviceRenderSurface::kRenderedInto;
}

// A new context can bring other back-buffer surfaces, so the proxies are linked again. With direct
// access that happens here; otherwise the proxies are sent along with the context, and the wait
// makes sure the worker is done with the command before the caller goes on.
void GfxDeviceClient::SetActiveContext(void* context)
{
    if (!m_Serialize)
    {
        m_RealDevice->SetActiveContext(context);
        AsClientSurface(m_BackBufferColor)->realSurface = m_RealDevice->GetBackBufferColorSurface().object;
        AsClientSurface(m_BackBufferDepth)->realSurface = m_RealDevice->GetBackBufferDepthSurface().object;
        return;
    }
    if (RefuseWaitWhileRecording("SetActiveContext"))
        return;
    WriteCommand(kGfxCmd_SetActiveContext);
    WriteGfxItem(Stream(), context);
    WriteGfxItem(Stream(), m_BackBufferColor);
    WriteGfxItem(Stream(), m_BackBufferDepth);
    SubmitCommands();
    WaitForSignal();
}

// Statistics: the client keeps its half, the worker the render half.
void GfxDeviceClient::ResetFrameStats()
{
    m_Stats.ResetClientStats();
    if (!m_Serialize)
        return m_RealDevice->ResetFrameStats();
    WriteCommand(kGfxCmd_ResetFrameStats);
}

void GfxDeviceClient::BeginFrameStats()
{
    GfxDevice::BeginFrameStats();
    AsClientSurface(m_BackBufferColor)->loadState = ClientDeviceRenderSurface::kNothingToKeep;
    AsClientSurface(m_BackBufferDepth)->loadState = ClientDeviceRenderSurface::kNothingToKeep;
    if (!m_Serialize)
        return m_RealDevice->BeginFrameStats();
    WriteCommand(kGfxCmd_BeginFrameStats);
}

void GfxDeviceClient::EndFrameStats()
{
    GfxDevice::EndFrameStats();
    if (!m_Serialize)
        return m_RealDevice->EndFrameStats();
    WriteCommand(kGfxCmd_EndFrameStats);
}

void GfxDeviceClient::SaveDrawStats()
{
    // Saves the client's half here and leaves the render half to the command, which takes effect
    // in stream order. RestoreDrawStats has to be used in the same way for the halves to match.
    m_SavedStats.CopyClientStats(m_Stats);
    if (!m_Serialize)
        return m_RealDevice->SaveDrawStats();
    WriteCommand(kGfxCmd_SaveDrawStats);
}

void GfxDeviceClient::RestoreDrawStats()
{
    m_Stats.CopyClientStats(m_SavedStats);
    if (!m_Serialize)
        return m_RealDevice->RestoreDrawStats();
    WriteCommand(kGfxCmd_RestoreDrawStats);
}

// A threaded client picks up the numbers the worker has already published and then asks for the
// next set. What it shows is therefore from earlier work and not from the commands just written,
// and in return nothing has to wait.
void GfxDeviceClient::SynchronizeStats()
{
    if (!m_Threaded)
    {
        if (m_RealDevice != nullptr)
            m_Stats.CopyAllDrawStats(m_RealDevice->GetFrameStats());
        return;
    }
    if (m_Worker != nullptr)
        m_Worker->GetLastFrameStats(m_Stats);
    WriteCommand(kGfxCmd_SynchronizeStats);
}

void GfxDeviceClient::SetGlobalDepthBias(float bias, float slopeBias)
{
    m_GlobalDepthBias = bias;
    m_GlobalSlopeDepthBias = slopeBias;
    if (!m_Serialize)
        return m_RealDevice->SetGlobalDepthBias(bias, slopeBias);
    WriteCommand(kGfxCmd_SetGlobalDepthBias);
    WriteGfxItem(Stream(), bias);
    WriteGfxItem(Stream(), slopeBias);
}

// The name travels as text in the stream: callers build names on the fly.
void GfxDeviceClient::BeginProfileEvent(const char* name)
{
    if (!m_Serialize)
        return m_RealDevice->BeginProfileEvent(name);
    WriteCommand(kGfxCmd_BeginProfileEvent);
    WriteGfxText(Stream(), name);
    if (FrameDebugger::IsLocalEnabled())
        FrameDebugger::BeginProfilerEvent(name);
}

void GfxDeviceClient::EndProfileEvent()
{
    if (!m_Serialize)
        return m_RealDevice->EndProfileEvent();
    WriteCommand(kGfxCmd_EndProfileEvent);
    if (FrameDebugger::IsLocalEnabled())
        FrameDebugger::EndProfilerEvent();
}

void GfxDeviceClient::SetNextShaderInfo(int shaderInstanceID, int pass)
{
    if (FrameDebugger::IsLocalEnabled())
        FrameDebugger::SetNextShaderInfo(shaderInstanceID, pass);
}
void GfxDeviceClient::SetNextDrawCallInfo(int rendererInstanceID, int meshInstanceID, int submeshIndex)
{
    if (FrameDebugger::IsLocalEnabled())
        FrameDebugger::SetNextEventInfo(rendererInstanceID, meshInstanceID, submeshIndex);
}
// These four tell the frame debugger which part of the frame is running. They write no command, so
// they take effect in the client's order of calls.
void GfxDeviceClient::BeginGameViewRenderingOffscreen() { FrameDebugger::EnterOffscreenRendering(); }
void GfxDeviceClient::EndGameViewRenderingOffscreen() { FrameDebugger::LeaveOffscreenRendering(); }
void GfxDeviceClient::BeginGameViewRendering() { FrameDebugger::EnterGameViewRendering(); }
void GfxDeviceClient::EndGameViewRendering() { FrameDebugger::LeaveGameViewRendering(); }

void GfxDeviceClient::ProfileControl(GfxProfileControl control, unsigned int param)
{
    if (!m_Serialize)
        return m_RealDevice->ProfileControl(control, param);
    WriteCommand(kGfxCmd_ProfileControl);
    WriteGfxItem<int32_t>(Stream(), control);
    WriteGfxItem<uint32_t>(Stream(), param);
    SubmitCommands();
}

// The query is made on this thread and given the client, so it can send its commands through it.
GfxTimerQuery* GfxDeviceClient::CreateTimerQuery() { return KORVI_NEW(ThreadedTimerQuery, kMemGfxThread)(*this); }

void GfxDeviceClient::DeleteTimerQuery(GfxTimerQuery* query)
{
    if (query != nullptr)
        KORVI_DELETE(query, kMemGfxThread);
}

void GfxDeviceClient::BeginTimerQueries()
{
    if (!m_Serialize)
        return m_RealDevice->BeginTimerQueries();
    WriteCommand(kGfxCmd_BeginTimerQueries);
}

void GfxDeviceClient::EndTimerQueries()
{
    if (!m_Serialize)
        return m_RealDevice->EndTimerQueries();
    WriteCommand(kGfxCmd_EndTimerQueries);
    SubmitCommands();
}

void GfxDeviceClient::SetTextureName(TextureID texture, const char* name)
{
    if (!m_Serialize)
        return m_RealDevice->SetTextureName(texture, name);
    // The name applies to one moment in the life of the texture and is not something a list should
    // repeat, so a recording is failed first. The other naming methods do the same.
    FailRecordingIfNeeded();
    WriteCommand(kGfxCmd_SetTextureName);
    WriteGfxItem(Stream(), texture);
    WriteGfxText(Stream(), name);
}

void GfxDeviceClient::SetRenderSurfaceName(RenderSurfaceBase* rs, const char* name)
{
    if (!m_Serialize)
        return m_RealDevice->SetRenderSurfaceName(GetRealSurface(rs), name);
    FailRecordingIfNeeded();
    WriteCommand(kGfxCmd_SetRenderSurfaceName);
    WriteGfxItem(Stream(), rs);
    WriteGfxText(Stream(), name);
}

void GfxDeviceClient::SetBufferName(GfxBuffer* buffer, const char* name)
{
    if (!m_Serialize)
        return m_RealDevice->SetBufferName(buffer != nullptr ? static_cast<ThreadedBuffer*>(buffer)->realBuffer : nullptr, name);
    FailRecordingIfNeeded();
    WriteCommand(kGfxCmd_SetBufferName);
    WriteGfxItem(Stream(), static_cast<ThreadedBuffer*>(buffer));
    WriteGfxText(Stream(), name);
}

void GfxDeviceClient::SetGpuProgramName(GpuProgram* program, const char* name)
{
    if (!m_Serialize)
        return m_RealDevice->SetGpuProgramName(program, name);
    FailRecordingIfNeeded();
    WriteCommand(kGfxCmd_SetGpuProgramName);
    WriteGfxItem(Stream(), program);
    WriteGfxText(Stream(), name);
}

RenderTextureFormat GfxDeviceClient::GetDefaultRTFormat() const
{
    return m_RealDevice != nullptr ? m_RealDevice->GetDefaultRTFormat() : GfxDevice::GetDefaultRTFormat();
}

RenderTextureFormat GfxDeviceClient::GetDefaultHDRRTFormat() const
{
    return m_RealDevice != nullptr ? m_RealDevice->GetDefaultHDRRTFormat() : GfxDevice::GetDefaultHDRRTFormat();
}

int GfxDeviceClient::GetMultiGPUCount()
{
    return m_RealDevice != nullptr ? m_RealDevice->GetMultiGPUCount() : 1;
}

// The native handle is read with the device owned by this thread. In a threaded client that costs
// two waits for the render thread, unless the caller already holds ownership, so it is not a call
// for each draw.
void* GfxDeviceClient::GetNativeGfxDevice()
{
    AcquireThreadOwnership();
    void* result = m_RealDevice->GetNativeGfxDevice();
    ReleaseThreadOwnership();
    return result;
}

void* GfxDeviceClient::GetNativeTexturePointer(TextureID id)
{
    AcquireThreadOwnership();
    void* result = m_RealDevice->GetNativeTexturePointer(id);
    ReleaseThreadOwnership();
    return result;
}

void GfxDeviceClient::InsertCustomMarker(int eventId)
{
    if (!FrameDebuggerEvent(kFrameEventPluginEvent, 0, 0, 0))
        return;
    if (!m_Serialize)
        return m_RealDevice->InsertCustomMarker(eventId);
    WriteCommand(kGfxCmd_InsertCustomMarker);
    WriteGfxItem<int32_t>(Stream(), eventId);
}

// The other device must be a GfxDeviceClient too, as the cast below takes that for granted. The
// active targets are not copied but cleared, so a target has to be set on this client before
// anything asks for one. Copying from itself does nothing, or it would lose its own target.
void GfxDeviceClient::CopyContextDataFrom(const GfxDevice* other)
{
    if (other == this)
        return;
    GfxDevice::CopyContextDataFrom(other);
    m_ActiveColorCount = 0;
    for (RenderSurfaceBase*& rs : m_ActiveColor)
        rs = nullptr;
    m_ActiveDepth = nullptr;
    m_SRGBWrite = static_cast<const GfxDeviceClient*>(other)->m_SRGBWrite;
}

DynamicVBO* GfxDeviceClient::CreateDynamicVBO()
{
    return KORVI_NEW(ThreadedDynamicVBO, kMemGfxDevice)(*this);
}

void GfxDeviceClient::UpdateShadersActive(bool outFlags[kShaderTypeCount]) const
{
    // Taken from the current context, so during a recording the answer describes the list and not
    // the main stream.
    for (int i = 0; i < kShaderTypeCount; i++)
        outFlags[i] = m_CurrentContext->shadersActive[i];
}

// Display-list recording: context 1 and its growable stream while recording.
bool GfxDeviceClient::BeginRecording()
{
    // Recordings do not nest. A second call changes nothing and returns false, and the caller must
    // then not end the recording that is still open.
    if (m_RecordingDepth != 0)
        return false;
    m_RecordingDepth = 1;
    m_IsRecording = true;
    DisplayListContext& previous = m_Contexts[0];
    DisplayListContext& context = m_Contexts[1];
    // The list starts with the shaders that are active now, since it may draw before it sets any.
    // shadersSet starts false, so it shows whether the list itself has set shaders.
    for (int i = 0; i < kShaderTypeCount; i++)
        context.shadersActive[i] = previous.shadersActive[i];
    context.shadersSet = false;
    context.stencilRefWhenSkipped = 0;
    m_CurrentContext = &context;
    // From here on commands land in the growable stream. The worker sees nothing of them until the
    // list is called.
    m_CurrentStream = context.stream;
    // Turned on even in a client without threads, whose calls would otherwise run at once and
    // leave no bytes for the list.
    m_Serialize = true;
    return true;
}

// Closes the recording, builds the list from its bytes, runs it once and hands it out. A false
// return leaves *outList null; if a recording was open, its commands have still been run once.
bool GfxDeviceClient::EndRecording(ThreadedDisplayList** outList, const ShaderPropertySheet* properties)
{
    *outList = nullptr;
    if (m_RecordingDepth == 0)
        return false;
    // Written while the list's stream is still the current one, so the end mark becomes the last
    // command of the list itself.
    WriteCommand(kGfxCmd_EndDisplayList);
    DisplayListContext& context = m_Contexts[1];
    ThreadedDisplayList* list = new ThreadedDisplayList(*this, context.stream->GetBuffer(), context.stream->GetCurrentSize(), context);
    // Read before the Reset, which clears this flag along with the rest of the context.
    const bool failed = context.recordFailed;
    context.Reset();
    m_RecordingDepth = 0;
    m_IsRecording = false;
    // Back to the client's normal mode: recording for a threaded client, direct calls for one
    // without threads.
    m_Serialize = m_Threaded;
    m_CurrentContext = &m_Contexts[0];
    m_CurrentStream = m_Contexts[0].stream;
    // The recorded commands were kept from running so far, so the list is called at once to draw
    // what the caller asked for. It comes after the main context is back, or the call would go
    // into the stream just reset.
    list->Call(properties);
    if (failed)
    {
        // A failed list was good for the one call above with the current values, but it cannot be
        // replayed, so it is given up and not returned.
        list->Release();
        return false;
    }
    *outList = list;
    return true;
}

GpuProgram* GfxDeviceClient::CreateGpuProgram(ShaderGpuProgramType shaderProgramType, const dynamic_array<uint8_t>& source,
    CreateGpuProgramOutput& output)
{
    // Uses the real device directly when no render thread is running or this thread owns the
    // device. In those cases nobody would serve the request, and the wait below would not end.
    if (!m_Threaded || !m_Serialize || m_Worker == nullptr || !m_Worker->IsRunningOnThread())
        return m_RealDevice != nullptr ? m_RealDevice->CreateGpuProgram(shaderProgramType, source, output)
                                       : GfxDevice::CreateGpuProgram(shaderProgramType, source, output);
    GpuProgram* program = nullptr;
    // The request waits in the worker's own queue, and the command written after it is just a
    // wake-up without arguments. It has to be queued first, so that the worker finds it when it
    // reads the command.
    CreateGpuProgramQueue::Command* command = m_Worker->GetCreateGpuProgramQueue().Enqueue(shaderProgramType, source, &output, &program);
    // Into the main queue even while a display list is recorded: the
    // request is served now, not when the list is called.
    ThreadedStreamBuffer& mainQueue = *m_Contexts[0].stream;
    mainQueue.WriteValueType<uint32_t>(kGfxCmd_CreateGpuProgram);
    mainQueue.WriteSubmitData();
    // The output and the program are filled in through addresses from this call, so it must not
    // return before the worker is done.
    command->done.WaitForSignal();
    CreateGpuProgramQueue::DestroyCommand(command);
    return program;
}

void GfxDeviceClient::DoLockstep()
{
    // A pooled client without a worker has nothing to keep in step with, and during a recording
    // the current stream is not read, so neither waits here.
    if (!Thread::CurrentThreadIsMainThread() || m_RecordingDepth > 0 || m_Worker == nullptr)
        return;
    // Submitted before the wait, so the worker can reach the point where both sides meet.
    SubmitCommands();
    m_Worker->LockstepWait();
}

void GfxDeviceClient::SubmitCleanupToQueue(ThreadedStreamBuffer* queue)
{
    // The deletions go out through the current stream, so that pointer is exchanged for the
    // duration. A pooled client has no worker of its own, and the given queue brings the commands
    // to one that reads them.
    ThreadedStreamBuffer* previous = m_CurrentStream;
    m_CurrentStream = queue;
    CleanupSharedBuffers();
    m_CurrentStream = previous;
}

// Takes a released client from the pool when there is one and makes a new one otherwise. Returns
// null when the device is used directly or the creation fails, so callers need a way to go on
// without a client.
GfxDevice* GfxDeviceClient::ReserveClientDevice()
{
    GfxDevice* device = nullptr;
    {
        Mutex::AutoLock lock(m_ReserveReleaseMutex);
        if (!m_ReleasedDevices.empty())
        {
            device = m_ReleasedDevices.back();
            m_ReleasedDevices.pop_back();
        }
    }
    // Not under the lock: making a client waits for the device layer. With
    // the device used directly there are no clients: the arrangement would
    // make a second real device instead.
    if (device == nullptr && GetGfxThreadingMode() != kGfxThreadingModeDirect)
        device = InitializeGfxDevice(kGfxCreateFlagSecondary);
    if (device == nullptr)
        return nullptr;
    // Locked a second time because the creation ran without the lock. In between, the device is in
    // neither list and known to this call alone.
    Mutex::AutoLock lock(m_ReserveReleaseMutex);
    m_ReservedDevices.push_back(device);
    return device;
}

// Ignored on the main thread and for a device that is not in the reserved list, so giving the same
// one back twice does not put it into the pool twice.
void GfxDeviceClient::ReleaseClientDevice(GfxDevice* device)
{
    if (Thread::CurrentThreadIsMainThread())
        return;
    Mutex::AutoLock lock(m_ReserveReleaseMutex);
    auto found = std::find(m_ReservedDevices.begin(), m_ReservedDevices.end(), device);
    if (found == m_ReservedDevices.end())
        return;
    m_ReleasedDevices.push_back(device);
    m_ReservedDevices.erase(found);
}

// Ends all pooled clients, including those still reserved, so no thread may be using one at this
// time. The main device must still have its command queue, since the pool's shared buffers are
// deleted through it.
void GfxDeviceClient::ReleaseThreadedDevices(GfxDevice* mainDevice)
{
    Mutex::AutoLock lock(m_ReserveReleaseMutex);
    ThreadedStreamBuffer* mainQueue = static_cast<GfxDeviceClient*>(mainDevice)->GetCurrentCommandQueue();
    for (std::vector<GfxDevice*>* pool : { &m_ReleasedDevices, &m_ReservedDevices })
    {
        for (GfxDevice*& device : *pool)
        {
            GfxDeviceClient* client = static_cast<GfxDeviceClient*>(device);
            // Has to come before the client is deleted, while its shared buffers can still be
            // handed to a queue that is being read.
            client->SubmitCleanupToQueue(mainQueue);
            KORVI_DELETE(client, kMemGfxDevice);
            device = nullptr;
        }
        // Swapping with an empty vector gives back the storage as well, which clearing would keep.
        std::vector<GfxDevice*>().swap(*pool);
    }
}

// The arrangement: the client, its worker and the real device it hands over.
GfxDevice* CreateThreadedClientGfxDevice(GfxDeviceRenderer renderer, unsigned int flags)
{
    // Direct mode has neither client nor worker: the caller gets the real device itself.
    if (flags & kGfxCreateFlagDirect)
        return CreateRealGfxDevice(renderer, (flags & kGfxCreateFlagForceRef) != 0);
    const bool threaded = (flags & kGfxCreateFlagThreaded) != 0;
    printf_console("GfxDevice: creating device client; threaded=%i\n", threaded ? 1 : 0);
    // Set before the client is constructed, so code that runs during the construction already sees
    // the mode it will work in.
    SetGfxThreadingMode(threaded ? kGfxThreadingModeThreaded : kGfxThreadingModeNonThreaded);
    GfxDeviceClient* client = KORVI_NEW_ALIGNED(GfxDeviceClient, kMemGfxDevice, 32)(threaded, flags, kGfxCommandQueueSize);
    if (flags & kGfxCreateFlagNoRealDevice)
    {
        client->SetRealGfxDevice(nullptr);
        return client;
    }
    // A threaded client can be made without a render thread of its own. It still records into its
    // stream, but Startup is told not to start a thread.
    const bool startThread = threaded && (flags & kGfxCreateFlagNoRenderThread) == 0;
    GfxThreadableDevice* real = client->GetWorker() != nullptr
        ? client->GetWorker()->Startup(renderer, startThread, (flags & kGfxCreateFlagForceRef) != 0) : nullptr;
    // Without a real device the arrangement is taken down again: the mode goes back to direct and
    // the caller gets null. The client's destructor skips the quit handshake, since
    // SetRealGfxDevice was not called.
    if (real == nullptr)
    {
        SetGfxThreadingMode(kGfxThreadingModeDirect);
        KORVI_DELETE(client, kMemGfxDevice);
        return nullptr;
    }
    // Has to come before ownership is taken, because AcquireThreadOwnership calls the real device
    // through the client.
    client->SetRealGfxDevice(real);
    client->AcquireThreadOwnership();
    // Runs on this thread, so the device is borrowed from the render thread for the call and
    // returned before the client is handed out.
    real->OnDeviceCreated(false);
    client->ReleaseThreadOwnership();
    return client;
}
