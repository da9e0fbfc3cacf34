/*
 * Stages one chunk of vertices and indices in client memory and passes it to the render thread
 * through the command stream. The order is GetChunk, ReleaseChunk, then DrawChunk: the first hands
 * out staging pointers, the second sends the contents and notes the counts sent, and the third
 * relies on those counts to decide whether there is anything to draw. When the client is not
 * serializing, these three go straight to the real device's buffer and leave the state here
 * untouched.
 */
#include "Runtime/GfxDevice/threaded/ThreadedDynamicVBO.h"
#include <algorithm>
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Profiler/PerformanceTools/FrameDebugger.h"

bool ThreadedDynamicVBO::GetChunk(uint32_t stride, uint32_t maxVertices, uint32_t maxIndices, GfxPrimitiveType primitiveType,
    DynamicVBOChunkHandle* handle)
{
    if (!m_Client.IsSerializing())
        return m_Client.GetRealDevice()->GetDynamicVBO().GetChunk(stride, maxVertices, maxIndices, primitiveType, handle);
    handle->vbPtr = nullptr;
    handle->ibPtr = nullptr;
    // A handle that is already valid is kept, so a caller can reuse it for another chunk.
    if (!IsHandleValid(*handle))
        *handle = AllocateHandle();
    m_Topology = primitiveType;
    m_Stride = stride;
    // Kept so that the release can tell a chunk without indices from an indexed one that ended up
    // with none.
    m_RequestedIndices = maxIndices;
    bool ok = CheckChunkSize(stride, maxVertices, maxIndices, primitiveType);
    if (ok)
    {
        // Only the counts released are sent: what the caller leaves unwritten is never read.
        if (maxVertices > 0)
        {
            // May move the memory, so pointers from an earlier chunk must not be used after this.
            // With a stride of 32 and 100 vertices it holds 3200 bytes.
            m_VertexStaging.resize_uninitialized(static_cast<size_t>(stride) * maxVertices);
            handle->vbPtr = m_VertexStaging.data();
            ok = handle->vbPtr != nullptr;
        }
        else
            m_VertexStaging.resize_uninitialized(0);
        if (maxIndices > 0)
        {
            m_IndexStaging.resize_uninitialized(maxIndices);
            handle->ibPtr = m_IndexStaging.data();
            ok = ok && handle->ibPtr != nullptr;
        }
        else
            m_IndexStaging.resize_uninitialized(0);
    }
    // On failure both pointers are cleared, even if one half had succeeded, so the caller never
    // holds half a chunk.
    if (!ok)
    {
        handle->vbPtr = nullptr;
        handle->ibPtr = nullptr;
    }
    m_ChunkValid = ok;
    return ok;
}

