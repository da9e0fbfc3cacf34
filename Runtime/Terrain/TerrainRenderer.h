#pragma once
// The per-camera heightmap renderer of a terrain: the heightmap's patch
// hierarchy as a quadtree of nodes, the level of detail chosen per camera
// from a screen-space error bound (step 1), adjacent patches kept within one
// level of each other, across the borders of neighbouring terrains too
// (step 2), and every drawn patch handed to the camera as a one-frame patch
// renderer per material (step 3). The patches' vertex buffers are recycled
// through a pool of free buffers; their index buffers are shared per edge
// mask. Main thread only.
#include <cstdint>
#include <vector>
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Graphics/Mesh/VertexData.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Utilities/dynamic_array.h"

class Camera;
class Heightmap;
class Material;
class Mesh;
class MeshVertexFormat;
class SharedGfxBuffer;
class SharedMeshData;
class TerrainData;
class TerrainRenderer;
class Transform;

// One patch as a hidden mesh (289 vertices, the unstitched strip).
Mesh* GetMeshForPatch(int x, int z, int level, Heightmap& heightmap, const TerrainRenderer* renderer);

// One patch of one level.
struct QuadTreeNode
{
    enum { kNotDrawn = 0, kSplit = 1, kDrawn = 2 };

    SharedGfxBuffer* m_IndexBuffer = nullptr;
    SharedGfxBuffer* m_VertexBuffer = nullptr;
    int m_EdgeMask = -1;
    float m_MaxHeightError = 1.0f;
    int m_Visibility = kNotDrawn;
    int m_OldVisibility = kNotDrawn;
    int m_X = 0, m_Z = 0, m_Level = 0;
    AABB m_Bounds;
    bool m_UseSplatMaterials = false;
    bool m_VerticesDirty = false;
    bool m_IndicesDirty = false;

    // Refills or re-chooses the buffers as the flags and the device say.
    void PrepareBuffers(TerrainRenderer& renderer);
};

class TerrainRenderer
{
public:
    enum { kPatchVertexCount = 289 };
    enum { kNeighborTop = 0, kNeighborRight = 1, kNeighborBottom = 2, kNeighborLeft = 3 };
    // Directions of FindNeighbor, also the edge-mask bits.
    enum { kDirectionMinusX = 0, kDirectionPlusX = 1, kDirectionPlusZ = 2, kDirectionMinusZ = 3 };

    struct QuadTreeNodeParameters
    {
        Camera* camera = nullptr;
        int layer = 0;
        bool castShadows = false;
        int reflectionProbeUsage = 0;
        Transform* probeAnchor = nullptr;
        const dynamic_array<Material*>* splatMaterials = nullptr;
        Material* baseMaterial = nullptr;
    };

    TerrainRenderer(int terrainInstanceID, PPtr<TerrainData> terrainData, const Vector3f& position);
    ~TerrainRenderer();
    TerrainRenderer(const TerrainRenderer&) = delete;
    TerrainRenderer& operator=(const TerrainRenderer&) = delete;

    // The terrain data, resolved; null when it is gone.
    TerrainData* GetTerrainData() const;
    int GetTerrainInstanceID() const { return m_TerrainInstanceID; }
    const Vector3f& GetPosition() const { return m_Position; }

    void SetNeighbors(TerrainRenderer* left, TerrainRenderer* top, TerrainRenderer* right, TerrainRenderer* bottom)
    {
        m_Neighbors[kNeighborLeft] = left, m_Neighbors[kNeighborTop] = top;
        m_Neighbors[kNeighborRight] = right, m_Neighbors[kNeighborBottom] = bottom;
    }
    TerrainRenderer* GetNeighbor(int side) const { return m_Neighbors[side]; }

    // Static index in the low 16 bits, dynamic in the high ones; 0xFFFF none.
    void SetLightmapIndices(uint32_t indices)
    {
        m_LightmapIndex = uint16_t(indices & 0xFFFF), m_DynamicLightmapIndex = uint16_t(indices >> 16);
    }
    uint32_t GetLightmapIndices() const { return uint32_t(m_LightmapIndex) | (uint32_t(m_DynamicLightmapIndex) << 16); }
    void SetLightmapST(const Vector4f& st, int type) { (type == 0 ? m_LightmapST : m_DynamicLightmapST) = st; }
    const Vector4f& GetLightmapST(int type) const { return type == 0 ? m_LightmapST : m_DynamicLightmapST; }

    // Dropped by its terrain: kept until the frame's cameras have drawn, its
    // queued patches write no render node.
    void Retire() { m_Retired = true; }
    bool IsRetired() const { return m_Retired; }

    // --- The three steps of a camera's pass ---
    void RenderStep1(const Camera* camera, int maximumLod, float pixelError, float splatDistance);
    void RenderStep2();
    void RenderStep3(Camera* camera, int layer, bool castShadows, int reflectionProbeUsage, Transform* probeAnchor,
                     const dynamic_array<Material*>& splatMaterials, Material* baseMaterial);

