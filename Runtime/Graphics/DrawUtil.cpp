#include "Runtime/Graphics/DrawUtil.h"
#include <algorithm>
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/GfxDevice/BatchRendering.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/MeshRenderingData.h"
#include "Runtime/Graphics/Mesh/SharedMeshData.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
    const ProfilerInformation gRenderMeshMarker("Render.Mesh");
    const ProfilerInformation gDrawVBOMarker("Mesh.DrawVBO");
    const ProfilerInformation gDrawProceduralMarker("Graphics.DrawProcedural");

    void DrawSubMeshes(const ChannelAssigns& channels, Mesh& mesh, int subMeshIndex)
    {
        if (subMeshIndex >= 0)
        {
            DrawUtil::DrawMeshRaw(channels, mesh, subMeshIndex, 0);
            return;
        }
        for (uint32_t i = 0; i < mesh.GetSubMeshCount(); i++)
            DrawUtil::DrawMeshRaw(channels, mesh, int(i), 0);
    }
}

void DrawUtil::DrawMeshBuffersRaw(const MeshBuffers& buffers, Mesh& mesh, const ChannelAssigns& channels, int subMeshIndex, int drawInfo)
{
    PROFILER_AUTO(gDrawVBOMarker, nullptr);
    const int count = int(mesh.GetSubMeshCount());
    const int index = count == 0 ? 0 : std::max(0, std::min(subMeshIndex, count - 1));
    GfxDevice& device = GetGfxDevice();
    device.SetNextDrawCallInfo(drawInfo, mesh.GetInstanceID(), index);
    const bool tessellation = device.IsShaderActive(kShaderHull) || device.IsShaderActive(kShaderDomain);
    const DrawBuffersRange range = mesh.GetSubMeshDrawBuffersRange(uint32_t(index), tessellation);
    if (range.vertexCount == 0)
        return;
    device.DrawBuffers(buffers.indexBuffer, buffers.vertexStreams, buffers.vertexStreamCount, &range, 1, buffers.vertexDecl, channels);
}

void DrawUtil::DrawMeshRaw(const ChannelAssigns& channels, Mesh& mesh, int subMeshIndex, int drawInfo, Mesh* additionalStreamsMesh)
{
    MeshBuffers buffers;
    if (!mesh.GetMeshBuffers(buffers, channels.GetSourceMap(), additionalStreamsMesh) || buffers.indexBuffer == nullptr)
        return;
    DrawMeshBuffersRaw(buffers, mesh, channels, subMeshIndex, drawInfo);
}

void DrawUtil::DrawMesh(const ChannelAssigns& channels, Mesh& mesh, const Vector3f& position, const Quaternionf& rotation, int subMeshIndex)
{
    GfxDevice& device = GetGfxDevice();
    const Matrix4x4f saved = device.GetWorldMatrix();
    Matrix4x4f matrix;
    matrix.SetTR(position, rotation);
    device.SetWorldMatrixAndType(matrix, kNoScaleTransform);
    DrawSubMeshes(channels, mesh, subMeshIndex);
    device.SetWorldMatrix(saved);
}

void DrawUtil::DrawMesh(const ChannelAssigns& channels, Mesh& mesh, const Matrix4x4f& matrix, int subMeshIndex)
{
    GfxDevice& device = GetGfxDevice();
    const Matrix4x4f saved = device.GetWorldMatrix();
    device.SetWorldMatrixAndType(matrix, kUniformScaleTransform);
    DrawSubMeshes(channels, mesh, subMeshIndex);
    device.SetWorldMatrix(saved);
}

void DrawUtil::DrawProcedural(GfxPrimitiveType topology, int vertexCount, int instanceCount)
{
    PROFILER_AUTO(gDrawProceduralMarker, nullptr);
    if (instanceCount > 1 && !GetGraphicsCaps().supportsInstancing)
    {
        ErrorString("Can't do instanced Graphics.DrawProcedural");
        return;
    }
    GfxDevice& device = GetGfxDevice();
    device.DrawNullGeometry(topology, vertexCount, instanceCount);
    if (device.GetFrameStats().IsCollecting())
    {
        const int size = vertexCount * instanceCount;
        device.GetFrameStats().AddDrawCall(size, size, true);
    }
}

void DrawUtil::DrawProceduralIndirect(GfxPrimitiveType topology, ComputeBufferID buffer, uint32_t argsOffset)
{
    PROFILER_AUTO(gDrawProceduralMarker, nullptr);
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (!caps.supportsInstancing || !caps.supportsComputeShaders)
    {
        ErrorString("Can't do indirect Graphics.DrawProcedural");
        return;
    }
    if (!buffer.IsValid())
    {
        ErrorString("Graphics.DrawProcedural with invalid buffer");
        return;
    }
    GfxDevice& device = GetGfxDevice();
    device.DrawNullGeometryIndirect(topology, buffer, argsOffset);
    if (device.GetFrameStats().IsCollecting())
        device.GetFrameStats().AddDrawCall(1, 1, true);
}

void DrawUtil::DrawMeshRawFromNodeQueue(const RenderNodeQueue& queue, uint32_t nodeIndex, const ChannelAssigns& channels, int subsetIndex)
{
    const RenderNodeQueue::Node& node = queue.GetNode(nodeIndex);
    const MeshRenderingData* rendering = static_cast<const MeshRenderingData*>(node.rendererData);
    if (rendering == nullptr)
        return;
    MeshBuffers buffers;
    DrawBuffersRange range;
    if (!rendering->ExtractMeshBuffersAndDrawRange(channels.GetSourceMap(), subsetIndex, buffers, range, false, false))
        return;
    PROFILER_AUTO(gRenderMeshMarker, nullptr);
    GfxDevice& device = GetGfxDevice();
    if (node.sharedData.customProperties != nullptr)
        device.SetShaderPropertiesShared(*node.sharedData.customProperties);
    const size_t last = rendering->GetSharedMeshData()->m_SubMeshes.size() - 1;
    const int index = subsetIndex < 0 ? 0 : int(std::min(size_t(subsetIndex), last));
    // Prepared-buffers records (tools, tests) name nothing; the node does.
    const bool counted = rendering->GetSharedRenderingData() != nullptr;
    device.SetNextDrawCallInfo(counted ? rendering->GetRendererInstanceID() : node.instanceID,
                               counted ? rendering->GetMeshInstanceID() : node.geometryID, index);
    device.BeforeDrawCall();
    device.DrawBuffers(buffers.indexBuffer, buffers.vertexStreams, buffers.vertexStreamCount, &range, 1, buffers.vertexDecl, channels);
}

void DrawUtil::CleanupDrawMeshRawFromNodeQueue(RenderNodeQueue& queue, uint32_t nodeIndex)
{
    // The record lives in the queue's pages; only its references go.
    RenderNodeQueue::Node& node = queue.GetNode(nodeIndex);
    if (node.rendererData != nullptr)
        static_cast<MeshRenderingData*>(node.rendererData)->Release();
    node.rendererData = nullptr;
}
