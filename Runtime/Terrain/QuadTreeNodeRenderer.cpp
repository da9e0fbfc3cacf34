/*
 * Puts a terrain quadtree node into the render queue and draws it from there. Setup and
 * SetLightmapParams store the state that AddAsRenderNode later flattens into a queue node,
 * together with a small data block that holds its own references to the vertex and index buffers.
 * QuadTreeNodeRenderer_Render draws from that queue node alone, without going back to the renderer
 * object, and QuadTreeNodeRenderer_Cleanup gives the references back. The renderer objects
 * themselves come from a static memory pool.
 */
#include "Runtime/Terrain/QuadTreeNodeRenderer.h"
#include <new>
#include "Runtime/Camera/RenderNodeQueue.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/MeshRenderingData.h"
#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Graphics/Mesh/SharedGfxBuffer.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Profiler/Profiler.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"
#include "Runtime/Terrain/TerrainRenderer.h"
#include "Runtime/Utilities/MemoryPool.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

MemoryPool* QuadTreeNodeRenderer::s_PoolAllocator = nullptr;

namespace
{
    const ProfilerInformation kQuadTreeNodeRenderMarker("QuadTreeNode.Render", kGroupRendering);
    RegisterRuntimeInitializeAndCleanup s_QuadTreeNodeRendererPool(QuadTreeNodeRenderer::StaticInitialize, QuadTreeNodeRenderer::StaticDestroy, 0);
}

// Called both by the runtime registration and by operator new, so it has to be harmless when the
// pool already exists.
void QuadTreeNodeRenderer::StaticInitialize(void*)
{
    if (s_PoolAllocator == nullptr)
    {
        // The pool object lives under its own area name, its blocks under the terrain's label.
        s_PoolAllocator = new (kMemPoolAlloc, 16, "QuadTreeRenderers", "QuadTreeNodeRenderer", __FILE__, __LINE__)
            MemoryPool(true, "QuadTreeNodeRenderer", GetPoolBlockSize(), GetPoolBubbleSize(), kMemTerrain, kPoolAlignment);
        pop_allocation_root();
    }
}

void QuadTreeNodeRenderer::StaticDestroy(void*)
{
    if (s_PoolAllocator == nullptr)
        return;
    KORVI_DELETE(s_PoolAllocator, kMemPoolAlloc);
}

// Creates the pool on demand, so an allocation doesn't depend on the registered initialization
// having run. Being noexcept, a null result makes the new expression yield null without running
// the constructor.
void* QuadTreeNodeRenderer::operator new(size_t size) noexcept
{
    StaticInitialize(nullptr);
    return s_PoolAllocator->Allocate(size);
}

void QuadTreeNodeRenderer::operator delete(void* block)
{
    if (block != nullptr && s_PoolAllocator != nullptr)
        s_PoolAllocator->Deallocate(block);
}

QuadTreeNodeRenderer::QuadTreeNodeRenderer() = default;
QuadTreeNodeRenderer::~QuadTreeNodeRenderer() = default;

// Keeps plain pointers and takes no reference, so both objects must outlive their use here. Either
// may be null, in which case AddAsRenderNode adds nothing. The mask keeps the low two bits of the
// probe usage.
void QuadTreeNodeRenderer::Setup(TerrainRenderer* renderer, QuadTreeNode* node, int reflectionProbeUsage, Transform* probeAnchor)
{
    m_TerrainRenderer = renderer;
    m_QuadTreeNode = node;
    m_RendererData.flags.SetReflectionProbeUsage(reflectionProbeUsage & 3);
    SetProbeAnchor(PPtr<Transform>(probeAnchor));
}

void QuadTreeNodeRenderer::SetLightmapParams(uint16_t lightmapIndex, const Vector4f& lightmapST, LightmapType type)
{
    // The 16-bit value 0xFFFF becomes -1, since widened as it is it would read as index 65535.
    // Other values pass unchanged.
    SetLightmapIndexIntNoDirty(lightmapIndex == 0xFFFF ? -1 : int(lightmapIndex), type);
    SetLightmapSTNoDirty(lightmapST, type);
}

