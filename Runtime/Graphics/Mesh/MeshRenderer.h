#pragma once
// MeshRenderer (class 23, renderer type 1): draws a Mesh with the materials
// of its Renderer base. The mesh is not stored with the renderer: the
// MeshFilter of the game object pushes it in (SetSharedMesh). An optional
// second mesh, the additional vertex streams, adds per-vertex channels
// bound after the main mesh's streams.
//
// The renderer keeps the two meshes resolved (UpdateCachedMesh) and is a
// user of both, so their change and delete messages reach it. Render nodes
// carry a MeshRenderingData holding counted references on the meshes'
// shared records, so drawing outlives a mesh changed or destroyed during
// the frame. A missing mesh is not an error: no node, zero local bounds.
//
// Main thread, except the job prepare function, which only reads and
// defers every node that needs device buffers, transforms or bounds made.
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Utilities/LinkedList.h"

class Mesh;

class MeshRenderer : public Renderer
{
    REGISTER_DERIVED_CLASS(MeshRenderer, Renderer, 23, false, true)
    DECLARE_OBJECT_SERIALIZE()
public:
    MeshRenderer(const MemLabelId& label, ObjectCreationMode mode);
    ~MeshRenderer() override {}

    // Message handlers and the type's render-node prepare functions.
    static void InitializeClass();

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void MainThreadCleanup() override;

    void SetSharedMesh(PPtr<Mesh> mesh);
    PPtr<Mesh> GetSharedMesh() const { return m_Mesh; }
    void SetAdditionalVertexStreams(Mesh* mesh);
    // Loads the mesh when it is not resident; null for none.
    Mesh* GetAdditionalVertexStreams() const;
    // Resolves both references; a new main mesh ends any static-batch
    // mapping and dirties the bounds.
    void UpdateCachedMesh();
    Mesh* GetCachedMesh() const { return m_CachedMesh; }
    Mesh* GetCachedAdditionalVertexStreams() const { return m_CachedAdditionalVertexStreams; }

    // Nodes of a renderer with batching disabled are never batched.
    void SetBatchingDisabled(bool disabled) { m_BatchingDisabled = disabled; }
    bool GetBatchingDisabled() const { return m_BatchingDisabled; }
    KeptRenderNode& GetKeptRenderNode() { return m_KeptNode; }
    // Set by a Tree component while its wind asset's wind is on.
    void SetUseSpeedTreeWind(bool use) { m_UseSpeedTreeWind = use; }
    bool GetUseSpeedTreeWind() const { return m_UseSpeedTreeWind; }

    // 0 unless statically batched; then the combined mesh's instance ID.
    int GetMeshStaticBatchIndex() const;
    int GetStaticBatchIndex() const override { return GetMeshStaticBatchIndex(); }

    // The whole mesh's bounds, or with a static-batch mapping those of the
    // mapped sub-meshes (one material: its sub-mesh; several: the union).
    static void CalculateLocalAABB(AABB& out, const MeshRenderer& renderer, const Mesh& mesh);
    void UpdateLocalAABB() override;

    // -1 without a mesh.
    int AddAsRenderNode(RenderNodeQueue& queue, const DeprecatedSourceData& source) override;
    // Steps after the common, probe and material data: mesh identity,
    // static batch, rendering data, batching flags and callbacks.
    void FillMeshNode(RenderNodeQueue::Node& node, PerThreadPageAllocator& allocator);

    void DidModifyMeshBounds();
    void DidModifyMesh();
    // Forgets the deleted mesh, the main one or the additional streams
    // (both when the mesh is not named).
    void DidDeleteMesh(const Mesh* deleted = nullptr);

private:
    static void OnDidModifyMeshBounds(void* receiver, int, MessageData&);
    static void OnDidModifyMesh(void* receiver, int, MessageData&);
    static void OnDidDeleteMesh(void* receiver, int, MessageData&);

    bool m_UseSpeedTreeWind = false;
    Mesh* m_CachedMesh = nullptr;
    Mesh* m_CachedAdditionalVertexStreams = nullptr;
    bool m_BatchingDisabled = false;
    KeptRenderNode m_KeptNode;
    ListNode<Object> m_MeshNode;
    ListNode<Object> m_AdditionalVertexStreamsNode;
    PPtr<Mesh> m_Mesh;
    PPtr<Mesh> m_AdditionalVertexStreams;
};
