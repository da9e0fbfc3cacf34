#pragma once
// The renderers of single trees that a tree renderer hands to the scene
// culling: a legacy-mesh tree (kind 0), one mesh renderer of an LOD-group
// tree (kind 1) and the billboard LOD of an LOD-group tree (kind 2). They
// are not engine objects. Their memory comes from the forward linear
// allocator s_Allocator names while the owner constructs them (null
// otherwise); destruction runs destructors only, and the owner purges the
// allocator as a whole. Main thread only.
#include "Runtime/Allocator/ForwardLinearAllocator.h"
#include "Runtime/Camera/IntermediateRenderer.h"
#include "Runtime/Graphics/Renderer.h"

class BillboardAsset;
class Material;
class MeshRenderer;
class TreeRenderer;

class TreeIntermediateRenderer : public IntermediateRenderer
{
public:
    enum Kind { kLegacy = 0, kLOD = 1, kBillboard = 2 };

    TreeIntermediateRenderer(Kind kind, TreeRenderer& owner, int treeIndex) : m_Kind(kind), m_TreeRenderer(&owner), m_TreeIndex(treeIndex) {}
    ~TreeIntermediateRenderer() override {}

    // From s_Allocator, aligned for the vtable pointer and the matrices the
    // renderers hold; null (no renderer) without an allocator or memory.
    static void* operator new(size_t size) noexcept;
    static void operator delete(void*) {}
    static ForwardLinearAllocator* s_Allocator;
    enum { kAlignment = alignof(std::max_align_t) };

    int GetLayer() const override;
    // 1 << the layer's low 8 bits, or 0 for those from 32 on.
    uint32_t GetLayerMask() const;
    Mesh* GetMesh() const override { return m_Mesh; }
    void OnAssetDeleted() override {}
    // Moves the renderer: matrix, transform type, local and world bounds;
    // the world bounds.
    AABB UpdateTransform(const Matrix4x4f& matrix, const AABB& localBounds);
    // A baked probe of the terrain's own set (index >= 0, marked so that
    // probe sampling takes the hint as that probe) or the ordinary search
    // (-1, mark cleared).
    void SetLightProbeIndex(int index)
    {
        m_RendererData.lightProbeHint = index;
        m_RendererData.flags.SetExplicitProbe(index >= 0);
    }

    Kind GetKind() const { return Kind(m_Kind); }
    int GetTreeIndex() const { return m_TreeIndex; }
    void SetMesh(Mesh* mesh) { m_Mesh = mesh; }

protected:
    int32_t m_Kind;
    TreeRenderer* m_TreeRenderer;
    int32_t m_TreeIndex;
    Mesh* m_Mesh = nullptr;
};

class LegacyTreeInstanceRenderer : public TreeIntermediateRenderer
{
public:
    LegacyTreeInstanceRenderer(TreeRenderer& owner, int treeIndex, Mesh* mesh, const dynamic_array<Material*>& materials, const Matrix4x4f& matrix,
                               const AABB& bounds);
    int AddAsRenderNode(RenderNodeQueue& queue, const DeprecatedSourceData& source) override;
    int GetMaterialCount() const override { return int(m_Materials->size()); }
    PPtr<Material> GetMaterial(int index) const override;
    int GetSubsetIndex(int index) const override { return index; }
    // Shadows (casting and receiving) only while the tree is fully a mesh.
    void Update(bool fullyVisible);

private:
    const dynamic_array<Material*>* m_Materials;
};

class LODTreeInstanceRenderer : public TreeIntermediateRenderer
{
public:
    LODTreeInstanceRenderer(TreeRenderer& owner, int treeIndex, MeshRenderer& renderer, const Matrix4x4f& matrix, int windIndex);
    int AddAsRenderNode(RenderNodeQueue& queue, const DeprecatedSourceData& source) override;
    int GetMaterialCount() const override { return int(m_Materials->size()); }
    PPtr<Material> GetMaterial(int index) const override { return (*m_Materials)[size_t(index)]; }
    int GetSubsetIndex(int index) const override { return index; }
    void UpdateWind();
    bool HasWind() const { return m_HasWind; }
    bool GetNoWind() const { return m_NoWind; }
    int GetWindIndex() const { return m_WindIndex; }
    // The source renderer's matrix inside the prefab.
    void SetLocalMatrix(const Matrix4x4f& matrix) { m_LocalMatrix = matrix; }
    const Matrix4x4f& GetLocalMatrix() const { return m_LocalMatrix; }

private:
    const Renderer::MaterialArray* m_Materials;
    Matrix4x4f m_LocalMatrix = Matrix4x4f::identity;
    int32_t m_WindIndex;
    bool m_HasWind = false;
    bool m_NoWind;
};

class BillboardTreeInstanceRenderer : public TreeIntermediateRenderer
{
public:
    BillboardTreeInstanceRenderer(TreeRenderer& owner, int treeIndex, int windIndex, bool useLightProbes);
    int AddAsRenderNode(RenderNodeQueue& queue, const DeprecatedSourceData& source) override;
    void UpdateWind();
    // Draws this billboard alone with the asset's geometry.
    void RenderInstance(const ChannelAssigns& channels) const;
    void SetBillboardAsset(BillboardAsset* asset) { m_BillboardAsset = asset; }
    BillboardAsset* GetBillboardAsset() const { return m_BillboardAsset; }
    int GetWindIndex() const { return m_WindIndex; }
    float GetWindTime() const { return m_WindTime; }

private:
    BillboardAsset* m_BillboardAsset = nullptr;
    int32_t m_WindIndex;
    float m_Width;
    float m_Height;
    float m_Rotation;
    float m_WindTime = 0.0f;
    bool m_NoWind = true;
};

// True (no wind) for a null material, one whose saved floats have no
// "_WindQuality", or one where it is 0.
bool TreeMaterialHasNoWind(const Material* material);
