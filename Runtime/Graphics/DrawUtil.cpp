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
