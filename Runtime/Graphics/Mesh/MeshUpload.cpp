// Mesh upload and draw buffers: the CPU geometry becomes device buffers at
// the first draw after a change (or at UploadMeshData), adapted to what the
// device reads; the CPU copy stays, so lost buffers are made again from it.
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshTriangles.h"
#include <algorithm>
#include <cstring>
#include "Runtime/GfxDevice/GfxBuffer.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Graphics/Mesh/MeshRenderingData.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Graphics/Mesh/SharedMeshRenderingData.h"
#include "Runtime/Graphics/Mesh/VertexBufferData.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const ProfilerInformation kProfileCreateVBO("Mesh.CreateVBO");

    // Bytes per vertex of the skin source buffers by bones per vertex: a bone
    // index, BoneInfluence2, BoneInfluence; anything else counts one byte.
    uint32_t GpuSkinSourceBytesPerVertex(int bonesPerVertex)
    {
        switch (bonesPerVertex)
        {
            case 1: return 4;
            case 2: return 16;
            case 4: return 32;
            default: return 1;
        }
    }

    int GpuSkinSourceSlot(int bonesPerVertex) { return bonesPerVertex == 4 ? 2 : bonesPerVertex == 2 ? 1 : 0; }

    // Vertex colours are RGBA in memory on this platform whatever order the
    // device wants, so the conversions both ways leave the bytes as they are;
    // only the bookkeeping bit follows the device.
    bool DeviceWantsSwizzledColors() { return GetGraphicsCaps().needsSwizzledVertexColors; }

    // The capabilities live as long as the process: every draw reads them
    // through this reference instead of a call.
    const GraphicsCaps& s_MeshUploadCaps = GetGraphicsCaps();
}

void ConvertSubMeshesToTriangles(dynamic_array<SubMesh>& subMeshes, dynamic_array<uint16_t>& indices)
{
    const size_t sourceCount = indices.size();
    for (SubMesh& sm : subMeshes)
    {
        const uint64_t first = sm.firstByte / 2;
        if (sm.topology != kPrimitiveQuads && sm.topology != kPrimitiveTriangleStrip)
            continue;
        // Loading refuses ranges past the indices; a range that still is gets no copy.
        if (first + sm.indexCount > sourceCount)
            continue;
        if ((sm.topology == kPrimitiveQuads && sm.indexCount < 4) || (sm.topology == kPrimitiveTriangleStrip && sm.indexCount <= 2))
            continue;
        const uint32_t start = static_cast<uint32_t>(indices.size());
        AppendPrimitiveTriangles([&](size_t i) { return indices[static_cast<size_t>(first) + i]; }, sm.indexCount, sm.topology,
                                 [&](uint16_t index) { indices.push_back(index); });
        sm.trianglesFirstByte = start * 2;
        sm.trianglesIndexCount = static_cast<uint32_t>(indices.size()) - start;
    }
}

void Mesh::UploadMeshData(bool markNoLongerReadable)
{
    if (markNoLongerReadable)
        m_IsReadable = false;
    ClearSkinCache();
    UpdateVertexFormat();
    CreateMeshIfNeeded();
}

void Mesh::CreateMeshIfNeeded()
{
    CheckIfBuffersLost();
    if (m_StateFlags & (kVerticesDirty | kIndicesDirty))
        CreateMesh();
}

void Mesh::CheckIfBuffersLost()
{
    // No buffer anywhere became lost since these were all found alive.
    if (m_SharedMeshRenderingData->m_CheckedLostGeneration != GfxBuffer::GetLostGeneration())
        FindLostBuffers();
}

void Mesh::FindLostBuffers()
{
    SharedMeshRenderingData& record = *m_SharedMeshRenderingData;
    const uint32_t generation = GfxBuffer::GetLostGeneration();
    bool lost = false;
    for (int s = 0; s < kMaxVertexStreams && record.m_VertexStreams[s].buffer != nullptr; s++)
    {
        if (record.m_VertexStreams[s].buffer->IsLost())
        {
            m_StateFlags |= kVerticesDirty;
            lost = true;
            break;
        }
    }
    if (record.m_IndexBuffer != nullptr && record.m_IndexBuffer->IsLost())
    {
        m_StateFlags |= kIndicesDirty;
        lost = true;
    }
    // A record with a lost buffer is looked at again: another mesh sharing
    // it must find the loss too, and this one's remade buffers are new.
    if (!lost)
        record.m_CheckedLostGeneration = generation;
}

