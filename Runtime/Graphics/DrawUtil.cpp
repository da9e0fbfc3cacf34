#include "Runtime/Graphics/DrawUtil.h"
#include <algorithm>
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/GfxDevice/BatchRendering.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/MeshRenderingData.h"
#include "Runtime/Graphics/Mesh/SharedMeshData.h"
#include "Runtime/Profiler/Profiler.h"

namespace
{
    const ProfilerInformation gRenderMeshMarker("Render.Mesh");
}

void DrawUtil::DrawMeshRawFromNodeQueue(const RenderNodeQueue& queue, uint32_t nodeIndex, const ChannelAssigns& channels, int subsetIndex)
{
    const RenderNodeQueue::Node& node = queue.GetNode(nodeIndex);
    const MeshRenderingData* rendering = static_cast<const MeshRenderingData*>(node.rendererData);
    if (rendering == nullptr || rendering->GetSharedMeshData() == nullptr)
        return;
    const SharedMeshData& shared = *rendering->GetSharedMeshData();
    if (shared.m_SubMeshes.empty())
        return;
    MeshBuffers buffers;
    if (!rendering->ExtractMeshBuffers(channels.GetSourceMap(), buffers, false, false))
        return;
    PROFILER_AUTO(gRenderMeshMarker, nullptr);
    GfxDevice& device = GetGfxDevice();
    if (node.sharedData.customProperties != nullptr)
        device.SetShaderPropertiesShared(*node.sharedData.customProperties);
    const size_t last = shared.m_SubMeshes.size() - 1;
    const size_t index = subsetIndex < 0 ? 0 : std::min(size_t(subsetIndex), last);
    const bool tess = device.IsShaderActive(kShaderHull) || device.IsShaderActive(kShaderDomain);
    const DrawBuffersRange range = GetSubMeshDrawBuffersRange(shared.m_SubMeshes[index], tess);
    device.SetNextDrawCallInfo(node.instanceID, node.geometryID, int(index));
    device.BeforeDrawCall();
    device.DrawBuffers(buffers.indexBuffer, buffers.vertexStreams, buffers.vertexStreamCount, &range, 1, buffers.vertexDecl, channels);
}

void DrawUtil::CleanupDrawMeshRawFromNodeQueue(RenderNodeQueue& queue, uint32_t nodeIndex)
{
    // The rendering data lives in the queue's pages; what it references is
    // owned by the mesh (the meshes unit adds reference counting to it).
    queue.GetNode(nodeIndex).rendererData = nullptr;
}
