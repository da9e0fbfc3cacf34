#pragma once
// The per-camera tree renderer of a terrain. Its database is null when no
// tree prototype was usable at construction; then it draws nothing and
// every operation that needs the trees does nothing. Legacy-mesh trees are
// kept in a partition (TreeBinaryTree): far leaves draw as cached billboard
// batches, the trees just beyond the mesh range as one near-billboard mesh
// set rebuilt per frame, the near ones as meshes. Billboard meshes are
// split at kMaxQuadsPerBillboardMesh quads so 16-bit indices never wrap.
// The meshes it makes carry hide flags 61 and are destroyed by it. Main
// thread only.
#include <vector>
#include "Runtime/Allocator/ForwardLinearAllocator.h"
#include "Runtime/Camera/SceneNode.h"
#include "Runtime/Geometry/Plane.h"
#include "Runtime/Terrain/SpeedTreeWindManager.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Terrain/TreeBinaryTree.h"
#include "Runtime/Utilities/dynamic_array.h"

class BillboardAsset;
class BillboardTreeInstanceRenderer;
class Camera;
class ImposterRenderTexture;
class Light;
class LODTreeInstanceRenderer;
class ShaderPropertySheet;
class SpeedTreeWindAsset;
class TreeIntermediateRenderer;
class IndexList;
class LODGroupManager;
class Material;
class Mesh;
struct TreeInstance;

class TreeRenderer
{
public:
    enum { kMaxTreesPerLeaf = 500 };
    // Four vertices a quad, within the mesh's vertex limit (65,000), so
    // 16-bit indices never wrap into another mesh's trees.
    enum { kMaxQuadsPerBillboardMesh = 16250 };
    enum { kRendererBlockSize = 8192 };
    // Bits of LODTreeInstanceData::flags.
    enum { kWindComputed = 1, kWindPresent = 2 };

    // One distinct mesh renderer of an LOD-group prefab: bit i of lodMask
    // for every LOD i that lists it.
    struct RendererLODInfo
    {
        int rendererID;
        Matrix4x4f localMatrix;
        uint32_t lodMask;
    };
    struct PrototypeInfo
    {
        PrototypeInfo() : legacyMesh(nullptr), renderers(kMemTerrain), windAssetPtr(nullptr), billboardAssetPtr(nullptr) {}
        Mesh* legacyMesh;
        dynamic_array<RendererLODInfo> renderers;
        PPtr<SpeedTreeWindAsset> windAsset;
        SpeedTreeWindAsset* windAssetPtr;
        PPtr<BillboardAsset> billboardAsset;
        BillboardAsset* billboardAssetPtr;
    };
    // The wind of one LOD-group tree whose prototype has a wind asset.
    struct LODTreeInstanceData
    {
        uint16_t flags;
        uint16_t prototypeIndex;
        AABB worldBounds;
        SpeedTreeWindAsset* windAsset;
        SpeedTreeLocalWind* localWind;
        SpeedTreeWindTimes windTimes;
        ShaderPropertySheet* meshWindProperties;
        ShaderPropertySheet* billboardWindProperties;
        void PrepareWindProperties() const;
        void ReleaseWindProperties();
    };
    struct WindProperties
    {
        ShaderPropertySheet* properties;
        bool hasWind;
        float windTime;
    };

    TreeRenderer(TreeDatabase& database, const Vector3f& position);
    ~TreeRenderer();
    TreeRenderer(const TreeRenderer&) = delete;
    TreeRenderer& operator=(const TreeRenderer&) = delete;

    void ReloadTrees() { ReloadTrees(kMaxTreesPerLeaf); }
    void ReloadTrees(int maxTreesPerLeaf);
    void TreeUpdated(int index);
    void InjectTree(const TreeInstance&);
    void RemoveTrees(const Vector3f&, float, int) { m_RemoveTreesCount++; ReloadTrees(); }
    // The camera's pass: instance renderers kept current, the partition
    // walked, billboard batches and near billboards drawn with the imposter
    // pictures, near mesh trees given their per-frame properties, the tree
    // light arrays set. lights: the directional lights on the layer.
    void Render(const Camera& camera, const std::vector<Light*>& lights, float treeDistance, float billboardStart, float crossFadeLength,
                int maximumMeshTrees, int layer);
    void RenderLODTrees(const Camera& camera, int layer);
    void UpdateShaderProps(const Camera& camera, float sqrTreeDistance);
    // The cross-fade of a mesh tree at horizontal distance d: 3x² − 2x³ of
    // x = (fadeEnd − d) / crossFade in 0..1; 1 without cross-fade.
    static float MeshTreeFade(float d, float fadeEnd, float crossFade);
    // The wind bend of a mesh tree at world (x, z) at time t.
    static Matrix4x4f BendMatrix(const Vector4f& wind, float bend, float x, float z, float t);
    // The LOD group manager of the renderer's trees; null without trees
    // (tests may give one).
    LODGroupManager* GetLODGroupManager() const { return m_LODGroupManager; }

