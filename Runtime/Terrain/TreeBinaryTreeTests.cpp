// The partition of legacy-mesh trees (splits, insertion, the walk from a
// camera with its view cells and batch ageing, the billboard meshes and
// their quad limit) and the imposter texture (strip layout, re-rendering on
// a turn, the billboard tilt and squash), on a 100 x 20 x 100 terrain with
// trees built in code and a frustum that sees everything.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <vector>
#include "Runtime/Camera/Camera.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Terrain/ImposterRenderTexture.h"
#include "Runtime/Terrain/TreeBinaryTree.h"
#include "Runtime/Terrain/TreeRenderer.h"
#include "Runtime/Terrain/TreeTestSupport.h"

namespace tree_binary_tree_tests
{
using tree_test_support::TreeTest;

// A tree's normalised position is multiplied by this size, so 0.25, 0.5, 0.75 stands at world 25,
// 10, 75; the expected numbers below rely on it.
const Vector3f kTerrainSize(100.0f, 20.0f, 100.0f);

// Holds at most one partition and one renderer at a time, both over the same tree database.
// Instances and their scales must be in place before Build or Renderer is called, because the
// partition is computed at that moment.
class TreeBinaryTreeTest : public TreeTest
{
protected:
    // Both objects were built over Trees(), so they are deleted before the base class tears its
    // own state down.
    void TearDown() override
    {
        KORVI_DELETE(m_Renderer, kMemTerrain);
        KORVI_DELETE(m_Root, kMemTerrain);
        TreeTest::TearDown();
    }
    // Deletes the partition of the previous call, so node pointers kept from it dangle. The result
    // stays owned by the fixture and is null when the database holds no legacy-mesh tree.
    TreeBinaryTree* Build(int maxTrees = TreeRenderer::kMaxTreesPerLeaf)
    {
        KORVI_DELETE(m_Root, kMemTerrain);
        m_Root = TreeBinaryTreeBuilder::Build(Trees(), Vector3f::zero, kTerrainSize, maxTrees);
        return m_Root;
    }
    // Each call replaces the renderer, and references to the former one become invalid. The
    // renderer has a partition of its own, separate from m_Root.
    TreeRenderer& Renderer()
    {
        KORVI_DELETE(m_Renderer, kMemTerrain);
        m_Renderer = KORVI_NEW(TreeRenderer, kMemTerrain)(Trees(), Vector3f::zero);
        return *m_Renderer;
    }
    // Collects leaves depth first, left before right. The null test ends the recursion, since both
    // children of a leaf are null, and makes a null root yield no leaves.
    static void Leaves(TreeBinaryTree* node, std::vector<TreeBinaryTree*>& out)
    {
        if (node == nullptr)
            return;
        if (node->IsLeaf())
            out.push_back(node);
        Leaves(node->left, out);
        Leaves(node->right, out);
    }
    // One walk of a frame from a camera at (x, y, z) in world units.
    dynamic_array<unsigned> Walk(TreeRenderer& renderer, const Vector3f& camera, float sqrFadeEnd, float sqrTreeDistance)
    {
        dynamic_array<unsigned> nearBillboards(kMemTempAlloc);
        // The walk has to lie between these two calls: batches age over such a frame, and a leaf
        // that was not drawn in it loses its mesh.
        renderer.BeginBatchFrame();
        renderer.RenderRecurse(renderer.m_TreeBinaryTree, m_All, nearBillboards, camera, sqrFadeEnd, sqrTreeDistance);
        renderer.EndBatchFrame();
        return nearBillboards;
    }
    static std::vector<uint32_t> Indices(Mesh& mesh)
    {
        dynamic_array<uint32_t> out(kMemTempAlloc);
        mesh.GetTriangles(out, 0);
        return std::vector<uint32_t>(out.begin(), out.end());
    }

