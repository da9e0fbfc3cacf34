/*
 * Turns the references a render node holds into the device buffers and index range of one draw.
 * Init acquires the shared records, the extract calls read through them and Release hands them
 * back, so extraction belongs between the two. ExtractMeshBuffers clears its output without shared
 * mesh data, copies prepared buffers whole, and otherwise merges the main and additional streams
 * before putting skinned vertices into slot 0. GetDrawRange picks the sub-mesh separately, which
 * lets MeshBuffersRun keep one extraction over consecutive records that share the same data.
 */
#include "Runtime/Graphics/Mesh/MeshRenderingData.h"
#include <algorithm>
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Graphics/Mesh/SharedGfxBuffer.h"
#include "Runtime/Graphics/Mesh/SharedMeshData.h"
#include "Runtime/Graphics/Mesh/SharedMeshRenderingData.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    // Appends record's streams up to its first empty slot; false when one
    // did not fit.
    bool AppendStreams(const SharedMeshRenderingData& record, MeshBuffers& out, bool& appended)
    {
        // The bound is tested before the slot is read, so a record with every slot filled is not
        // read past its end.
        for (int s = 0; s < kMaxVertexStreams && record.m_VertexStreams[s].buffer != nullptr; s++)
        {
            // With three streams in out and two in record, the first lands in slot 3 and the
            // second returns false; what fitted stays in out.
            if (out.vertexStreamCount >= kMaxVertexStreams)
                return false;
            out.vertexStreams[out.vertexStreamCount++] = record.m_VertexStreams[s];
            appended = true;
        }
        return true;
    }

    // Each record goes back under the label it was made with.
    template<class T>
    void ReleaseReference(T*& record, const MemLabelId& label)
    {
        if (record != nullptr)
            record->Release(label);
        // The pointer is taken by reference so that the caller's member becomes null; Release
        // relies on that to do nothing when called twice.
        record = nullptr;
    }
}

bool ExtractMeshBuffersFromRenderingData(const SharedMeshRenderingData& main, uint32_t vertexCount,
                                         const SharedMeshRenderingData* additional, uint32_t channelMask,
                                         MeshBuffers& out, bool streamsOnly, int logInstanceID)
{
    if (main.m_VertexFormat == nullptr || vertexCount == 0)
    {
        // This clears out even with streamsOnly, so streams the caller had already placed there
        // are lost too.
        out = MeshBuffers();
        return false;
    }
    if (!streamsOnly)
    {
        out.indexBuffer = main.m_IndexBuffer;
        // Resetting the count is enough to restart: slots past vertexStreamCount may still hold
        // old pointers and must not be read.
        out.vertexStreamCount = 0;
    }
    bool appended = false;
    bool fits = AppendStreams(main, out, appended);
    uint32_t available = main.m_VertexFormat->GetAvailableChannels();
    const MeshVertexFormat* secondFormat = nullptr;
    if (fits && additional != nullptr)
    {
        // The second format counts only if one of its streams got in. When main already fills all
        // four slots, its channels are not reported as available and the declaration leaves it
        // out.
        bool extraAppended = false;
        fits = AppendStreams(*additional, out, extraAppended);
        if (extraAppended && additional->m_VertexFormat != nullptr)
        {
            secondFormat = additional->m_VertexFormat;
            available |= secondFormat->GetAvailableChannels();
        }
    }
    // MeshBuffers holds four streams: what does not fit is not drawn.
    if (!fits)
        LogRepeatingStringWithFlags("Mesh and its additional vertex streams use more than 4 vertex streams; the rest is not drawn",
            kError, logInstanceID);
    if (!streamsOnly)
    {
        // Default streams come after both records, because available must already cover the
        // channels of both.
        AddDefaultStreamsToMeshBuffers(GetUncheckedGfxDevice(), out, vertexCount, channelMask, available);
        out.vertexDecl = main.m_VertexFormat->GetVertexDeclaration(channelMask, secondFormat);
    }
    // Either part alone is enough, so a mesh without an index buffer still succeeds. With
    // streamsOnly the index buffer tested is the caller's own.
    return out.indexBuffer != nullptr || out.vertexStreamCount > 0;
}

DrawBuffersRange GetSubMeshDrawBuffersRange(const SubMesh& sm, bool tessellationActive)
{
    DrawBuffersRange r;
    r.topology = static_cast<GfxPrimitiveType>(sm.topology);
    r.firstIndexByte = sm.firstByte;
    r.indexCount = sm.indexCount;
    r.firstVertex = sm.firstVertex;
    r.vertexCount = sm.vertexCount;
    // The triangle copy has its own start and count, so topology, offset and count switch
    // together; the vertex range is kept.
    if ((tessellationActive && r.topology == kPrimitiveTriangleStrip) || (!tessellationActive && r.topology == kPrimitiveQuads))
    {
        r.topology = kPrimitiveTriangles;
        r.firstIndexByte = sm.trianglesFirstByte;
        r.indexCount = sm.trianglesIndexCount;
    }
    return r;
}

void MeshRenderingData::Init(const Mesh& mesh, const Mesh* additional, int rendererInstanceID)
{
    // The members are overwritten without being released, so a record that still holds references
    // needs Release before another Init.
    m_SharedMeshData = mesh.AcquireSharedMeshData();
    m_RenderingData = mesh.AcquireSharedMeshRenderingData();
    m_AdditionalMeshData = additional != nullptr ? additional->AcquireSharedMeshData() : nullptr;
    m_AdditionalRenderingData = additional != nullptr ? additional->AcquireSharedMeshRenderingData() : nullptr;
    m_RendererInstanceID = rendererInstanceID;
    m_MeshInstanceID = mesh.GetInstanceID();
    m_PreparedBuffers = nullptr;
    m_SkinnedVertices = nullptr;
    m_LastSkinnedVertices = nullptr;
}