void ThreadedDynamicVBO::ReleaseChunk(DynamicVBOChunkHandle& handle, uint32_t actualVertices, uint32_t actualIndices)
{
    if (!m_Client.IsSerializing())
        return m_Client.GetRealDevice()->GetDynamicVBO().ReleaseChunk(handle, actualVertices, actualIndices);
    // Cleared at once, so a second release without a new GetChunk sends nothing.
    const bool valid = m_ChunkValid;
    m_ChunkValid = false;
    // Never more than was staged: the rest would be read past the staging.
    const uint32_t stagedVertices = static_cast<uint32_t>(m_Stride != 0 ? m_VertexStaging.size() / m_Stride : 0);
    const uint32_t stagedIndices = static_cast<uint32_t>(m_IndexStaging.size());
    // With a stride of 16 and 160 staged bytes there are 10 vertices; a release of 12 is logged
    // and cut to 10.
    if (valid && (actualVertices > stagedVertices || actualIndices > stagedIndices))
    {
        LogRepeatingStringWithFlags("Dynamic vertex buffer chunk released with more vertices or indices than it reserved; the counts were cut",
            kError);
        actualVertices = std::min(actualVertices, stagedVertices);
        actualIndices = std::min(actualIndices, stagedIndices);
    }
    // Needs vertices, and indices too if any were requested: 4 vertices with 0 of 6 requested
    // indices are dropped, while 4 vertices with none requested are sent.
    const bool send = valid && actualVertices > 0 && (m_RequestedIndices == 0 || actualIndices > 0);
    // A dropped chunk leaves nothing for the next draw.
    m_LastVertexCount = send ? actualVertices : 0;
    m_LastIndexCount = send ? actualIndices : 0;
    if (send)
    {
        ThreadedStreamBuffer& stream = *m_Client.GetCurrentCommandQueue();
        stream.WriteValueType<uint32_t>(kGfxCmd_DynVBOChunkRelease);
        // The pointers are cleared in a copy because they refer to client staging, which the next
        // chunk reuses.
        DynamicVBOChunkHandle sent = handle;
        sent.vbPtr = sent.ibPtr = nullptr;
        WriteGfxItem(stream, GfxCmdDynVBOChunkRelease{ m_Stride, actualVertices, actualIndices, m_Topology, sent });
        WriteGfxStreamedBlock(stream, m_VertexStaging.data(), m_Stride * actualVertices);
        // Indices are 16 bits wide, hence two bytes each. The block is left out when there are
        // none, and indexCount in the item tells the reader so.
        if (actualIndices > 0)
            WriteGfxStreamedBlock(stream, m_IndexStaging.data(), 2 * actualIndices);
        stream.WriteSubmitData();
    }
    // Nothing stays staged; the memory stays for the next chunk unless large.
    m_VertexStaging.resize_uninitialized(0);
    m_IndexStaging.resize_uninitialized(0);
    // Tested after the resize to zero, so it is the capacity that counts, not the size of the
    // chunk just sent.
    if (m_VertexStaging.capacity() > kKeptStagingBytes)
        m_VertexStaging.clear();
    if (m_IndexStaging.capacity() * sizeof(uint16_t) > kKeptStagingBytes)
        m_IndexStaging.clear();
}

void ThreadedDynamicVBO::DrawChunk(const DynamicVBOChunkHandle& handle, const ChannelAssigns& channels, uint32_t availableChannels,
    VertexDeclaration* declaration, const DrawParams* params, int paramCount)
{
    if (!m_Client.IsSerializing())
    {
        GfxDevice& real = *m_Client.GetRealDevice();
        return real.GetDynamicVBO().DrawChunk(handle, channels, availableChannels, GetRealDecl(real, declaration), params, paramCount);
    }
    // Comes before the empty check, so it happens even when the chunk was dropped and no draw
    // follows.
    m_Client.BeforeDrawCall();
    if (m_LastVertexCount == 0)
        return;
    // The event is added before asking whether to execute it, so a draw held back by the debugger
    // is still listed with its counts.
    if (FrameDebugger::IsLocalEnabled() && FrameDebugger::InGameRendering())
    {
        FrameDebugger::AddNewEvent(kFrameEventDynamicGeometry);
        FrameDebugger::UpdateLastEvent(static_cast<int>(m_LastVertexCount), static_cast<int>(m_LastIndexCount), 0);
        if (!FrameDebugger::ShouldExecuteEvent())
            return;
    }
    if (params == nullptr)
        paramCount = 0;
    // The count goes into the item and tells the reader how many DrawParams follow, so it must
    // match the loop below; null params or a negative count give 0.
    paramCount = std::max(paramCount, 0);
    ThreadedStreamBuffer& stream = *m_Client.GetCurrentCommandQueue();
    stream.WriteValueType<uint32_t>(kGfxCmd_DynVBOChunkDraw);
    DynamicVBOChunkHandle sent = handle;
    sent.vbPtr = sent.ibPtr = nullptr;
    WriteGfxItem(stream, GfxCmdDynVBOChunkDraw{ channels, availableChannels, declaration, sent, paramCount });
    for (int i = 0; i < paramCount; i++)
        WriteGfxItem(stream, params[i]);
    stream.WriteSubmitData();
}

void ThreadedDynamicVBO::SwapBuffers(uint16_t frame)
{
    DynamicVBO::SwapBuffers(frame);
}

void ThreadedDynamicVBO::DoLockstep()
{
    m_Client.DoLockstep();
}