    void UpdateProbeIndex(int offset, int count);
    // The mesh trees of this frame and every LOD-group node; clears the
    // per-frame wind flags.
    void CollectTreeRenderers(dynamic_array<SceneNode>& nodes, dynamic_array<AABB>& bounds);
    // Ticks the wind of every visible tree renderer once however many
    // culling passes see it: done is indexed like the visible list's
    // indices, which must be below done's size (others are skipped).
    static void WillRenderTrees(const IndexList& visible, const SceneNode* nodes, dynamic_array<bool>& done);
    WindProperties ComputeWindProperties(int windIndex, bool forBillboard);
    AABB GetTreeBounds(const TreeInstance& tree) const;
    Vector3f GetTreePosition(const TreeInstance& tree) const { return TreeWorldPosition(tree, m_TerrainPosition, m_TerrainSize); }

    void PopulateRenderers();
    void InitializePrototypeInfos();
    void ClearRenderers();
    void CreateMeshTreeRendererForTree(int index);
    void CreateLODRenderersForTree(int index);
    void UpdateLegacyMeshPointers();
    void UpdateWindAssetPointers();
    void UpdateBillboardAssetPointers();

    // The walk of the partition from the camera: far leaves record their
    // batch, near leaves sort their trees into the mesh trees and the near
    // billboards (far to near, as the child away from the camera goes first).
    void RenderRecurse(TreeBinaryTree* node, const Plane* frustumPlanes, dynamic_array<unsigned>& nearBillboards, const Vector3f& cameraPosition,
                       float sqrFadeEnd, float sqrTreeDistance);
    void RenderBatch(TreeBinaryTree& node, float sqrDistance);
    // Fills mesh with one quad per tree of trees[first, first + count).
    void GenerateBillboardMesh(Mesh& mesh, const dynamic_array<unsigned>& trees, bool withIndices, size_t first = 0, size_t count = size_t(-1));
    // Batch ageing around a walk: last frame's drawn batches become "not
    // drawn yet"; after the walk those still so are destroyed.
    void BeginBatchFrame();
    void EndBatchFrame();
    void CleanupBillboardMeshes();
    // The near billboards, as many meshes as the quad limit needs; returns
    // how many meshes hold them.
    size_t BuildNearBillboardMeshes(const dynamic_array<unsigned>& nearBillboards);

    TreeDatabase* m_Database;
    Material* m_BillboardMaterial;
    Vector3f m_TerrainSize;
    int m_CurrentLayer;
    Vector3f m_TerrainPosition;
    TreeBinaryTree* m_TreeBinaryTree;
    dynamic_array<Mesh*> m_NearBillboardMeshes;
    // Instance IDs of the objects made here: the shutdown may destroy them first.
    dynamic_array<int> m_NearBillboardMeshIDs{kMemTerrain};
    int m_BillboardMaterialID = 0;
    dynamic_array<unsigned> m_MeshTrees;
    dynamic_array<TreeBinaryTree*> m_BatchedNodes;
    dynamic_array<TreeBinaryTree*> m_PreviousBatchedNodes;
    ImposterRenderTexture* m_ImposterTexture;
    int m_ColorSpace;
    ForwardLinearAllocator m_RendererAllocator;
    bool m_NeedsRepopulate;
    dynamic_array<int> m_TreeToSceneNode;
    dynamic_array<SceneNode> m_LegacyNodes;
    dynamic_array<AABB> m_LegacyBounds;
    int m_ProbeOffset;
    int m_ProbeCount;
    LODGroupManager* m_LODGroupManager = nullptr;
    std::vector<PrototypeInfo> m_PrototypeInfos;
    dynamic_array<LODTreeInstanceData> m_LODInstanceData;
    dynamic_array<SceneNode> m_LODNodes;
    dynamic_array<AABB> m_LODBounds;
    ShaderPropertySheet* m_BillboardProperties;

    // Counters the terrain's tests read.
    int m_RenderCount = 0;
    int m_ReloadTreesCount = 0;
    int m_TreeUpdatedCount = 0;
    int m_InjectedCount = 0;
    int m_RemoveTreesCount = 0;

private:
    float LODScaleFactor(const TreeInstance& tree) const;
    void ApplyProbeRule(TreeIntermediateRenderer& renderer) const;
    // One LOD tree renderer into the LOD node list, probes applied, with its bounds.
    void AddLODNode(TreeIntermediateRenderer& renderer, int lodGroupIndex, uint32_t lodMask, bool disabled);
    static bool IsDisabled(const TreeInstance& tree) { return tree.widthScale == 0.0f || tree.heightScale == 0.0f; }
    LODGroupManager* m_OwnLODGroupManager = nullptr;
};
