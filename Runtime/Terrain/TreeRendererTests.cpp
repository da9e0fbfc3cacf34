// The per-camera tree renderer and its tree instance renderers: which trees
// get renderers and scene nodes (legacy trees, LOD-group trees with their
// LOD masks and billboard last), the null database of unusable prototypes,
// disabled nodes, wind ticked once a frame, edits (inject, update, reload),
// light probes, layers and masks, and the allocator the renderers live in.
#include <gtest/gtest.h>
#include <cstdint>
#include "Runtime/Camera/Culling/IndexList.h"
#include "Runtime/Graphics/Billboard/BillboardAsset.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Terrain/SpeedTreeWindAsset.h"
#include "Runtime/Terrain/Tree.h"
#include "Runtime/Terrain/TreeIntermediateRenderer.h"
#include "Runtime/Terrain/TreeRenderer.h"
#include "Runtime/Terrain/TreeTestSupport.h"

namespace tree_renderer_tests
{
using tree_test_support::TreeTest;

class TreeRendererTest : public TreeTest
{
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        m_OwnTime = GetTimeManagerPtr() == nullptr;
        if (m_OwnTime)
            InstallManager<TimeManager>(ManagerContext::kTimeManager);
        GetTimeManager().SetClocks(0.0, 0.0, 0.0, 0);
    }
    void TearDown() override
    {
        KORVI_DELETE(m_Renderer, kMemTerrain);
        if (m_OwnTime)
            RemoveManager(ManagerContext::kTimeManager);
        TreeTest::TearDown();
    }
    TreeRenderer& MakeRenderer()
    {
        KORVI_DELETE(m_Renderer, kMemTerrain);
        m_Renderer = KORVI_NEW(TreeRenderer, kMemTerrain)(Trees(), Vector3f(10, 0, 20));
        return *m_Renderer;
    }
    SpeedTreeWindAsset& WindAsset()
    {
        SpeedTreeWindAsset& asset =
            Own(static_cast<SpeedTreeWindAsset*>(Object::Produce(SpeedTreeWindAsset::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault)));
        asset.Reset();
        asset.AwakeFromLoad(kDefaultAwakeFromLoad);
        return asset;
    }
    BillboardAsset& Billboard()
    {
        BillboardAsset& asset = Own(static_cast<BillboardAsset*>(Object::Produce(BillboardAsset::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault)));
        asset.Reset();
        asset.SetMaterial(PPtr<Material>(&MakeMaterial()));
        return asset;
    }
    // An LOD tree whose billboard LOD has an asset, and whose first level may carry a Tree with wind.
    GameObject& WindyLODTree(bool wind, bool billboardAsset = true)
    {
        GameObject& prefab = LODTree(2, 1);
        const LODGroup& group = *prefab.QueryComponent<LODGroup>();
        Renderer* first = group.GetLOD(0).renderers[0].renderer;
        if (wind)
        {
            AddComponent(first->GetGameObject(), "Tree");
            static_cast<Material*>(first->GetMaterial(0))->SetFloat(Prismel::FastPropertyName("_WindQuality"), 3.0f);
            first->GetGameObject().QueryComponent<::Tree>()->SetSpeedTreeWindAsset(PPtr<SpeedTreeWindAsset>(&WindAsset()));
        }
        if (billboardAsset)
            static_cast<BillboardRenderer*>(static_cast<Renderer*>(group.GetLOD(1).renderers[0].renderer))->SetBillboard(PPtr<BillboardAsset>(&Billboard()));
        return prefab;
    }
    static TreeIntermediateRenderer& At(const dynamic_array<SceneNode>& nodes, size_t i) { return *static_cast<TreeIntermediateRenderer*>(nodes[i].renderer); }

    TreeRenderer* m_Renderer = nullptr;
    bool m_OwnTime = false;
};

TEST_F(TreeRendererTest, UnusablePrototypesGiveARendererWithoutDatabaseThatDoesNothing)
{
    SetPrototypes({&MakeMeshObject("Bare", nullptr, {})});
    Trees().GetInstances() = {Tree(0.5f, 0.5f)};
    TreeRenderer& renderer = MakeRenderer();
    EXPECT_EQ(renderer.m_Database, nullptr);
    EXPECT_EQ(renderer.m_TreeBinaryTree, nullptr);
    EXPECT_EQ(renderer.GetLODGroupManager(), nullptr);
    renderer.InjectTree(Trees().GetInstances()[0]);
    renderer.TreeUpdated(0);
    renderer.ReloadTrees();
    renderer.UpdateProbeIndex(0, 10);
    dynamic_array<SceneNode> nodes(kMemTempAlloc);
    dynamic_array<AABB> bounds(kMemTempAlloc);
    renderer.CollectTreeRenderers(nodes, bounds);
    EXPECT_TRUE(nodes.empty());
}