// Returns the index of the new queue node, or -1 when none was added. The buffers are checked only
// after PrepareBuffers has had its chance to fill them.
int QuadTreeNodeRenderer::AddAsRenderNode(RenderNodeQueue& queue, const DeprecatedSourceData& source)
{
    if (m_TerrainRenderer == nullptr || m_QuadTreeNode == nullptr || m_TerrainRenderer->IsRetired())
        return -1;
    m_QuadTreeNode->PrepareBuffers(*m_TerrainRenderer);
    if (m_QuadTreeNode->m_VertexBuffer == nullptr || m_QuadTreeNode->m_IndexBuffer == nullptr)
        return -1;
    const int index = FlattenToRenderQueue(queue, source);
    if (index == -1)
        return -1;
    RenderNodeQueue::Node& node = queue.GetNode(uint32_t(index));
    // Set before the data block is allocated, so a node without data still has its callbacks; both
    // return early when rendererData is null.
    node.renderCallback = &QuadTreeNodeRenderer_Render;
    node.cleanupCallback = &QuadTreeNodeRenderer_Cleanup;
    node.batchRenderCallback = nullptr;
    node.rendererSpecificFlags = 0;
    QuadTreeNodeRenderData* data = source.pageAllocator->Allocate<QuadTreeNodeRenderData>();
    // Out of pages: the node stays, drawing nothing.
    if (data == nullptr)
    {
        node.rendererData = nullptr;
        return index;
    }
    SharedGfxBuffer* vertices = m_QuadTreeNode->m_VertexBuffer;
    SharedGfxBuffer* indices = m_QuadTreeNode->m_IndexBuffer;
    // The queue node needs its own references because the quadtree node may let go of its buffers
    // before the draw. They are taken only once the data block exists, so the early return above
    // leaves nothing to release.
    vertices->AddRef();
    indices->AddRef();
    int indexCount = 0;
    // Indices are 16 bits wide, so a buffer of 1536 bytes holds 768. Without a GfxBuffer the count
    // stays 0.
    if (GfxBuffer* buffer = indices->GetBuffer())
        indexCount = int(buffer->GetBufferSize() / sizeof(uint16_t));
    *data = QuadTreeNodeRenderData{ m_TerrainRenderer->GetPatchMeshVertexFormat(), vertices, indices, m_TerrainRenderer->GetPatchVertexStride(),
                                    indexCount };
    node.rendererData = data;
    return index;
}

void QuadTreeNodeRenderer_Render(const RenderNodeQueue& queue, uint32_t nodeIndex, const ChannelAssigns& channels, int)
{
    const RenderNodeQueue::Node& node = queue.GetNode(nodeIndex);
    const QuadTreeNodeRenderData* data = static_cast<const QuadTreeNodeRenderData*>(node.rendererData);
    if (data == nullptr || data->format == nullptr)
        return;
    PROFILER_AUTO(kQuadTreeNodeRenderMarker, nullptr);
    GfxDevice& device = GetGfxDevice();
    if (node.sharedData.customProperties != nullptr)
        device.SetShaderPropertiesShared(*node.sharedData.customProperties);
    MeshBuffers buffers;
    buffers.indexBuffer = data->indexBuffer->GetBuffer();
    buffers.vertexStreams[0].buffer = data->vertexBuffer->GetBuffer();
    buffers.vertexStreams[0].stride = uint32_t(data->stride);
    buffers.vertexStreamCount = 1;
    // The declaration depends on the channels the current pass reads, so it is fetched for each
    // draw and not stored with the node.
    buffers.vertexDecl = data->format->GetVertexDeclaration(channels.GetSourceMap(), nullptr);
    DrawBuffersRange range;
    range.topology = kPrimitiveTriangles;
    range.indexCount = uint32_t(data->indexCount);
    range.vertexCount = TerrainRenderer::kPatchVertexCount;
    // Has to come before the draw, which reads the streams and their count back from buffers.
    AddDefaultStreamsToMeshBuffers(device, buffers, range, channels.GetSourceMap(), data->format->GetAvailableChannels());
    device.DrawBuffers(buffers.indexBuffer, buffers.vertexStreams, buffers.vertexStreamCount, &range, 1, buffers.vertexDecl, channels);
}

// Releases the two references taken in AddAsRenderNode. Clearing rendererData makes a second call
// do nothing; the block itself belongs to the page allocator and isn't freed here.
void QuadTreeNodeRenderer_Cleanup(RenderNodeQueue& queue, uint32_t nodeIndex)
{
    RenderNodeQueue::Node& node = queue.GetNode(nodeIndex);
    QuadTreeNodeRenderData* data = static_cast<QuadTreeNodeRenderData*>(node.rendererData);
    if (data == nullptr)
        return;
    ReleaseSharedGfxBuffer(data->vertexBuffer);
    ReleaseSharedGfxBuffer(data->indexBuffer);
    node.rendererData = nullptr;
}