void Mesh::CreateMesh()
{
    PROFILER_AUTO(kProfileCreateVBO, this);
    // The device keeps the CPU record alive until it has read the uploads.
    SharedMeshData* shared = AcquireSharedMeshData();
    GfxDevice& device = GetUncheckedGfxDevice();
    UnshareMeshRenderingData();
    SharedMeshRenderingData& record = *m_SharedMeshRenderingData;
    const GfxBufferMode mode = (m_StateFlags & kMarkedDynamic) ? kGfxBufferModeDynamic : kGfxBufferModeImmutable;
    const GfxBufferLabel label = (m_StateFlags & kBufferLabelSet) ? kGfxBufferLabelInternal : kGfxBufferLabelDefault;

    if (m_StateFlags & kVerticesDirty)
    {
        VertexBufferData data;
        GetVertexBufferData(data);
        InvalidateGpuSkinSourceBuffers();
        for (int s = 0; s < kMaxVertexStreams; s++)
        {
            const StreamInfo& stream = data.streams[s];
            if (stream.channelMask == 0 || data.vertexCount == 0)
            {
                record.UnloadVertexStream(s);
                continue;
            }
            GfxBuffer*& buffer = record.m_VertexStreams[s].buffer;
            if (buffer != nullptr && buffer->IsLost())
            {
                device.DeleteBuffer(buffer);
                buffer = nullptr;
            }
            if (buffer == nullptr)
                buffer = device.CreateVertexBuffer();
            if (buffer == nullptr)
                continue;
            device.UpdateBuffer(buffer, mode, label, static_cast<uint32_t>(stream.stride) * data.vertexCount, data.buffer + stream.offset, 1);
            device.SetBufferName(buffer, GetName());
            record.m_VertexStreams[s].stride = stream.stride;
        }
        record.m_VertexFormat = GetMeshVertexFormatManager().GetMeshVertexFormat(VertexChannelsInfo(data.channels));
    }

    if (m_StateFlags & kIndicesDirty)
    {
        const uint32_t indexCount = GetTotalIndexCount();
        if (indexCount < 1)
            record.UnloadIndexBuffer();
        else
        {
            if (record.m_IndexBuffer == nullptr)
                record.CreateIndexBuffer();
            if (record.m_IndexBuffer != nullptr)
            {
                bool needsTriangles = false;
                for (const SubMesh& sm : m_SharedMeshData->m_SubMeshes)
                    needsTriangles |= sm.topology == kPrimitiveQuads || sm.topology == kPrimitiveTriangleStrip;
                const dynamic_array<uint8_t>& own = m_SharedMeshData->m_IndexBuffer;
                if (needsTriangles)
                {
                    dynamic_array<uint16_t> indices(kMemTempAlloc);
                    indices.resize_uninitialized(indexCount);
                    memcpy(indices.data(), own.data(), size_t(indexCount) * 2);
                    // The triangle ranges are written into the current record: only the main thread reads them.
                    ConvertSubMeshesToTriangles(m_SharedMeshData->m_SubMeshes, indices);
                    device.UpdateBuffer(record.m_IndexBuffer, mode, label, static_cast<uint32_t>(indices.size() * 2), indices.data(), 0);
                }
                else
                    device.UpdateBuffer(record.m_IndexBuffer, mode, label, indexCount * 2, own.data(), 1);
                device.SetBufferName(record.m_IndexBuffer, GetName());
            }
        }
    }

    device.ReleaseSharedMeshData(shared);
    m_StateFlags &= ~(kVerticesDirty | kIndicesDirty);
    InvalidateGpuSkinSourceBuffers();
    record.MarkChanged();
}

inline bool Mesh::MeshBuffersMemoHolds(const SharedMeshRenderingData* additional, uint32_t shaderChannels, uint32_t lostGeneration) const
{
    // The answer depends on both records (each carries a version never
    // reused), the channels, the vertex count (default streams), the device
    // and its default-stream channels, lost buffers (a lost default stream
    // is refilled) and the declarations. The device is known by its
    // generation, not its address: one made anew may sit where the old one
    // was, and the old one's default streams and declarations went with it.
    const MeshBuffersMemo& memo = m_MeshBuffersMemo;
    const SharedMeshRenderingData* main = m_SharedMeshRenderingData;
    return memo.main == main && memo.mainVersion == main->GetVersion() && memo.additional == additional &&
        (additional == nullptr || memo.additionalVersion == additional->GetVersion()) && memo.channels == shaderChannels &&
        memo.lostGeneration == lostGeneration && memo.vertexCount == GetVertexCount() &&
        memo.defaultStreamChannels == s_MeshUploadCaps.defaultStreamChannelMask &&
        memo.declarationEpoch == MeshVertexFormat::GetDeclarationEpoch() && memo.deviceGeneration == GetGfxDeviceGeneration();
}