TEST_F(TreeRendererTest, LegacyTreesGetOneNodeEachOfferedOnlyAsMeshTrees)
{
    SetPrototypes({&LegacyTree(), &MakeMeshObject("Bare", nullptr, {})});
    TreeInstance flat = Tree(0.5f, 0.5f);
    flat.widthScale = 0.0f;
    Trees().GetInstances() = {Tree(0.25f, 0.75f), flat, Tree(0.1f, 0.1f, 1)};
    TreeRenderer& renderer = MakeRenderer();
    ASSERT_EQ(renderer.m_LegacyNodes.size(), 2u);
    EXPECT_EQ(renderer.m_TreeToSceneNode[2], -1) << "an unusable prototype has no renderer";
    EXPECT_FALSE(renderer.m_LegacyNodes[0].disable);
    EXPECT_TRUE(renderer.m_LegacyNodes[1].disable) << "width 0";
    const AABB& box = renderer.m_LegacyBounds[0];
    EXPECT_FLOAT_EQ(box.GetCenter().x, 10.0f + 25.0f);
    EXPECT_FLOAT_EQ(box.GetCenter().z, 20.0f + 75.0f);
    EXPECT_FLOAT_EQ(box.GetCenter().y, 2.0f) << "the 4 high tree on ground 0";

    dynamic_array<SceneNode> nodes(kMemTempAlloc);
    dynamic_array<AABB> bounds(kMemTempAlloc);
    renderer.CollectTreeRenderers(nodes, bounds);
    EXPECT_TRUE(nodes.empty()) << "no mesh trees this frame";
    renderer.m_MeshTrees.push_back(0);
    renderer.m_MeshTrees.push_back(2);
    renderer.CollectTreeRenderers(nodes, bounds);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].renderer, renderer.m_LegacyNodes[0].renderer);

    // Renderers live in the renderer's allocator, aligned for anything.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(nodes[0].renderer) % alignof(std::max_align_t), 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(renderer.m_LegacyNodes[1].renderer) % alignof(std::max_align_t), 0u);
    EXPECT_EQ(TreeIntermediateRenderer::s_Allocator, nullptr) << "set only while renderers are made";

    // A lost mesh: no render node.
    TreeIntermediateRenderer& legacy = At(renderer.m_LegacyNodes, 0);
    legacy.SetMesh(nullptr);
    RenderNodeQueue queue;
    DeprecatedSourceData source = {&legacy, 0.0f, 0, nullptr};
    EXPECT_EQ(legacy.AddAsRenderNode(queue, source), -1);
}

