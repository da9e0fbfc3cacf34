#pragma once
// The partition of a terrain's legacy-mesh trees for culling and billboard
// batches. Every node knows the world box of the trees below it; a leaf
// holds the instance indices of its trees (at most maxTreesPerLeaf when
// built, unless they all share one vertical line, and at most twice that
// after insertions) and may cache one billboard batch mesh, which it owns.
// LOD-group trees never enter it. A tree's world position is its normalised
// position times the terrain size plus the terrain position; its world box
// is its prototype's bounds scaled by (width, height, width), rotation
// ignored. Main thread only.
#include <vector>
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Geometry/Plane.h"
#include "Runtime/Terrain/TreeDatabase.h"
#include "Runtime/Utilities/dynamic_array.h"

class Mesh;

class TreeBinaryTree
{
public:
    // The batch states of a leaf.
    enum { kBatchNone = 0, kBatchDrawn = 1, kBatchNotDrawnYet = -1 };

    explicit TreeBinaryTree(TreeDatabase* database);
    ~TreeBinaryTree();
    TreeBinaryTree(const TreeBinaryTree&) = delete;
    TreeBinaryTree& operator=(const TreeBinaryTree&) = delete;

    bool IsLeaf() const { return left == nullptr; }
    void DestroyBatch();
    void SetBatch(Mesh* mesh);

    TreeDatabase* database;
    dynamic_array<unsigned> instances;
    MinMaxAABB bounds;
    Mesh* batchMesh;
    // The shutdown may destroy the mesh before the partition.
    int batchMeshID = 0;
    int batchSortCell;
    int requestedSortCell;
    int batchState;
    Plane splitPlane;
    // Owned; both null in a leaf, both set in an inner node.
    TreeBinaryTree* left;
    TreeBinaryTree* right;
};

struct TreeBinaryTreeBuilder
{
    // The partition of every legacy-mesh tree, or null when there is none.
    // The caller owns the result (KORVI_DELETE on kMemTerrain).
    static TreeBinaryTree* Build(TreeDatabase& database, const Vector3f& terrainPosition, const Vector3f& terrainSize, int maxTreesPerLeaf);
    static void Split(TreeBinaryTree& node, const Vector3f& terrainPosition, const Vector3f& terrainSize, int maxTreesPerLeaf);
    // Inserts the database's last instance; false when its leaf is full
    // (the owner then rebuilds).
    static bool AddLastTree(TreeBinaryTree& node, const Vector3f& terrainPosition, const Vector3f& terrainSize, int maxTreesPerLeaf);
    static MinMaxAABB CalculateBounds(const std::vector<TreeInstance>& instances, const dynamic_array<unsigned>& indices,
                                      const TreeDatabase::Prototypes& prototypes, const Vector3f& terrainPosition, const Vector3f& terrainSize);
    static MinMaxAABB CalculatePosBounds(const std::vector<TreeInstance>& instances, const dynamic_array<unsigned>& indices,
                                         const Vector3f& terrainPosition, const Vector3f& terrainSize);
    static void EncapsulateBounds(MinMaxAABB& box, const TreeInstance& instance, const TreeDatabase::Prototypes& prototypes,
                                  const Vector3f& terrainPosition, const Vector3f& terrainSize);
};

inline Vector3f TreeWorldPosition(const TreeInstance& tree, const Vector3f& terrainPosition, const Vector3f& terrainSize)
{
    return Scale(tree.position, terrainSize) + terrainPosition;
}

// Orders instance indices far to near by their squared camera distance.
struct TreeInstanceIndexSorter
{
    explicit TreeInstanceIndexSorter(const std::vector<TreeInstance>& trees) : instances(&trees) {}
    bool operator()(unsigned a, unsigned b) const { return (*instances)[a].sqrCameraDistance > (*instances)[b].sqrCameraDistance; }
    const std::vector<TreeInstance>* instances;
};

// True (drop) for a tree without a scene node (-1 in the table, or an index
// the table does not reach) or not nearer than the limit.
struct CollectedTreeIndexFilter
{
    CollectedTreeIndexFilter(float sqrLimit, const std::vector<TreeInstance>& trees, const dynamic_array<int>& treeToSceneNode)
        : sqrDistance(sqrLimit), instances(&trees), sceneNodes(&treeToSceneNode) {}
    bool operator()(unsigned index) const
    {
        if (index >= sceneNodes->size() || (*sceneNodes)[index] == -1)
            return true;
        return !((*instances)[index].sqrCameraDistance < sqrDistance);
    }
    float sqrDistance;
    const std::vector<TreeInstance>* instances;
    const dynamic_array<int>* sceneNodes;
};