inline bool Mesh::CopyMeshBuffersMemo(MeshBuffers& out) const
{
    // Not as a whole record (that copy becomes a slow string move): the
    // streams as one block, all four, as a fresh answer writes them when
    // it is empty.
    const MeshBuffers& kept = m_MeshBuffersMemo.buffers;
    out.indexBuffer = kept.indexBuffer;
    memcpy(out.vertexStreams, kept.vertexStreams, sizeof(out.vertexStreams));
    out.vertexStreamCount = kept.vertexStreamCount;
    out.vertexDecl = kept.vertexDecl;
    return m_MeshBuffersMemo.result;
}

bool Mesh::GetMeshBuffers(MeshBuffers& out, uint32_t shaderChannels, const Mesh* additionalMesh, bool appendOnly)
{
    if (additionalMesh != nullptr || appendOnly)
        return ComputeMeshBuffers(out, shaderChannels, additionalMesh, appendOnly);
    // The common draw: nothing to upload, no buffer lost since the record
    // was last checked (CreateMeshIfNeeded would do nothing), and the kept
    // answer holds.
    const uint32_t lostGeneration = GfxBuffer::GetLostGeneration();
    if ((m_StateFlags & (kVerticesDirty | kIndicesDirty)) == 0 && m_SharedMeshRenderingData->m_CheckedLostGeneration == lostGeneration &&
        MeshBuffersMemoHolds(nullptr, shaderChannels, lostGeneration))
        return CopyMeshBuffersMemo(out);
    return ComputeMeshBuffers(out, shaderChannels, nullptr, false);
}

bool Mesh::ComputeMeshBuffers(MeshBuffers& out, uint32_t shaderChannels, const Mesh* additionalMesh, bool appendOnly)
{
    // (CreateMeshIfNeeded looks for lost buffers first.)
    CreateMeshIfNeeded();
    const SharedMeshRenderingData* main = m_SharedMeshRenderingData;
    const SharedMeshRenderingData* additional = additionalMesh != nullptr ? additionalMesh->m_SharedMeshRenderingData : nullptr;
    if (appendOnly)
        return ExtractMeshBuffersFromRenderingData(*main, GetVertexCount(), additional, shaderChannels, out, true, GetInstanceID());
    const uint32_t lostGeneration = GfxBuffer::GetLostGeneration();
    if (MeshBuffersMemoHolds(additional, shaderChannels, lostGeneration))
        return CopyMeshBuffersMemo(out);
    MeshBuffersMemo& memo = m_MeshBuffersMemo;
    const uint32_t declarationEpoch = MeshVertexFormat::GetDeclarationEpoch();
    const uint32_t deviceGeneration = GetGfxDeviceGeneration();
    const uint32_t vertexCount = GetVertexCount();
    memo.result = ExtractMeshBuffersFromRenderingData(*main, vertexCount, additional, shaderChannels, out, false, GetInstanceID());
    memo.buffers = out;
    memo.main = main;
    memo.mainVersion = main->GetVersion();
    memo.additional = additional;
    memo.additionalVersion = additional != nullptr ? additional->GetVersion() : 0;
    memo.channels = shaderChannels;
    memo.vertexCount = vertexCount;
    memo.deviceGeneration = GetGfxDeviceGeneration() == deviceGeneration ? deviceGeneration : 0;
    // Read again: refilling a lost default stream may itself count a loss
    // (and a generation is never 0, so no later call matches one).
    memo.lostGeneration = GfxBuffer::GetLostGeneration() == lostGeneration ? lostGeneration : 0;
    memo.defaultStreamChannels = s_MeshUploadCaps.defaultStreamChannelMask;
    memo.declarationEpoch = MeshVertexFormat::GetDeclarationEpoch() == declarationEpoch ? declarationEpoch : ~0u;
    return memo.result;
}

DrawBuffersRange Mesh::GetSubMeshDrawBuffersRange(uint32_t subMesh, bool tessellationActive) const
{
    if (subMesh >= GetSubMeshCount())
        return DrawBuffersRange();
    return ::GetSubMeshDrawBuffersRange(GetSubMesh(subMesh), tessellationActive);
}