    // --- Node lookup ---
    int GetIndex(int x, int z, int level) const;
    QuadTreeNode* GetNode(int x, int z, int level);
    QuadTreeNode* GetNodeAndRenderer(int x, int z, int level, TerrainRenderer*& renderer);
    QuadTreeNode* FindNeighbor(QuadTreeNode& node, int direction);
    QuadTreeNode* FindNeighborAndRenderer(QuadTreeNode& node, int direction, TerrainRenderer*& renderer);
    QuadTreeNode* FindChild(QuadTreeNode& node, int child);
    QuadTreeNode* FindParent(QuadTreeNode& node);
    Vector3f GetNodePosition(QuadTreeNode&) const { return m_Position; }
    QuadTreeNode* GetRoot() { return m_Quadtree.empty() ? nullptr : &m_Quadtree.back(); }
    std::vector<QuadTreeNode>& GetNodes() { return m_Quadtree; }

    // --- Level of detail ---
    void RecursiveCalculateLod(QuadTreeNode& node);
    void MarkChildVisibilityRecurse(QuadTreeNode& node, int visibility);
    void EnforceLodTransitions(QuadTreeNode& node);
    void ForceSplitParent(QuadTreeNode& node);
    int CalculateEdgeMask(QuadTreeNode& node);
    float GetErrorScale() const { return m_ErrorScale; }
    int GetMaximumLodLevel() const { return m_MaximumLodLevel; }
    int GetLevels() const { return m_Levels; }

    // --- Drawing ---
    void RecursiveRenderMeshes(QuadTreeNode& node, Heightmap& heightmap, const QuadTreeNodeParameters& parameters);
    void BuildRenderer(QuadTreeNode& node, bool verticesDirty, int edgeMask);
    void CreateQuadTreeNodeRenderer(QuadTreeNode& node, const Matrix4x4f& matrix, Material* material, const QuadTreeNodeParameters& parameters);
    void RemoveMesh(QuadTreeNode& node);
    void RecursiveRemoveMeshes(QuadTreeNode& node);

    // --- Maintenance ---
    void RebuildNodes();
    void ReloadAll();
    void ReloadBounds();
    void ReloadPrecomputedError();
    void CleanupMeshes();
    void UnloadFromGfxDevice();
    // Nothing: buffers are refilled on demand after an unload.
    void ReloadToGfxDevice() {}

    // --- Patch buffers and meshes ---
    static void BuildPatchMeshStreams(StreamInfo (&streams)[kMaxVertexStreams], ChannelInfo (&channels)[kShaderChannelCount]);
    MeshVertexFormat* GetPatchMeshVertexFormat();
    int GetPatchVertexStride() const { return m_PatchVertexStride; }
    void GetPatchVertexStream(int x, int z, int level, SharedGfxBuffer** out);
    void ReclaimPatchVertexBuffer(SharedGfxBuffer* buffer);
    SharedGfxBuffer* GetPatchIndexBuffer(int edgeMask);
    size_t GetFreeVertexBufferCount() const { return m_FreeVertexBuffers.size(); }
    // Level-0 patches as meshes, out[z * n + x], named "<data>[x][z]"; false without data.
    bool CreateMeshPatches(dynamic_array<Mesh*>& out) const;
    // Level-0 patches whose bounds meet `bounds`, positions and strip only; the caller owns the references.
    bool CreateSharedMeshDataPatches(dynamic_array<SharedMeshData*>& out, const AABB& bounds) const;

    // Kept for the tests of the renderer's owners: how often they asked.
    int m_RenderStep1Count = 0;
    int m_RenderStep3Count = 0;
    int m_ReloadAllCount = 0;
    int m_ReloadPrecomputedErrorCount = 0;
    int m_ReloadBoundsCount = 0;
    float m_LastSplatDistance = 0.0f;

private:
    void ReleaseBuffers();

    TerrainRenderer* m_Neighbors[4] = { nullptr, nullptr, nullptr, nullptr };
    Vector3f m_Scale;
    std::vector<QuadTreeNode> m_Quadtree;
    int m_Levels = 0;
    Vector3f m_Position;
    Vector3f m_CameraPosition;
    int m_MaximumLodLevel = 0;
    float m_ErrorScale = 0.0f;
    float m_SqrSplatDistance = 0.0f;
    PPtr<TerrainData> m_TerrainData;
    Vector4f m_LightmapST = Vector4f(1.0f, 1.0f, 0.0f, 0.0f);
    Vector4f m_DynamicLightmapST = Vector4f(1.0f, 1.0f, 0.0f, 0.0f);
    uint16_t m_LightmapIndex = 0xFFFF;
    uint16_t m_DynamicLightmapIndex = 0xFFFF;
    dynamic_array<SharedGfxBuffer*> m_FreeVertexBuffers;
    SharedGfxBuffer* m_PatchIndexBuffers[16] = {};
    ChannelInfo m_PatchMeshChannels[kShaderChannelCount];
    MeshVertexFormat* m_PatchVertexFormat = nullptr;
    int m_PatchVertexStride = 0;
    int m_TerrainInstanceID;
    bool m_Retired = false;
};
