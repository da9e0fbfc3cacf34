/*
 * Partitions the legacy mesh trees of a terrain into a binary tree of nodes split by vertical
 * planes. Build collects the indices of the matching instances into a root, and Split hands them
 * down until a node is small enough or cannot be divided; a divided node keeps no indices of its
 * own. AddLastTree later follows the same planes to place one more instance without rebuilding.
 * The nodes store indices into the database's instance list, so they hold good just as long as
 * that list keeps its order.
 */
#include "Runtime/Terrain/TreeBinaryTree.h"
#include <cmath>
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Graphics/Mesh/Mesh.h"

namespace
{
    // Below this half size the trees of a node stand on one vertical line.
    const float kSplitEpsilon = 1e-6f;

    // Gives null for an index outside the list; the sign is tested first because -1 cast to size_t
    // would become a huge number.
    const TreeDatabase::Prototype* PrototypeOf(const TreeInstance& tree, const TreeDatabase::Prototypes& prototypes)
    {
        return tree.index >= 0 && size_t(tree.index) < prototypes.size() ? &prototypes[size_t(tree.index)] : nullptr;
    }
}

TreeBinaryTree::TreeBinaryTree(TreeDatabase* owner)
    : database(owner), instances(kMemTerrain), batchMesh(nullptr), batchSortCell(0), requestedSortCell(0), batchState(kBatchNone),
      left(nullptr), right(nullptr)
{
}

TreeBinaryTree::~TreeBinaryTree()
{
    DestroyBatch();
    KORVI_DELETE(right, kMemTerrain);
    KORVI_DELETE(left, kMemTerrain);
}

// The ID saved by SetBatch goes along with the pointer, since the pointer alone cannot tell
// whether the mesh has been destroyed elsewhere.
void TreeBinaryTree::DestroyBatch()
{
    DestroyIfStillAlive(batchMesh, batchMeshID);
    batchMesh = nullptr;
    batchMeshID = 0;
}

// The previous mesh is overwritten, not destroyed, so DestroyBatch has to come first if there is
// one. The ID is taken now, while the mesh is known to be alive.
void TreeBinaryTree::SetBatch(Mesh* mesh)
{
    batchMesh = mesh;
    batchMeshID = mesh != nullptr ? mesh->GetInstanceID() : 0;
}

void TreeBinaryTreeBuilder::EncapsulateBounds(MinMaxAABB& box, const TreeInstance& tree, const TreeDatabase::Prototypes& prototypes,
                                              const Vector3f& terrainPosition, const Vector3f& terrainSize)
{
    const Vector3f position = TreeWorldPosition(tree, terrainPosition, terrainSize);
    const TreeDatabase::Prototype* prototype = PrototypeOf(tree, prototypes);
    // A tree without a valid prototype has no size and counts as a point.
    if (prototype == nullptr)
    {
        box.Encapsulate(position);
        return;
    }
    // Width scales x and z, height scales y. With prototype centre (0, 5, 0), extent (2, 5, 2),
    // width 0.5 and height 2, the box reaches from (-1, 0, -1) to (1, 20, 1) around the tree's
    // position.
    const Vector3f scale(tree.widthScale, tree.heightScale, tree.widthScale);
    const Vector3f center = Scale(prototype->bounds.GetCenter(), scale), extent = Scale(prototype->bounds.GetExtent(), scale);
    box.Encapsulate(position + center - extent);
    box.Encapsulate(position + center + extent);
}

MinMaxAABB TreeBinaryTreeBuilder::CalculateBounds(const std::vector<TreeInstance>& instances, const dynamic_array<unsigned>& indices,
                                                  const TreeDatabase::Prototypes& prototypes, const Vector3f& terrainPosition,
                                                  const Vector3f& terrainSize)
{
    // With nothing to enclose, the result is a box of no size at the terrain's corner instead of
    // an unfilled one.
    if (indices.empty())
        return MinMaxAABB(terrainPosition, terrainPosition);
    MinMaxAABB box;
    for (unsigned index : indices)
        EncapsulateBounds(box, instances[index], prototypes, terrainPosition, terrainSize);
    return box;
}

// Encloses the trees' positions without their prototypes' size, as the split depends on where
// trees stand. Scaling comes last: x positions 0.2 and 0.6 on a terrain 1000 wide at x = 100 give
// 300 to 700.
MinMaxAABB TreeBinaryTreeBuilder::CalculatePosBounds(const std::vector<TreeInstance>& instances, const dynamic_array<unsigned>& indices,
                                                     const Vector3f& terrainPosition, const Vector3f& terrainSize)
{
    if (indices.empty())
        return MinMaxAABB(terrainPosition, terrainPosition);
    MinMaxAABB normalised;
    for (unsigned index : indices)
        normalised.Encapsulate(instances[index].position);
    return MinMaxAABB(Scale(normalised.GetMin(), terrainSize) + terrainPosition, Scale(normalised.GetMax(), terrainSize) + terrainPosition);
}