void Mesh::UpdateVertexFormat()
{
    const VertexData& current = GetVertexData();
    const GraphicsCaps& caps = GetGraphicsCaps();
    VertexChannelsLayout layout = current.GetChannelsLayout();
    uint32_t convert = 0;
    for (ShaderChannelIterator it; it.IsValid(); ++it)
    {
        if (!current.HasChannel(it.channel))
            continue;
        VertexChannelsLayout::Channel& channel = layout.channels[it.channel];
        if ((channel.format == kChannelFormatFloat16 && !caps.hasHalfVertexFormat) ||
            (channel.format == kChannelFormatByte && !caps.hasSNormVertexFormat))
        {
            channel.format = kChannelFormatFloat;
            convert |= it.GetMask();
        }
        if (it.channel == kShaderChannelNormal && channel.format == kChannelFormatFloat && channel.dimension != 3)
        {
            channel.dimension = 3;
            convert |= it.GetMask();
        }
    }
    const VertexStreamsLayout streams = CalculateStreamsLayout();
    const VertexStreamsLayout currentStreams = current.GetStreamsLayout();
    const bool streamsChange = memcmp(&streams, &currentStreams, sizeof(streams)) != 0;
    if (current.GetVertexCount() > 0 && (convert != 0 || streamsChange))
    {
        VertexData& data = GetWritableVertexData();
        data.Resize(data.GetVertexCount(), convert, 0, streams, layout);
    }
    SwizzleVertexColorsIfNeeded(true);
}

void Mesh::SwizzleVertexColorsIfNeeded(bool convert)
{
    (void)convert; // the conversion leaves the bytes unchanged here (see DeviceWantsSwizzledColors)
    const ChannelInfo& color = GetVertexData().GetChannel(kShaderChannelColor);
    if (!color.IsValid() || color.format != kChannelFormatColor)
    {
        m_StateFlags &= ~kColorsSwizzled;
        return;
    }
    const bool want = DeviceWantsSwizzledColors();
    if (((m_StateFlags & kColorsSwizzled) != 0) != want)
        m_StateFlags = want ? (m_StateFlags | kColorsSwizzled) : (m_StateFlags & ~kColorsSwizzled);
}

void Mesh::UnswizzleVertexColors(bool convert)
{
    (void)convert; // the conversion leaves the bytes unchanged here
    m_StateFlags &= ~kColorsSwizzled;
}

void Mesh::UnloadFromGfxDevice()
{
    UnshareMeshRenderingData();
    m_SharedMeshRenderingData->Unload();
    InvalidateGpuSkinSourceBuffers();
    m_StateFlags |= kVerticesDirty | kIndicesDirty;
}

void Mesh::ReloadToGfxDevice()
{
    m_StateFlags |= kVerticesDirty | kIndicesDirty;
    if (m_IsReadable || GetVertexCount() > 0)
        AwakeFromLoad(kDefaultAwakeFromLoad);
    else
        GetPersistentManager().ReloadFromDisk(this);
    SwizzleVertexColorsIfNeeded(true);
}

bool Mesh::IsSuitableSizeForDynamicBatching() const
{
    for (const SubMesh& sm : m_SharedMeshData->m_SubMeshes)
        if (sm.vertexCount > kMeshMaxDynamicBatchVertices)
            return false;
    return true;
}

GfxBuffer* Mesh::QueryGpuSkinSourceBuffer(int bonesPerVertex)
{
    const void* influences = GetSkinInfluence(bonesPerVertex);
    if (influences == nullptr)
        return nullptr;
    MeshBuffers buffers;
    if (!GetMeshBuffers(buffers, GetVertexData().GetChannelMask()) || buffers.indexBuffer == nullptr)
        return nullptr;
    GfxBuffer*& slot = m_GpuSkinSourceBuffers[GpuSkinSourceSlot(bonesPerVertex)];
    if (slot == nullptr)
    {
        GfxDevice& device = GetGfxDevice();
        slot = device.CreateVertexBuffer();
        if (slot != nullptr)
            device.UpdateBuffer(slot, kGfxBufferModeImmutable, kGfxBufferLabelDefault,
                GpuSkinSourceBytesPerVertex(bonesPerVertex) * GetVertexCount(), influences, 0);
    }
    return slot;
}

void Mesh::InvalidateGpuSkinSourceBuffers()
{
    for (GfxBuffer*& buffer : m_GpuSkinSourceBuffers)
    {
        if (buffer != nullptr && IsGfxDevice())
            GetGfxDevice().DeleteBuffer(buffer);
        buffer = nullptr;
    }
}

void Mesh::GetVertexBufferData(VertexBufferData& out) const
{
    ::GetVertexBufferData(m_SharedMeshData, out, 0);
}

SharedMeshRenderingData* Mesh::AcquireSharedMeshRenderingData() const
{
    m_SharedMeshRenderingData->AddRef();
    return m_SharedMeshRenderingData;
}

void Mesh::UnshareMeshRenderingData()
{
    if (m_SharedMeshRenderingData->GetRefCount() <= 1)
        return;
    SharedMeshRenderingData* copy = KORVI_NEW(SharedMeshRenderingData, kMemVertexData)(*m_SharedMeshRenderingData);
    m_SharedMeshRenderingData->Release(kMemVertexData);
    m_SharedMeshRenderingData = copy;
}
