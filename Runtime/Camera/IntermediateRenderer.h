#pragma once
// Intermediate renderers: renderers that live for one frame or for one
// camera's render, without a game object. Immediate draw requests make
// them and hand them to a list with AddIntermediateRenderer: a camera's own
// list (only that camera sees them, cleared after its render) or the
// renderer scene's (every camera of the frame sees them, cleared once per
// frame after present). Cameras cull both lists like the scene's renderers
// and each visible renderer writes its node on the main thread.
//
// Ownership: a list owns its renderers and destroys them with delete when
// it is cleared, so a kind that comes from a pool frees into that pool from
// its own operator delete. Main thread only; the lists have no lock.
#include <cstddef>
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Camera/BaseRenderer.h"
#include "Runtime/Camera/IntermediateUsers.h"
#include "Runtime/Camera/SceneNode.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Utilities/dynamic_array.h"

class MemoryPool;
class SharedGfxBuffer;
class ShaderPropertySheet;
class VertexDeclaration;
class ChannelAssigns;

class Camera;
class Mesh;

class IntermediateRenderer : public BaseRenderer
{
public:
    IntermediateRenderer();
    ~IntermediateRenderer() override;

    // The placement is fixed: world matrix and boxes are set here once, the
    // renderer is marked visible and its placement clean. A layer outside
    // 0..31 becomes 0.
    void Initialize(const Matrix4x4f& matrix, const AABB& localBounds, PPtr<Material> material, int layer,
        ShadowCastingMode shadowCasting, bool receiveShadows);

    int GetLayer() const override { return m_Layer; }
    int GetMaterialCount() const override { return 1; }
    // The one material, whatever the index.
    PPtr<Material> GetMaterial(int) const override { return m_Material; }
    void UpdateTransformInfo() override {}
    uint32_t GetLayerMask() const { return LayerBit(m_Layer); }

    virtual Mesh* GetMesh() const { return nullptr; }
    // The drawn asset is gone: draw nothing from now on (the renderer stays
    // in its list until the list is cleared).
    virtual void OnAssetDeleted() = 0;
    virtual void OnAssetBoundsChanged() {}
    virtual void UpdateAABB() {}

    // The renderer's own property sheet is shared with the render nodes made
    // from it, which may still be drawn: every write goes to an unshared copy.
    // Replaces a shared own sheet by a copy of it.
    void UnshareProperties();
    // The own sheet, unshared, made empty when there is none.
    ShaderPropertySheet& GetWritableSharedProperties();
    // Source's content (its hash computed by the caller) into the own sheet,
    // skipped when the own sheet's hash already equals it; then assigned.
    void CopyCustomPropertiesFrom(const ShaderPropertySheet& source);
    // The sheet the nodes carry (one reference held).
    void AssignExternalCustomProperties(ShaderPropertySheet* sheet) { SetCustomProperties(sheet); }
    const ShaderPropertySheet* GetOwnProperties() const { return m_SharedProperties; }

protected:
    // Flattens this renderer into a node drawing mesh as a mesh renderer's
    // node does (a material gone draws with the default one); the node
    // index, or -1.
    int AddMeshRenderNode(Mesh& mesh, RenderNodeQueue& queue, const DeprecatedSourceData& source, uint32_t nodeFlags);

private:
    PPtr<Material> m_Material;
    int m_Layer = 0;
    // One reference held; null until a property is written.
    ShaderPropertySheet* m_SharedProperties = nullptr;
};

// One sub-mesh of a mesh with one material. Made from a fixed-size pool
// (AddMeshIntermediateRenderer); deleting one gives the block back.
class MeshIntermediateRenderer : public IntermediateRenderer
{
public:
    MeshIntermediateRenderer();
    ~MeshIntermediateRenderer() override;
    // Null when the pool cannot grow (the renderer is then not made).
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block);

    // A sub-mesh index outside the mesh's becomes 0 (kept with a null mesh);
    // the renderer joins the mesh's users.
    void Initialize(const Matrix4x4f& matrix, Mesh* mesh, const AABB& localBounds, PPtr<Material> material, int layer,
        ShadowCastingMode shadowCasting, bool receiveShadows, int subMeshIndex);

    int AddAsRenderNode(RenderNodeQueue& queue, const DeprecatedSourceData& source) override;
    int GetSubsetIndex(int) const override { return m_SubMeshIndex; }
    Mesh* GetMesh() const override { return m_Mesh; }
    void OnAssetDeleted() override { m_Mesh = nullptr; }

    // The pool "MeshIntermediateRenderer" (root "MeshRenderers"), made at
    // start-up and destroyed at cleanup.
    enum { kPoolBlockSize = 65536, kPoolAlignment = 16 };
    static MemoryPool* s_PoolAllocator;
    static constexpr size_t GetPoolBlockSize() { return (sizeof(MeshIntermediateRenderer) + kPoolAlignment - 1) & ~size_t(kPoolAlignment - 1); }
    static void StaticInitialize(void*);
    static void StaticDestroy(void*);

private:
    Mesh* m_Mesh = nullptr;
    int m_SubMeshIndex = 0;
    IntermediateUsers::Node m_UserNode;
};

// A pooled renderer for mesh's sub-mesh with matrix and material, added to
// camera's list (the scene's without one) and returned; null when the
// pool is exhausted.
MeshIntermediateRenderer* AddMeshIntermediateRenderer(const Matrix4x4f& matrix, Mesh* mesh, const AABB& localBounds, PPtr<Material> material,
    int layer, ShadowCastingMode shadowCasting, bool receiveShadows, int subMeshIndex, Camera* camera);