// Returns null when no instance has a legacy mesh prototype; otherwise the caller owns the root,
// whose destructor deletes the nodes below it.
TreeBinaryTree* TreeBinaryTreeBuilder::Build(TreeDatabase& database, const Vector3f& terrainPosition, const Vector3f& terrainSize, int maxTreesPerLeaf)
{
    const std::vector<TreeInstance>& trees = database.GetInstances();
    const TreeDatabase::Prototypes& prototypes = database.GetPrototypes();
    dynamic_array<unsigned> legacy(kMemTempAlloc);
    for (size_t i = 0; i < trees.size(); ++i)
    {
        const TreeDatabase::Prototype* prototype = PrototypeOf(trees[i], prototypes);
        if (prototype != nullptr && prototype->kind == TreeDatabase::kTreeKindLegacyMesh)
            legacy.push_back(unsigned(i));
    }
    if (legacy.empty())
        return nullptr;
    TreeBinaryTree* root = KORVI_NEW(TreeBinaryTree, kMemTerrain)(&database);
    // The indices are copied out of the temporary list, because the node outlives this call.
    root->instances.assign(legacy.begin(), legacy.end());
    Split(*root, terrainPosition, terrainSize, maxTreesPerLeaf);
    return root;
}

void TreeBinaryTreeBuilder::Split(TreeBinaryTree& node, const Vector3f& terrainPosition, const Vector3f& terrainSize, int maxTreesPerLeaf)
{
    const std::vector<TreeInstance>& trees = node.database->GetInstances();
    // Bounds are set ahead of the early returns, so a node that stays a leaf has them too.
    node.bounds = CalculateBounds(trees, node.instances, node.database->GetPrototypes(), terrainPosition, terrainSize);
    // A negative limit counts as 0, which divides nodes until their trees can no longer be
    // separated.
    if (node.instances.size() <= size_t(maxTreesPerLeaf < 0 ? 0 : maxTreesPerLeaf))
        return;
    const MinMaxAABB positions = CalculatePosBounds(trees, node.instances, terrainPosition, terrainSize);
    const Vector3f half = (positions.GetMax() - positions.GetMin()) * 0.5f;
    if (half.x <= kSplitEpsilon && half.z <= kSplitEpsilon)
        return;
    // Splits across the longer horizontal side, z on a tie. For x from 300 to 700 the plane is x -
    // 500 = 0: a tree at 600 lies 100 in front and goes left, one at 400 lies behind and goes
    // right.
    const Vector3f axis = half.x > half.z ? Vector3f(1, 0, 0) : Vector3f(0, 0, 1);
    const Vector3f center = (positions.GetMin() + positions.GetMax()) * 0.5f;
    node.splitPlane = Plane(axis, -Dot(axis, center));

    dynamic_array<unsigned> positive(kMemTerrain), negative(kMemTerrain);
    for (unsigned index : node.instances)
    {
        if (node.splitPlane.GetSide(TreeWorldPosition(trees[index], terrainPosition, terrainSize)))
            positive.push_back(index);
        else
            negative.push_back(index);
    }
    // Rounding can put nearly coincident trees all on one side; dividing then would recurse on the
    // same set without end, so the node stays a leaf and keeps its indices.
    if (positive.empty() || negative.empty())
        return;
    // The positive side must become the left child, because AddLastTree descends by that rule.
    node.instances.clear();
    node.left = KORVI_NEW(TreeBinaryTree, kMemTerrain)(node.database);
    node.left->instances.swap(positive);
    node.right = KORVI_NEW(TreeBinaryTree, kMemTerrain)(node.database);
    node.right->instances.swap(negative);
    Split(*node.left, terrainPosition, terrainSize, maxTreesPerLeaf);
    Split(*node.right, terrainPosition, terrainSize, maxTreesPerLeaf);
}

// Expects the new tree to be the last in the database already. False means that no leaf holds it,
// although bounds on the path may have grown and the leaf's batch may be gone.
bool TreeBinaryTreeBuilder::AddLastTree(TreeBinaryTree& root, const Vector3f& terrainPosition, const Vector3f& terrainSize, int maxTreesPerLeaf)
{
    const std::vector<TreeInstance>& trees = root.database->GetInstances();
    if (trees.empty())
        return false;
    const unsigned index = unsigned(trees.size() - 1);
    const TreeInstance& tree = trees[index];
    const TreeDatabase::Prototypes& prototypes = root.database->GetPrototypes();
    const Vector3f position = TreeWorldPosition(tree, terrainPosition, terrainSize);
    // Iterative descent: the depth is the partition's, not the stack's.
    TreeBinaryTree* node = &root;
    for (;;)
    {
        // Grown at every level on the way down, so that each ancestor encloses the new tree as
        // well.
        EncapsulateBounds(node->bounds, tree, prototypes, terrainPosition, terrainSize);
        if (node->IsLeaf())
            break;
        node = node->splitPlane.GetSide(position) ? node->left : node->right;
    }
    node->batchSortCell = -1;
    // A batch made earlier does not contain the new tree, so it is dropped and the leaf returns to
    // the unbatched state.
    if (node->batchState != TreeBinaryTree::kBatchNone)
    {
        node->batchState = TreeBinaryTree::kBatchNone;
        node->DestroyBatch();
    }
    if (node->instances.empty())
    {
        node->instances.push_back(index);
        // Recalculated instead of extended, since an empty leaf's box sits at the terrain's corner
        // and would stretch from there to the tree.
        node->bounds = CalculateBounds(trees, node->instances, prototypes, terrainPosition, terrainSize);
        return true;
    }
    // A leaf may grow to twice the build limit before it refuses: with a limit of 50, the
    // hundredth tree is accepted and the next is not. With a limit of 0 or less, a leaf that holds
    // a tree refuses at once.
    if (node->instances.size() >= 2 * size_t(maxTreesPerLeaf < 0 ? 0 : maxTreesPerLeaf))
        return false;
    node->instances.push_back(index);
    EncapsulateBounds(node->bounds, tree, prototypes, terrainPosition, terrainSize);
    return true;
}