TEST_F(TreeRendererTest, LODTreesShareOneRendererPerMeshRendererWithItsLODMaskAndTheBillboardLast)
{
    GameObject& prefab = WindyLODTree(false);
    LODGroup& group = *prefab.QueryComponent<LODGroup>();
    // The first level's renderer listed in LODs 0 and 1 as well: one renderer, mask 3.
    LODGroup::LODArray lods = group.GetLODArray();
    LODGroup::LOD shared = lods[0];
    lods.insert(lods.begin() + 1, shared);
    group.SetLODArray(lods);
    SetPrototypes({&prefab});
    Trees().GetInstances() = {Tree(0.5f, 0.5f), Tree(0.6f, 0.6f)};
    TreeRenderer& renderer = MakeRenderer();
    ASSERT_EQ(renderer.m_PrototypeInfos.at(0).renderers.size(), 1u);
    EXPECT_EQ(renderer.m_PrototypeInfos[0].renderers[0].lodMask, 3u);
    ASSERT_EQ(renderer.m_LODNodes.size(), 4u) << "a mesh renderer and a billboard per tree";
    EXPECT_EQ(At(renderer.m_LODNodes, 0).GetKind(), TreeIntermediateRenderer::kLOD);
    EXPECT_EQ(At(renderer.m_LODNodes, 1).GetKind(), TreeIntermediateRenderer::kBillboard);
    EXPECT_EQ(renderer.m_LODNodes[1].lodIndexMask, 1u << 2) << "the last of three LODs";
    EXPECT_EQ(renderer.m_LODNodes[0].lodDataIndex, renderer.GetLODGroupManager()->GetManagerID());
    EXPECT_NE(renderer.m_LODNodes[0].lodGroupIndex, renderer.m_LODNodes[2].lodGroupIndex);
    EXPECT_EQ(renderer.m_TreeToSceneNode[1], 2);
    EXPECT_TRUE(renderer.m_LODInstanceData.empty()) << "no wind asset";
    EXPECT_EQ(static_cast<LODTreeInstanceRenderer&>(At(renderer.m_LODNodes, 0)).GetWindIndex(), -1);
    EXPECT_EQ(renderer.ComputeWindProperties(-1, false).properties, nullptr);

    dynamic_array<SceneNode> nodes(kMemTempAlloc);
    dynamic_array<AABB> bounds(kMemTempAlloc);
    renderer.CollectTreeRenderers(nodes, bounds);
    EXPECT_EQ(nodes.size(), 4u) << "LOD trees are always offered";

    // Moving the second tree moves its renderers.
    TreeInstance moved = Tree(0.1f, 0.1f);
    Trees().GetInstances()[1] = moved;
    renderer.TreeUpdated(1);
    EXPECT_NEAR(renderer.m_LODBounds[2].GetCenter().x, 10.0f + 10.0f, 1e-4f);
    EXPECT_NEAR(renderer.m_LODBounds[3].GetCenter().z, 20.0f + 10.0f, 1e-4f);
}

TEST_F(TreeRendererTest, ABillboardWithoutAssetGetsNoNodeAndNoWindMeansNoProperties)
{
    SetPrototypes({&WindyLODTree(false, false)});
    Trees().GetInstances() = {Tree(0.5f, 0.5f)};
    TreeRenderer& renderer = MakeRenderer();
    ASSERT_EQ(renderer.m_LODNodes.size(), 1u) << "the mesh level only";
    LODTreeInstanceRenderer& lod = static_cast<LODTreeInstanceRenderer&>(At(renderer.m_LODNodes, 0));
    lod.UpdateWind();
    EXPECT_FALSE(lod.HasWind());
    EXPECT_EQ(lod.GetCustomProperties(), nullptr);

    Material& still = MakeMaterial();
    Material& windy = MakeMaterial();
    still.SetFloat(Prismel::FastPropertyName("_WindQuality"), 0.0f);
    windy.SetFloat(Prismel::FastPropertyName("_WindQuality"), 3.0f);
    struct Case { const Material* material; bool noWind; };
    for (const Case& c : {Case{nullptr, true}, Case{&MakeMaterial(), true}, Case{&still, true}, Case{&windy, false}})
        EXPECT_EQ(TreeMaterialHasNoWind(c.material), c.noWind);

    BillboardTreeInstanceRenderer* billboard = nullptr;
    {
        ForwardLinearAllocator allocator(TreeRenderer::kRendererBlockSize, kMemTerrain);
        TreeIntermediateRenderer::s_Allocator = &allocator;
        billboard = new BillboardTreeInstanceRenderer(renderer, 0, -1, false);
        TreeIntermediateRenderer::s_Allocator = nullptr;
        ASSERT_NE(billboard, nullptr);
        RenderNodeQueue queue;
        DeprecatedSourceData source = {billboard, 0.0f, 0, nullptr};
        EXPECT_EQ(billboard->AddAsRenderNode(queue, source), -1) << "no asset";
        billboard->~BillboardTreeInstanceRenderer();
    }
    EXPECT_EQ(new BillboardTreeInstanceRenderer(renderer, 0, -1, false), nullptr) << "no allocator: no renderer";
}