void MeshRenderingData::Init(const Mesh& mesh, const Mesh* additional, int rendererInstanceID, SharedGfxBuffer* skinned,
                             SharedGfxBuffer* lastSkinned)
{
    // This must come first: it nulls both skinned pointers, which are stored below.
    Init(mesh, additional, rendererInstanceID);
    if (skinned != nullptr)
        skinned->AddRef();
    if (lastSkinned != nullptr)
        lastSkinned->AddRef();
    m_SkinnedVertices = skinned;
    m_LastSkinnedVertices = lastSkinned;
}

void MeshRenderingData::Release()
{
    // A prepared-buffers record took nothing.
    if (m_RenderingData == nullptr)
        return;
    // Afterwards m_SharedMeshData is null too, which makes later extraction and range calls return
    // false.
    ReleaseReference(m_SharedMeshData, kMemVertexData);
    ReleaseReference(m_RenderingData, kMemVertexData);
    ReleaseReference(m_AdditionalMeshData, kMemVertexData);
    ReleaseReference(m_AdditionalRenderingData, kMemVertexData);
    ReleaseReference(m_SkinnedVertices, kMemGeometry);
    ReleaseReference(m_LastSkinnedVertices, kMemGeometry);
}

bool MeshRenderingData::ExtractMeshBuffers(unsigned int channelMask, MeshBuffers& out, bool streamsOnly, bool withLastPosition) const
{
    if (m_SharedMeshData == nullptr)
    {
        out = MeshBuffers();
        return false;
    }
    if (m_RenderingData == nullptr)
    {
        // Unlike the case above, this failure leaves out as it was, so the result must be checked.
        if (m_PreparedBuffers == nullptr || m_PreparedBuffers->vertexStreamCount == 0)
            return false;
        // The mask and both flags have no effect here: the whole prepared set replaces out.
        out = *m_PreparedBuffers;
        return true;
    }
    if (!ExtractMeshBuffersFromRenderingData(*m_RenderingData, m_SharedMeshData->GetVertexCount(), m_AdditionalRenderingData,
                                             channelMask, out, streamsOnly, m_MeshInstanceID))
        return false;
    // Only skinned nodes carry previous-frame positions; mesh nodes have none.
    if (m_SkinnedVertices != nullptr && m_SkinnedVertices->GetBuffer() != nullptr)
    {
        // Only the buffer changes. The stride stays that of the mesh's stream 0, so skinned
        // vertices must share its layout.
        out.vertexStreams[0].buffer = m_SkinnedVertices->GetBuffer();
        // With two streams in use, last positions go to slot 2 and the count becomes 3. With four
        // in use they are left out and the call still succeeds.
        if (withLastPosition && m_LastSkinnedVertices != nullptr && m_LastSkinnedVertices->GetBuffer() != nullptr &&
            out.vertexStreamCount < kMaxVertexStreams)
        {
            out.vertexStreams[out.vertexStreamCount].buffer = m_LastSkinnedVertices->GetBuffer();
            out.vertexStreams[out.vertexStreamCount].stride = out.vertexStreams[0].stride;
            out.vertexStreamCount++;
        }
    }
    return true;
}

bool MeshRenderingData::ExtractMeshBuffersAndDrawRange(unsigned int channelMask, int subMeshIndex, MeshBuffers& out, DrawBuffersRange& range,
                                                       bool streamsOnly, bool withLastPosition) const
{
    // A failed extraction leaves range untouched; a mesh without sub-meshes fails after out is
    // already filled.
    return ExtractMeshBuffers(channelMask, out, streamsOnly, withLastPosition) && GetDrawRange(subMeshIndex, range);
}

bool MeshBuffersRun::Extract(const MeshRenderingData& record, uint32_t channelMask, MeshBuffers& out)
{
    // The mask must match as well, since default streams and declaration depend on it. The
    // comparison reads the previous record, which must stay alive until the run moves on or is
    // Reset.
    if (rendering == nullptr || channels != channelMask || !record.ExtractsSameBuffersAs(*rendering))
    {
        extracted = record.ExtractMeshBuffers(channelMask, buffers, false, false);
        channels = channelMask;
    }
    // The newest record becomes the reference even on reuse, so the run does not depend on the
    // first record of a long series. A failed extraction is remembered in the same way.
    rendering = &record;
    out = buffers;
    return extracted;
}

bool MeshRenderingData::GetDrawRange(int subMeshIndex, DrawBuffersRange& range) const
{
    if (m_SharedMeshData == nullptr)
        return false;
    const dynamic_array<SubMesh>& subMeshes = m_SharedMeshData->m_SubMeshes;
    if (subMeshes.empty())
        return false;
    // With three sub-meshes, -1 gives 0 and 7 gives 2. An empty list would also give 0, so the
    // test above must come first.
    const uint32_t index = ClampSubMeshIndex(subMeshIndex, subMeshes.size());
    GfxDevice& device = GetUncheckedGfxDevice();
    // The answer depends on the shaders active on the device now, so they must be set before the
    // range is asked for.
    const bool tessellation = device.IsShaderActive(kShaderHull) || device.IsShaderActive(kShaderDomain);
    range = GetSubMeshDrawBuffersRange(subMeshes[index], tessellation);
    range.baseVertex = 0;
    return true;
}
