#pragma once
// The one-frame renderer of one terrain patch with one material. The
// terrain renderer makes one per drawn patch and material in its step 3 and
// hands it to the camera, which culls, sorts and draws it like any other
// renderer and deletes it when it clears its intermediate renderers. As a
// render node it makes sure the patch's buffers are ready and records its
// draw, holding its own references to both buffers until the node is
// cleaned up. Renderers come from the pool "QuadTreeNodeRenderer".
#include <cstddef>
#include <cstdint>
#include "Runtime/Camera/IntermediateRenderer.h"

class MemoryPool;
class MeshVertexFormat;
class SharedGfxBuffer;
class TerrainRenderer;
class Transform;
struct QuadTreeNode;

// What a patch's render node draws.
struct QuadTreeNodeRenderData
{
    MeshVertexFormat* format;
    SharedGfxBuffer* vertexBuffer;
    SharedGfxBuffer* indexBuffer;
    int stride;
    int indexCount;
};

class QuadTreeNodeRenderer : public IntermediateRenderer
{
public:
    QuadTreeNodeRenderer();
    ~QuadTreeNodeRenderer() override;
    // Null when the pool cannot grow (the renderer is then not made).
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block);

    void Setup(TerrainRenderer* renderer, QuadTreeNode* node, int reflectionProbeUsage, Transform* probeAnchor);
    void SetLightmapParams(uint16_t lightmapIndex, const Vector4f& lightmapST, LightmapType type);
    // -1 without a node.
    int AddAsRenderNode(RenderNodeQueue& queue, const DeprecatedSourceData& source) override;
    // Nothing: the patch is no asset that can go within the frame.
    void OnAssetDeleted() override {}

    TerrainRenderer* GetTerrainRenderer() const { return m_TerrainRenderer; }
    QuadTreeNode* GetQuadTreeNode() const { return m_QuadTreeNode; }

    // The smallest bubble the pool grows by; blocks hold one renderer.
    enum { kPoolAlignment = alignof(std::max_align_t) > 16 ? alignof(std::max_align_t) : 16 };
    static const size_t s_PoolSize = 3200;
    static constexpr size_t GetPoolBlockSize() { return (sizeof(QuadTreeNodeRenderer) + kPoolAlignment - 1) & ~size_t(kPoolAlignment - 1); }
    // The bubble: the 3200 bytes, or one block where a block is larger.
    static constexpr size_t GetPoolBubbleSize() { return GetPoolBlockSize() > s_PoolSize ? GetPoolBlockSize() : s_PoolSize; }
    static MemoryPool* s_PoolAllocator;
    static void StaticInitialize(void*);
    static void StaticDestroy(void*);

private:
    TerrainRenderer* m_TerrainRenderer = nullptr;
    QuadTreeNode* m_QuadTreeNode = nullptr;
};

void QuadTreeNodeRenderer_Render(const RenderNodeQueue& queue, uint32_t nodeIndex, const ChannelAssigns& channels, int subsetIndex);
void QuadTreeNodeRenderer_Cleanup(RenderNodeQueue& queue, uint32_t nodeIndex);