// The same with the mesh's own bounds (zero bounds at the origin for null).
MeshIntermediateRenderer* AddMeshIntermediateRenderer(const Matrix4x4f& matrix, Mesh* mesh, PPtr<Material> material, int layer,
    ShadowCastingMode shadowCasting, bool receiveShadows, int subMeshIndex, Camera* camera);

// One prepared canvas batch: sub-batches drawn straight from the canvas's
// shared vertex and index buffers, each with its own property sheet. Made
// from the pool "CanvasBatchIntermediateRenderer" (root "CanvasBatchRenderers").
class CanvasBatchIntermediateRenderer : public IntermediateRenderer
{
public:
    struct InternalSubBatch
    {
        DrawBuffersRange range;
        // One reference held; may be null.
        ShaderPropertySheet* properties;
    };

    CanvasBatchIntermediateRenderer();
    ~CanvasBatchIntermediateRenderer() override;
    // Null when the pool cannot grow.
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block);

    // canvasUsers is the user list of the canvas drawn (may be null); one
    // reference is taken on each buffer.
    void Initialize(IntermediateUsers* canvasUsers, SharedGfxBuffer* vertexBuffer, VertexDeclaration* declaration, uint32_t vertexStride,
        SharedGfxBuffer* indexBuffer, const Matrix4x4f& matrix, uint16_t drawOrder, const AABB& localBounds, PPtr<Material> material, int layer,
        ShadowCastingMode shadowCasting, bool receiveShadows);
    // Takes a reference on properties.
    void AddSubBatch(const DrawBuffersRange& range, ShaderPropertySheet* properties);
    int GetSubBatchCount() const { return int(m_SubBatches.size()); }

    int AddAsRenderNode(RenderNodeQueue& queue, const DeprecatedSourceData& source) override;
    // The canvas is gone: buffers, sheets and sub-batches are let go.
    void OnAssetDeleted() override;

    enum { kPoolBlockSize = 65536, kPoolAlignment = 16 };
    static MemoryPool* s_PoolAllocator;
    static constexpr size_t GetPoolBlockSize() { return (sizeof(CanvasBatchIntermediateRenderer) + kPoolAlignment - 1) & ~size_t(kPoolAlignment - 1); }
    static void StaticInitialize(void*);
    static void StaticDestroy(void*);

private:
    void ReleaseBatchData();

    SharedGfxBuffer* m_VertexBuffer = nullptr;
    SharedGfxBuffer* m_IndexBuffer = nullptr;
    uint32_t m_VertexStride = 0;
    VertexDeclaration* m_VertexDeclaration = nullptr;
    uint16_t m_DrawOrder = 0;
    dynamic_array<InternalSubBatch> m_SubBatches;
    IntermediateUsers::Node m_UserNode;
};

// The node data of a canvas batch: references of its own, so the node
// outlives the renderer.
struct CanvasBatchNodeData
{
    SharedGfxBuffer* vertexBuffer;
    SharedGfxBuffer* indexBuffer;
    uint32_t vertexStride;
    VertexDeclaration* vertexDeclaration;
    uint32_t subBatchCount;
    CanvasBatchIntermediateRenderer::InternalSubBatch* subBatches;
};
// Every sub-batch in order, each under "Canvas.RenderSubBatch".
void CanvasBatchIntermediateRenderer_Render(const RenderNodeQueue& queue, uint32_t nodeIndex, const ChannelAssigns& channels, int subsetIndex);
// Drops the node's buffer and sheet references.
void CanvasBatchIntermediateRenderer_Cleanup(RenderNodeQueue& queue, uint32_t nodeIndex);

CanvasBatchIntermediateRenderer* AddCanvasIntermediateRenderer(IntermediateUsers* canvasUsers, SharedGfxBuffer* vertexBuffer,
    VertexDeclaration* declaration, uint32_t vertexStride, SharedGfxBuffer* indexBuffer, const Matrix4x4f& matrix, uint16_t drawOrder,
    const AABB& localBounds, PPtr<Material> material, int layer, ShadowCastingMode shadowCasting, bool receiveShadows, Camera* camera);

// The renderers of one list as culling sees them: scene nodes and world
// boxes, index i of both describing the same renderer.
class IntermediateRenderers
{
public:
    explicit IntermediateRenderers(const MemLabelId& label = kMemDynamicArray);
    ~IntermediateRenderers();
    IntermediateRenderers(const IntermediateRenderers&) = delete;
    IntermediateRenderers& operator=(const IntermediateRenderers&) = delete;

    // Takes ownership; the node carries the renderer's layer and no
    // occlusion index, the box is its world box as it is now.
    void Add(IntermediateRenderer* renderer);
    // Destroys the renderers from startIndex on; the arrays keep their capacity.
    void Clear(size_t startIndex = 0);

    AABB* GetBoundingBoxes() { return m_BoundingBoxes.data(); }
    SceneNode* GetSceneNodes() { return m_SceneNodes.data(); }
    int GetRendererCount() const { return int(m_BoundingBoxes.size()); }

private:
    dynamic_array<SceneNode> m_SceneNodes;
    dynamic_array<AABB> m_BoundingBoxes;
};

// Appends to camera's list, or to the renderer scene's without a camera.
void AddIntermediateRenderer(IntermediateRenderer* renderer, Camera* camera);
