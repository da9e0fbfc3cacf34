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
#include "Runtime/Geometry/Plane.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Terrain/TreeBinaryTree.h"
#include "Runtime/Utilities/dynamic_array.h"

class Camera;
class ImposterRenderTexture;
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

    TreeRenderer(TreeDatabase& database, const Vector3f& position);
    ~TreeRenderer();
    TreeRenderer(const TreeRenderer&) = delete;
    TreeRenderer& operator=(const TreeRenderer&) = delete;

    void ReloadTrees() { ReloadTrees(kMaxTreesPerLeaf); }
    void ReloadTrees(int maxTreesPerLeaf);
    void TreeUpdated(int) { m_TreeUpdatedCount++; }
    void InjectTree(const TreeInstance&);
    void RemoveTrees(const Vector3f&, float, int) { m_RemoveTreesCount++; ReloadTrees(); }
    void Render(const Camera*, float treeDistance, float billboardDistance, float crossFadeLength, int maxFullLODCount, int layer)
    {
        (void)treeDistance, (void)billboardDistance, (void)crossFadeLength, (void)maxFullLODCount, (void)layer;
        m_RenderCount++;
    }
    // The LOD group manager of the renderer's trees; none until trees draw
    // (tests may give one).
    LODGroupManager* GetLODGroupManager() const { return m_LODGroupManager; }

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

    Vector3f GetTreePosition(const TreeInstance& tree) const { return TreeWorldPosition(tree, m_TerrainPosition, m_TerrainSize); }

    TreeDatabase* m_Database;
    Material* m_BillboardMaterial;
    Vector3f m_TerrainSize;
    int m_CurrentLayer;
    Vector3f m_TerrainPosition;
    TreeBinaryTree* m_TreeBinaryTree;
    dynamic_array<Mesh*> m_NearBillboardMeshes;
    dynamic_array<unsigned> m_MeshTrees;
    dynamic_array<TreeBinaryTree*> m_BatchedNodes;
    dynamic_array<TreeBinaryTree*> m_PreviousBatchedNodes;
    ImposterRenderTexture* m_ImposterTexture;
    int m_ColorSpace;
    bool m_NeedsRepopulate;

    LODGroupManager* m_LODGroupManager = nullptr;
    // Counters the terrain's tests read.
    int m_RenderCount = 0;
    int m_ReloadTreesCount = 0;
    int m_TreeUpdatedCount = 0;
    int m_InjectedCount = 0;
    int m_RemoveTreesCount = 0;
};