TEST_F(TreeRendererTest, WindIsTickedOnceAFrameHoweverManyPassesSeeTheTree)
{
    SetPrototypes({&WindyLODTree(true)});
    Trees().GetInstances() = {Tree(0.5f, 0.5f)};
    TreeRenderer& renderer = MakeRenderer();
    ASSERT_EQ(renderer.m_LODInstanceData.size(), 1u);
    TreeRenderer::LODTreeInstanceData& wind = renderer.m_LODInstanceData[0];
    EXPECT_NE(wind.meshWindProperties, nullptr);
    EXPECT_NE(wind.billboardWindProperties, nullptr);
    dynamic_array<SceneNode> nodes(kMemTempAlloc);
    dynamic_array<AABB> bounds(kMemTempAlloc);
    renderer.CollectTreeRenderers(nodes, bounds);
    ASSERT_EQ(nodes.size(), 2u);
    uint32_t visible[3] = {0, 1, 7};
    const IndexList list(visible, 3, 3);
    for (int pass = 0; pass < 2; ++pass)
    {
        dynamic_array<bool> done(kMemTempAlloc);
        done.resize_initialized(nodes.size(), false);
        if (pass == 1)
            wind.windTimes.m_UpdateTime = -5.0f;
        TreeRenderer::WillRenderTrees(list, nodes.data(), done);
        EXPECT_TRUE(done[0] && done[1]) << "index 7 is past the flags: skipped";
        EXPECT_EQ(wind.flags & TreeRenderer::kWindComputed, TreeRenderer::kWindComputed);
    }
    EXPECT_EQ(wind.windTimes.m_UpdateTime, -5.0f) << "the second pass of the frame did not tick again";
    renderer.CollectTreeRenderers(nodes, bounds);
    EXPECT_EQ(wind.flags, 0) << "a new frame";
    renderer.ComputeWindProperties(0, false);
    EXPECT_NE(wind.windTimes.m_UpdateTime, -5.0f);
}

TEST_F(TreeRendererTest, EditsRebuildOrWaitForTheNextRender)
{
    SetPrototypes({&LegacyTree()});
    for (int i = 0; i < 1000; ++i)
        Trees().GetInstances().push_back(Tree(0.5f, 0.5f));
    TreeRenderer& renderer = MakeRenderer();
    Trees().GetInstances().push_back(Tree(0.5f, 0.5f));
    renderer.InjectTree(Trees().GetInstances().back());
    EXPECT_EQ(renderer.m_TreeBinaryTree->instances.size(), 1001u) << "the full leaf was rebuilt";
    EXPECT_EQ(renderer.m_LegacyNodes.size(), 1001u);
    EXPECT_EQ(renderer.m_TreeToSceneNode[1000], 1000);

    renderer.TreeUpdated(-1);
    renderer.TreeUpdated(5000);
    renderer.ReloadTrees();
    EXPECT_TRUE(renderer.m_NeedsRepopulate);
    EXPECT_EQ(renderer.m_LegacyNodes.size(), 1001u) << "kept until the next render";
}

TEST_F(TreeRendererTest, ProbesLayersAndMasks)
{
    GameObject& prefab = WindyLODTree(false);
    static_cast<Renderer*>(prefab.QueryComponent<LODGroup>()->GetLOD(0).renderers[0].renderer)->SetLightProbeUsage(kLightProbeUsageBlendProbes);
    static_cast<Renderer*>(prefab.QueryComponent<LODGroup>()->GetLOD(1).renderers[0].renderer)->SetLightProbeUsage(kLightProbeUsageOff);
    SetPrototypes({&prefab});
    Trees().GetInstances() = {Tree(0.5f, 0.5f), Tree(0.6f, 0.6f)};
    TreeRenderer& renderer = MakeRenderer();
    TreeIntermediateRenderer& first = At(renderer.m_LODNodes, 0);
    TreeIntermediateRenderer& second = At(renderer.m_LODNodes, 2);
    EXPECT_EQ(first.GetLayer(), -1);
    EXPECT_EQ(first.GetLayerMask(), 0u) << "before the first render";
    renderer.UpdateProbeIndex(100, 1);
    EXPECT_EQ(first.GetLightProbeHint(), 100);
    EXPECT_EQ(second.GetLightProbeHint(), -1) << "tree 1 is past the probe count";
    EXPECT_EQ(At(renderer.m_LODNodes, 1).GetLightProbeHint(), -1) << "the billboard uses no probes";
    struct Case { int layer; uint32_t mask; };
    for (const Case& c : {Case{0, 1u}, Case{31, 1u << 31}, Case{40, 0u}})
    {
        renderer.m_CurrentLayer = c.layer;
        EXPECT_EQ(first.GetLayerMask(), c.mask) << c.layer;
    }
}
}