    // Planes with no normal: every box is inside.
    Plane m_All[6] = {Plane(Vector3f::zero, 1.0f), Plane(Vector3f::zero, 1.0f), Plane(Vector3f::zero, 1.0f),
                      Plane(Vector3f::zero, 1.0f), Plane(Vector3f::zero, 1.0f), Plane(Vector3f::zero, 1.0f)};
    TreeBinaryTree* m_Root = nullptr;
    TreeRenderer* m_Renderer = nullptr;
};

// Covers which trees enter the partition and on which axis a node splits, judged by the number of
// leaves and the normal of the root's plane.
TEST_F(TreeBinaryTreeTest, OnlyLegacyTreesArePartitionedAndLeavesSplitWhereTheTreesSpread)
{
    SetPrototypes({&LegacyTree(), &LODTree(2, 1)});
    // The last argument picks prototype 1, the LOD-group tree, so none of the 600 trees qualifies
    // and Build must return null rather than an empty root.
    Scatter(600, 0.1f, 0.9f, 0.1f, 0.9f, 1);
    EXPECT_EQ(Build(), nullptr) << "LOD-group trees only";

    struct Case { const char* what; float x0, x1, z0, z1; size_t leaves; float normalX, normalZ; };
    // In world units the first case spreads 80 along x and 2 along z, so it splits on x. The
    // square is 60 by 60, and the tie goes to z. A single point has no extent to divide, so its
    // 501 trees stay in one leaf.
    const Case cases[] = {
        {"spread along x", 0.1f, 0.9f, 0.5f, 0.52f, 2, 1, 0},
        {"one point", 0.5f, 0.5f, 0.5f, 0.5f, 1, 0, 0},
        {"a square splits on z", 0.2f, 0.8f, 0.2f, 0.8f, 2, 0, 1},
    };
    for (const Case& c : cases)
    {
        Trees().GetInstances().clear();
        Scatter(501, c.x0, c.x1, c.z0, c.z1);
        // The grid's last row is short: a corner tree makes the ranges exact.
        Trees().GetInstances().back().position = Vector3f(c.x1, 0.0f, c.z1);
        TreeBinaryTree* root = Build();
        ASSERT_NE(root, nullptr) << c.what;
        std::vector<TreeBinaryTree*> leaves;
        Leaves(root, leaves);
        EXPECT_EQ(leaves.size(), c.leaves) << c.what;
        // The leaf sizes must add up to the whole, which catches a split that drops a tree or puts
        // one on both sides.
        size_t total = 0;
        for (TreeBinaryTree* leaf : leaves)
            total += leaf->instances.size();
        EXPECT_EQ(total, 501u) << c.what;
        // The plane means something only when the root was split, so the one-leaf case leaves it
        // out.
        if (c.leaves == 2)
            EXPECT_EQ(root->splitPlane.normal, Vector3f(c.normalX, 0, c.normalZ)) << c.what;
    }
    // The bounds hold the trees' boxes: a 4 high tree at ground 0.
    EXPECT_FLOAT_EQ(m_Root->bounds.GetMax().y, 4.0f);
}

// Checks the insertion limit of a leaf first on the builder alone, then through the renderer,
// which must recover from the refusal by rebuilding.
TEST_F(TreeBinaryTreeTest, AddingToAFullLeafFailsAndTheRendererRebuilds)
{
    SetPrototypes({&LegacyTree()});
    struct Case { int held; bool added; };
    // The thousandth tree is the last one accepted: 999 held grows to 1000, while 1000 held
    // refuses the next. That is the limit of twice the build size that the header gives for
    // insertions.
    for (const Case& c : {Case{999, true}, Case{1000, false}})
    {
        Trees().GetInstances().clear();
        for (int i = 0; i < c.held; ++i)
            Trees().GetInstances().push_back(Tree(0.5f, 0.5f));
        TreeBinaryTree* root = Build();
        ASSERT_TRUE(root->IsLeaf()) << "one vertical line stays one leaf";
        // AddLastTree takes no instance; it reads the last one in the database, so the tree must
        // be appended first.
        Trees().GetInstances().push_back(Tree(0.5f, 0.5f));
        EXPECT_EQ(TreeBinaryTreeBuilder::AddLastTree(*root, Vector3f::zero, kTerrainSize, TreeRenderer::kMaxTreesPerLeaf), c.added) << c.held;
        // A refused insertion must leave the leaf as it was, hence the count stays at 1000 in the
        // second case.
        EXPECT_EQ(root->instances.size(), size_t(c.held) + (c.added ? 1 : 0));
    }
    // The last case left 1001 instances in the database, and the renderer partitions those now.
    // The tree pushed next is the 1002nd and unknown to it, so the leaf still counts 1001 until
    // InjectTree.
    TreeRenderer& renderer = Renderer();
    Trees().GetInstances().push_back(Tree(0.5f, 0.5f));
    ASSERT_EQ(renderer.m_TreeBinaryTree->instances.size(), 1001u);
    renderer.InjectTree(Trees().GetInstances().back());
    EXPECT_EQ(renderer.m_TreeBinaryTree->instances.size(), 1002u) << "the full leaf refused it: rebuilt with every tree";
}

// Trees fall into three groups by camera distance: meshes before the fade end, single billboards
// from there to the tree distance, and whole leaves drawn as one batch mesh.
TEST_F(TreeBinaryTreeTest, TheWalkSortsTreesByDistanceAndFarLeavesDrawAsBatches)
{
    SetPrototypes({&LegacyTree()});
    Scatter(2000, 0.0f, 1.0f, 0.0f, 1.0f);
    TreeRenderer& renderer = Renderer();
    const Vector3f camera(50, 10, 2);
    // The limits are squared: 400 is a fade end of 20 units and 3600 a tree distance of 60. The
    // camera stands near the z = 0 edge, so the 100 deep terrain reaches past both.
    const dynamic_array<unsigned> nearBillboards = Walk(renderer, camera, 400.0f, 3600.0f);
    const std::vector<TreeInstance>& trees = Trees().GetInstances();
    ASSERT_FALSE(renderer.m_MeshTrees.empty());
    ASSERT_FALSE(nearBillboards.empty());
    for (unsigned i : renderer.m_MeshTrees)
        EXPECT_LT(trees[i].sqrCameraDistance, 400.0f);
    for (unsigned i : nearBillboards)
    {
        EXPECT_GE(trees[i].sqrCameraDistance, 400.0f);
        EXPECT_LT(trees[i].sqrCameraDistance, 3600.0f);
    }
    // Every batch belongs to a leaf entirely beyond the fade end and within the tree distance.
    ASSERT_FALSE(renderer.m_BatchedNodes.empty());
    for (TreeBinaryTree* leaf : renderer.m_BatchedNodes)
    {
        ASSERT_NE(leaf->batchMesh, nullptr);
        // Each tree contributes one quad, four vertices and six indices, so a leaf of 250 trees
        // would give 1000 vertices and 1500 indices.
        EXPECT_EQ(leaf->batchMesh->GetVertexCount(), leaf->instances.size() * 4);
        EXPECT_EQ(std::string(leaf->batchMesh->GetName()), "tree billboard");
        EXPECT_EQ(leaf->batchState, TreeBinaryTree::kBatchDrawn);
        EXPECT_EQ(Indices(*leaf->batchMesh).size(), leaf->instances.size() * 6) << "sorted for its view cell";
    }
}

// Compares the walk's near billboards with a brute-force list made by testing each tree's own box
// against the same planes. A leaf's box meeting the frustum is not enough for its trees to be
// listed.
TEST_F(TreeBinaryTreeTest, NearBillboardsAreTheTreesWhoseOwnBoxesMeetTheFrustum)
{
    SetPrototypes({&LegacyTree()});
    Scatter(400, 0.05f, 0.95f, 0.05f, 0.95f);
    // Scales that move a box across the cutting plane, a mirrored one among them.
    for (size_t i = 0; i < Trees().GetInstances().size(); ++i)
        Trees().GetInstances()[i].widthScale = i % 7 == 3 ? -2.5f : 0.5f + 0.25f * float(i % 5);
    // Created after the scales are set, because the node bounds are built from the scaled tree
    // boxes. The 400 trees fit in a single leaf, so every case below acts on that one leaf.
    TreeRenderer& renderer = Renderer();
    ASSERT_NE(renderer.m_TreeBinaryTree, nullptr);
    const Plane pass(Vector3f::zero, 1.0f);
    struct Case { const char* what; Plane plane; size_t least, most; };
    // The plane at x = 50 keeps points with x - 50 >= 0, about half the trees plus the boxes that
    // straddle it. The slanted normal normalises to (2/3, 1/3, -2/3), so on the ground it keeps z
    // up to x + 4.5. The least and most counts stop two equally wrong lists from passing.
    const Case cases[] = {
        {"the leaf inside every plane", pass, 350, 400},
        {"a plane cutting the leaf at x = 50", Plane(Vector3f(1, 0, 0), -50.0f), 150, 250},
        {"a slanted plane cutting it", Plane(Normalize(Vector3f(1, 0.5f, -1)), 3.0f), 100, 300},
        {"the leaf outside a plane", Plane(Vector3f(1, 0, 0), -500.0f), 0, 0},
    };
    const Vector3f camera(50.0f, 5.0f, 50.0f);
    // Trees within 5 units are meshes. The 300 unit tree distance exceeds the terrain's diagonal
    // of about 141, so distance drops no tree and only the planes decide.
    const float sqrFadeEnd = 5.0f * 5.0f, sqrTreeDistance = 300.0f * 300.0f;
    for (const Case& c : cases)
    {
        Plane planes[6] = {c.plane, pass, pass, pass, pass, pass};
        // Walk passes m_All to the renderer, so overwriting all six planes is how a case sets its
        // frustum; nothing remains of the case before.
        std::copy(planes, planes + 6, m_All);
        dynamic_array<unsigned> walked = Walk(renderer, camera, sqrFadeEnd, sqrTreeDistance);
        std::vector<unsigned> got(walked.begin(), walked.end()), expected;
        const std::vector<TreeInstance>& trees = Trees().GetInstances();
        for (unsigned i = 0; i < trees.size(); ++i)
        {
            // Only x and z count here, matching the horizontal distance by which the walk sorts
            // trees into meshes and billboards.
            const float dx = trees[i].position.x * 100.0f - camera.x, dz = trees[i].position.z * 100.0f - camera.z;
            if (dx * dx + dz * dz < sqrFadeEnd)
                continue;
            MinMaxAABB box;
            TreeBinaryTreeBuilder::EncapsulateBounds(box, trees[i], Trees().GetPrototypes(), Vector3f::zero, kTerrainSize);
            if (IntersectAABBFrustumFull(AABB(box), planes))
                expected.push_back(i);
        }
        // The expected list is ascending by construction, whereas the order of the walk is no part
        // of this check, so only its result is sorted.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, expected) << c.what;
        EXPECT_GE(got.size(), c.least) << c.what;
        EXPECT_LE(got.size(), c.most) << c.what;
        // Trees culled by the planes count as mesh trees too. With the leaf outside a plane got is
        // empty, and all 400 must be in m_MeshTrees. The sum also shows that the list does not
        // pile up from one walk to the next.
        EXPECT_EQ(renderer.m_MeshTrees.size() + got.size(), trees.size()) << c.what << ": every other tree is a mesh tree";
    }
}

// Follows one leaf through drawn, not drawn and drawn again, then checks the back-to-front order
// of its quads.
TEST_F(TreeBinaryTreeTest, ABatchLivesWhileItsLeafIsDrawnAndAViewCellSortsItsQuads)
{
    SetPrototypes({&LegacyTree()});
    Scatter(400, 0.4f, 0.6f, 0.4f, 0.6f);
    TreeRenderer& renderer = Renderer();
    TreeBinaryTree* leaf = renderer.m_TreeBinaryTree;
    ASSERT_TRUE(leaf->IsLeaf());
    int builds = 0, lastID = 0;
    // The leaf covers z from 40 to 60 and the tree distance is 500. From z = -100 it is at least
    // 140 away and gets a batch; from z = -1000 it is at least 1040 away and gets none.
    const Vector3f seen(50, 10, -100), unseen(50, 10, -1000);
    for (const Vector3f& camera : {seen, unseen, seen})
    {
        Walk(renderer, camera, 100.0f, 250000.0f);
        // Meshes are told apart by instance ID, since a new mesh may be allocated at the address
        // of the destroyed one.
        if (leaf->batchMesh != nullptr && leaf->batchMesh->GetInstanceID() != lastID)
            builds++, lastID = leaf->batchMesh->GetInstanceID();
        if (camera == unseen)
            EXPECT_EQ(leaf->batchMesh, nullptr) << "not drawn: destroyed";
    }
    // The first walk builds one mesh, the second destroys it and the third has to build another.
    EXPECT_EQ(builds, 2);

    // From south of the leaf (cell 7) the quads go far (north) to near; from
    // above (cell 4) they keep the tree order.
    EXPECT_EQ(leaf->batchSortCell, 7);
    std::vector<uint32_t> indices = Indices(*leaf->batchMesh);
    const std::vector<TreeInstance>& trees = Trees().GetInstances();
    // An index divided by 4 gives the quad's slot in the leaf, and the slot gives the tree: index
    // 12 is slot 3, the tree leaf->instances[3]. The first of a quad's six indices is enough to
    // identify it.
    for (size_t q = 1; q < indices.size() / 6; ++q)
        EXPECT_GE(trees[leaf->instances[indices[(q - 1) * 6] / 4]].position.z, trees[leaf->instances[indices[q * 6] / 4]].position.z);
}

// With nine trees the whole index list can be compared exactly, 9 times 6 making 54 entries.
TEST_F(TreeBinaryTreeTest, AboveALeafTheQuadsKeepTheTreeOrderWithTheQuadPattern)
{
    SetPrototypes({&LegacyTree()});
    Scatter(9, 0.4f, 0.6f, 0.4f, 0.6f);
    TreeRenderer& renderer = Renderer();
    // Over the leaf the horizontal distance is 0: only a fade end below 0
    // leaves it to its batch.
    TreeBinaryTree* leaf = renderer.m_TreeBinaryTree;
    Walk(renderer, Vector3f(50, 50, 50), -1.0f, 250000.0f);
    ASSERT_EQ(leaf->batchSortCell, 4);
    std::vector<uint32_t> indices = Indices(*leaf->batchMesh);
    ASSERT_EQ(indices.size(), 54u);
    for (uint32_t q = 0; q < 9; ++q)
    {
        // Two triangles share the edge between the second and third vertices. Quad 2 gives 8, 9,
        // 10 and 10, 9, 11.
        const uint32_t expected[6] = {4 * q, 4 * q + 1, 4 * q + 2, 4 * q + 2, 4 * q + 1, 4 * q + 3};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(indices[q * 6 + i], expected[i]) << q;
    }
}

// Checks the vertex data of a single billboard against hand-computed sizes, then the splitting of
// a large set into several meshes.
TEST_F(TreeBinaryTreeTest, BillboardQuadsCarryTheTreeSizesAndManyNearTreesSplitIntoMeshesThatDoNotWrap)
{
    SetPrototypes({&LegacyTree(Vector3f(-1, 0, -2), Vector3f(1, 5, 1))});
    TreeInstance tree = Tree(0.25f, 0.75f);
    tree.position.y = 0.5f;
    tree.widthScale = 2.0f;
    tree.color = ColorRGBA32(255, 128, 0, 255);
    tree.lightmapColor = ColorRGBA32(255, 255, 255, 255);
    Trees().GetInstances() = {tree};
    TreeRenderer& renderer = Renderer();
    const TreeDatabase::Prototype& p = Trees().GetPrototypes()[0];
    Mesh& one = Own(static_cast<Mesh*>(Object::Produce(Mesh::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault)));
    one.Reset();
    dynamic_array<unsigned> only(kMemTempAlloc);
    only.push_back(0);
    renderer.GenerateBillboardMesh(one, only, true);
    ASSERT_EQ(one.GetVertexCount(), 4u);
    uint32_t channels = 0;
    // Each present channel sets its bit. The expected 0x1d is binary 11101, so channel 1 must be
    // absent and channels 0, 2, 3 and 4 present.
    for (int c = 0; c < 5; ++c)
        channels |= one.GetVertexData().HasChannel(c) ? 1u << c : 0u;
    EXPECT_EQ(channels, 0x1du) << "position, colour, two texture coordinates";
    std::vector<Vector2f> uv1(4);
    one.ExtractUvArray(1, &uv1[0].x, 2);
    // The farthest horizontal bound is 2, so billboardWidth is 1.9 * 2 = 3.8. The tree's width
    // scale of 2 and the halving cancel out, leaving 3.8 on each side.
    const float halfWidth = p.billboardWidth * 2.0f * 0.5f;
    EXPECT_FLOAT_EQ(uv1[0].x, -halfWidth);
    EXPECT_FLOAT_EQ(uv1[3].x, halfWidth);
    EXPECT_FLOAT_EQ(uv1[3].y, 5.0f) << "top: bounds top; the tree is taller than wide";
    EXPECT_FLOAT_EQ(uv1[0].y, 0.0f);
    // The vertex position is the tree's foot in world units, 0.25 * 100, 0.5 * 20 and 0.75 * 100;
    // the size of the quad travels in the second texture coordinate instead.
    EXPECT_EQ(*one.GetVertexBegin(), Vector3f(25.0f, 10.0f, 75.0f));
    EXPECT_EQ(*one.GetColorBegin(), ColorRGBA32(255, 128, 0, 255));

    Trees().GetInstances().clear();
    // 20000 quads need 80000 vertices, more than the 65536 a 16-bit index can address. In a single
    // mesh such indices would wrap onto other trees' vertices.
    Scatter(20000, 0.0f, 1.0f, 0.0f, 1.0f);
    dynamic_array<unsigned> all(kMemTempAlloc);
    for (unsigned i = 0; i < 20000; ++i)
        all.push_back(i);
    ASSERT_EQ(renderer.BuildNearBillboardMeshes(all), 2u);
    size_t quads = 0;
    for (Mesh* mesh : renderer.m_NearBillboardMeshes)
    {
        ASSERT_LE(mesh->GetVertexCount(), 4u * TreeRenderer::kMaxQuadsPerBillboardMesh);
        const std::vector<uint32_t> indices = Indices(*mesh);
        for (uint32_t index : indices)
            ASSERT_LT(index, mesh->GetVertexCount());
        // Every quad's six indices stay inside its own four vertices.
        for (size_t q = 0; q < indices.size() / 6; ++q)
            for (int i = 0; i < 6; ++i)
                ASSERT_EQ(indices[q * 6 + i] / 4, q);
        quads += indices.size() / 6;
    }
    EXPECT_EQ(quads, 20000u);
    renderer.CleanupBillboardMeshes();
    EXPECT_TRUE(renderer.m_NearBillboardMeshes.empty());
}

// Adds nothing to the fixture; it groups the imposter tests under a name of their own.
class TreeImposterTest : public TreeBinaryTreeTest
{
};

TEST_F(TreeImposterTest, StripsShareTheTextureWidthWithAOneTexelGap)
{
    struct Case { int prototypes; int width; };
    for (const Case& c : {Case{2, 512}, Case{20, 2048}})
    {
        std::vector<GameObject*> prefabs(size_t(c.prototypes), &LODTree(1, -1));
        SetPrototypes(prefabs);
        ImposterRenderTexture imposter(Trees());
        ASSERT_TRUE(imposter.m_Supported);
        ASSERT_NE(imposter.m_MipmapTexture, nullptr);
        EXPECT_EQ(imposter.m_MipmapTexture->GetWidth(), c.width) << c.prototypes;
        EXPECT_EQ(imposter.m_MipmapTexture->GetHeight(), 256);
        EXPECT_EQ(std::string(imposter.m_MipmapTexture->GetName()), "Tree Imposter Texture");
        EXPECT_EQ(imposter.m_MipmapTexture->GetHideFlags(), 61);
        EXPECT_EQ(imposter.m_Camera->GetGameObject().GetHideFlags(), 61);
        EXPECT_EQ(std::string(imposter.m_Camera->GetGameObject().GetName()), "Imposter Camera");
        ASSERT_EQ(imposter.m_Areas.size(), size_t(c.prototypes));
        if (c.prototypes == 2)
        {
            // The expected share of a strip is 256 / 514, about 0.498. Its area gives up one texel
            // at each side, so the first starts at 1 / 512 and the second at about 0.5.
            const float inv = 1.0f / 512.0f, fraction = 256.0f / 514.0f;
            EXPECT_FLOAT_EQ(imposter.m_Areas[0].x, inv);
            EXPECT_FLOAT_EQ(imposter.m_Areas[0].width, fraction - 2 * inv);
            EXPECT_FLOAT_EQ(imposter.m_Areas[1].x, fraction + inv);
            EXPECT_FLOAT_EQ(imposter.m_Areas[1].height, 1.0f);
        }
    }
    // 700 is 188 away from 512 and 324 from 1024; 800 is 288 and 224 away, so it goes up.
    EXPECT_EQ(ImposterRenderTexture::TextureWidthForTotal(700.0f, 2048), 512) << "nearer to 512 than to 1024";
    EXPECT_EQ(ImposterRenderTexture::TextureWidthForTotal(800.0f, 2048), 1024);

    // The caps are global to the process. They are restored right after the constructor, before
    // any expectation, so that later tests see the real device.
    const bool saved = GetGraphicsCaps().supportsRenderTextures;
    GetGraphicsCaps().supportsRenderTextures = false;
    ImposterRenderTexture inert(Trees());
    GetGraphicsCaps().supportsRenderTextures = saved;
    EXPECT_FALSE(inert.m_Supported);
    EXPECT_TRUE(inert.m_Areas.empty());
    EXPECT_EQ(inert.m_Camera, nullptr);
    EXPECT_EQ(inert.GetTargetTexture(), nullptr);
}

TEST_F(TreeImposterTest, TiltAndSquashFollowThePitch)
{
    SetPrototypes({&LegacyTree()});
    ImposterRenderTexture imposter(Trees());
    struct Case { float degrees; float tilt; float squash; };
    // The squash values fit x = (degrees - 40) / 50 put through 3x² - 2x³ with a floor of 0.1: 65
    // gives x = 0.5 and 0.5, 60 gives x = 0.4 and 0.48 - 0.128 = 0.352. Tilt is one minus the
    // cosine, so the sign of the pitch does not matter.
    const Case cases[] = {
        {30.0f, 1.0f - std::cos(30.0f * float(M_PI) / 180.0f), 0.1f},
        {65.0f, 1.0f - std::cos(65.0f * float(M_PI) / 180.0f), 0.5f},
        {300.0f, 0.5f, 0.352f},  // as -60: x = 0.4
        {0.0f, 0.0f, 0.1f},
    };
    for (const Case& c : cases)
    {
        // The pitch is written directly, in radians, so no camera has to render for this check.
        imposter.m_LastPitch = c.degrees * float(M_PI) / 180.0f;
        float tilt = 0, squash = 0;
        imposter.GetBillboardParams(tilt, squash);
        EXPECT_NEAR(tilt, c.tilt, 1e-4f) << c.degrees;
        EXPECT_NEAR(squash, c.squash, 1e-4f) << c.degrees;
    }
}

TEST_F(TreeImposterTest, OnlyATurnOfMoreThanATenthOfADegreeRendersAgain)
{
    SetPrototypes({&LegacyTree()});
    // The format is forced on for the constructor and the first update, and put back before the
    // first expectation and before the skip, either of which could otherwise leave the global caps
    // altered.
    const bool format = GetGraphicsCaps().supportsRenderTextureFormat[0];
    GetGraphicsCaps().supportsRenderTextureFormat[0] = true;
    ImposterRenderTexture imposter(Trees());
    GameObject& viewer = objects.MakeGameObject("Viewer", Vector3f::zero, "Camera");
    Camera& camera = *viewer.QueryComponent<Camera>();
    Transform& transform = viewer.GetComponentTransform();
    transform.SetLocalEulerAngles(Vector3f(20.0f, 40.0f, 0.0f));
    imposter.UpdateImposters(camera);
    const float pitch = imposter.m_LastPitch;
    const bool created = imposter.GetTargetTexture()->IsCreated();
    GetGraphicsCaps().supportsRenderTextureFormat[0] = format;
    EXPECT_NEAR(pitch, 20.0f * float(M_PI) / 180.0f, 1e-3f);
    if (!created)
        GTEST_SKIP() << "this device makes no render surfaces: every update renders";
    struct Case { float turn; bool renders; };
    float yaw = 40.0f;
    // The turns add up: the yaw goes from 40 to 40.05 and then to 40.25. The second step is above
    // a tenth of a degree whether measured from the last update or from the last rendered view.
    for (const Case& c : {Case{0.05f, false}, Case{0.2f, true}})
    {
        // An update that skips rendering changes this counter, while one that renders leaves it
        // alone, so an equal value afterwards means the imposters were rendered.
        const int unchanged = imposter.m_UnchangedFrames;
        yaw += c.turn;
        transform.SetLocalEulerAngles(Vector3f(20.0f, yaw, 0.0f));
        imposter.UpdateImposters(camera);
        EXPECT_EQ(imposter.m_UnchangedFrames == unchanged, c.renders) << c.turn;
    }
}
}
