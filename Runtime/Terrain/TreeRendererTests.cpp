// The per-camera tree renderer and its tree instance renderers: which trees
// get renderers and scene nodes (legacy trees, LOD-group trees with their
// LOD masks and billboard last), the null database of unusable prototypes,
// disabled nodes, wind ticked once a frame, edits (inject, update, reload),
// light probes, layers and masks, and the allocator the renderers live in.
#include <gtest/gtest.h>
#include <cstdint>
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Culling/IndexList.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Shaders/ShaderPropertySheet.h"
#include "Runtime/Graphics/Billboard/BillboardAsset.h"
#include "Runtime/Graphics/LOD/LODGroupManager.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Terrain/SpeedTreeWindAsset.h"
#include "Runtime/Terrain/Tree.h"
#include "Runtime/Terrain/TreeIntermediateRenderer.h"
#include "Runtime/Terrain/TreeRenderer.h"
#include "Runtime/Terrain/TreeTestSupport.h"

namespace tree_renderer_tests
{
using tree_test_support::TreeTest;

// Builds one tree renderer at a time over the base fixture's tree database and then looks straight
// into its node lists, batches and property sheets. A test fills prototypes and instances first
// and calls MakeRenderer after, because the constructor builds the partition and the tree
// renderers from what the database holds then. Later edits go into the database first and are then
// announced to the renderer. The render pass fixture further down derives from this one and adds a
// camera, so both share the renderer, the clock handling and the teardown order.
class TreeRendererTest : public TreeTest
{
protected:
    void SetUp() override
    {
        // The base comes first, and a time manager is installed only when none exists. m_OwnTime
        // remembers which case it was, so TearDown removes just the one made here.
        TreeTest::SetUp();
        m_OwnTime = GetTimeManagerPtr() == nullptr;
        if (m_OwnTime)
            InstallManager<TimeManager>(ManagerContext::kTimeManager);
        // The manager may have been there before this test, so its clocks are put back to zero and
        // no test starts with another's time.
        GetTimeManager().SetClocks(0.0, 0.0, 0.0, 0);
    }
    void TearDown() override
    {
        // The renderer goes before the base teardown because it keeps a pointer to the database.
        // The shutdown test has already deleted its renderer when this runs, so KORVI_DELETE has
        // to leave the pointer null and accept a null one.
        KORVI_DELETE(m_Renderer, kMemTerrain);
        if (m_OwnTime)
            RemoveManager(ManagerContext::kTimeManager);
        TreeTest::TearDown();
    }
    TreeRenderer& MakeRenderer()
    {
        // A second call ends the first renderer, so a reference returned earlier must not be used
        // after it.
        KORVI_DELETE(m_Renderer, kMemTerrain);
        // This position is the offset in the expected world coordinates: on the 100 wide terrain a
        // tree at x 0.25 stands at 10 + 0.25 * 100 = 35, and one at z 0.75 at 20 + 75 = 95.
        m_Renderer = KORVI_NEW(TreeRenderer, kMemTerrain)(Trees(), Vector3f(10, 0, 20));
        return *m_Renderer;
    }
    SpeedTreeWindAsset& WindAsset()
    {
        SpeedTreeWindAsset& asset =
            Own(static_cast<SpeedTreeWindAsset*>(Object::Produce(SpeedTreeWindAsset::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault)));
        // The asset is produced by hand, not loaded, so the steps of a load are made here in
        // order: defaults first, then the awake call that works on them.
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
        // The wind goes on the first renderer of LOD 0. The billboard level, LOD 1, is reached
        // below in the same way.
        Renderer* first = group.GetLOD(0).renderers[0].renderer;
        if (wind)
        {
            // The Tree component must be there before the query two lines on, whose result is used
            // without a null test. The material needs a _WindQuality other than 0 as well, since
            // TreeMaterialHasNoWind counts a material without it as windless.
            AddComponent(first->GetGameObject(), "Tree");
            static_cast<Material*>(first->GetMaterial(0))->SetFloat(Prismel::FastPropertyName("_WindQuality"), 3.0f);
            first->GetGameObject().QueryComponent<::Tree>()->SetSpeedTreeWindAsset(PPtr<SpeedTreeWindAsset>(&WindAsset()));
        }
        // With billboardAsset false the billboard level stays in the LOD group but has no asset.
        // That is the case in which the tree gets no billboard node.
        if (billboardAsset)
            static_cast<BillboardRenderer*>(static_cast<Renderer*>(group.GetLOD(1).renderers[0].renderer))->SetBillboard(PPtr<BillboardAsset>(&Billboard()));
        return prefab;
    }
    // The cast is unchecked. It holds for the renderer's own node lists, whose entries are all
    // tree renderers, and not for scene nodes in general.
    static TreeIntermediateRenderer& At(const dynamic_array<SceneNode>& nodes, size_t i) { return *static_cast<TreeIntermediateRenderer*>(nodes[i].renderer); }

    // Owned by the fixture; null until MakeRenderer is called.
    TreeRenderer* m_Renderer = nullptr;
    bool m_OwnTime = false;
};

// The only prototype has no mesh, so the renderer drops its database pointer although the database
// itself exists and holds a tree.
TEST_F(TreeRendererTest, UnusablePrototypesGiveARendererWithoutDatabaseThatDoesNothing)
{
    SetPrototypes({&MakeMeshObject("Bare", nullptr, {})});
    Trees().GetInstances() = {Tree(0.5f, 0.5f)};
    TreeRenderer& renderer = MakeRenderer();
    EXPECT_EQ(renderer.m_Database, nullptr);
    EXPECT_EQ(renderer.m_TreeBinaryTree, nullptr);
    EXPECT_EQ(renderer.GetLODGroupManager(), nullptr);
    // These calls carry no expectations of their own. Each must return early, as the database, the
    // partition and the LOD manager they would work on are null.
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
    // One usable prototype is enough to keep the database, so the unusable one beside it is
    // handled tree by tree.
    SetPrototypes({&LegacyTree(), &MakeMeshObject("Bare", nullptr, {})});
    TreeInstance flat = Tree(0.5f, 0.5f);
    flat.widthScale = 0.0f;
    Trees().GetInstances() = {Tree(0.25f, 0.75f), flat, Tree(0.1f, 0.1f, 1)};
    TreeRenderer& renderer = MakeRenderer();
    // Three trees give two nodes, so a node index is not a tree index. m_TreeToSceneNode
    // translates, and its -1 has to be tested before it is used as an index.
    ASSERT_EQ(renderer.m_LegacyNodes.size(), 2u);
    EXPECT_EQ(renderer.m_TreeToSceneNode[2], -1) << "an unusable prototype has no renderer";
    EXPECT_FALSE(renderer.m_LegacyNodes[0].disable);
    // A tree with a zero scale keeps its node and is only marked disabled, so the nodes of the
    // trees after it are numbered as usual.
    EXPECT_TRUE(renderer.m_LegacyNodes[1].disable) << "width 0";
    const AABB& box = renderer.m_LegacyBounds[0];
    EXPECT_FLOAT_EQ(box.GetCenter().x, 10.0f + 25.0f);
    EXPECT_FLOAT_EQ(box.GetCenter().z, 20.0f + 75.0f);
    EXPECT_FLOAT_EQ(box.GetCenter().y, 2.0f) << "the 4 high tree on ground 0";

    dynamic_array<SceneNode> nodes(kMemTempAlloc);
    dynamic_array<AABB> bounds(kMemTempAlloc);
    renderer.CollectTreeRenderers(nodes, bounds);
    EXPECT_TRUE(nodes.empty()) << "no mesh trees this frame";
    // Render normally fills m_MeshTrees during its walk; here it is filled by hand. Tree 2 has no
    // node and is passed over, which leaves one node for two entries.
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
    // The node stays in the list when its mesh goes, so the renderer itself has to refuse: -1
    // means that nothing was added to the queue.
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
    // The group now has three levels: the same mesh renderer in LOD 0 and 1, and the billboard in
    // LOD 2. The shared renderer gets bits 0 and 1, so mask 1 + 2 = 3, and the billboard gets bit
    // 2, so mask 4.
    lods.insert(lods.begin() + 1, shared);
    group.SetLODArray(lods);
    SetPrototypes({&prefab});
    Trees().GetInstances() = {Tree(0.5f, 0.5f), Tree(0.6f, 0.6f)};
    TreeRenderer& renderer = MakeRenderer();
    ASSERT_EQ(renderer.m_PrototypeInfos.at(0).renderers.size(), 1u);
    EXPECT_EQ(renderer.m_PrototypeInfos[0].renderers[0].lodMask, 3u);
    // Nodes lie tree by tree: 0 and 1 belong to the first tree, 2 and 3 to the second. The map
    // entry of an LOD tree names the first node of its run, hence 2 for tree 1.
    ASSERT_EQ(renderer.m_LODNodes.size(), 4u) << "a mesh renderer and a billboard per tree";
    EXPECT_EQ(At(renderer.m_LODNodes, 0).GetKind(), TreeIntermediateRenderer::kLOD);
    EXPECT_EQ(At(renderer.m_LODNodes, 1).GetKind(), TreeIntermediateRenderer::kBillboard);
    EXPECT_EQ(renderer.m_LODNodes[1].lodIndexMask, 1u << 2) << "the last of three LODs";
    EXPECT_EQ(renderer.m_LODNodes[0].lodDataIndex, renderer.GetLODGroupManager()->GetManagerID());
    // Nodes 0 and 2 are the mesh nodes of two different trees. Each tree has a group of its own in
    // the manager, so the two can be at different levels in one frame.
    EXPECT_NE(renderer.m_LODNodes[0].lodGroupIndex, renderer.m_LODNodes[2].lodGroupIndex);
    EXPECT_EQ(renderer.m_TreeToSceneNode[1], 2);
    EXPECT_TRUE(renderer.m_LODInstanceData.empty()) << "no wind asset";
    EXPECT_EQ(static_cast<LODTreeInstanceRenderer&>(At(renderer.m_LODNodes, 0)).GetWindIndex(), -1);
    // -1 is the wind index of a tree without wind and must be accepted here, giving null
    // properties and not an entry of the empty wind list.
    EXPECT_EQ(renderer.ComputeWindProperties(-1, false).properties, nullptr);

    dynamic_array<SceneNode> nodes(kMemTempAlloc);
    dynamic_array<AABB> bounds(kMemTempAlloc);
    renderer.CollectTreeRenderers(nodes, bounds);
    // m_MeshTrees is empty here too, but it selects legacy trees only; LOD nodes do not depend on
    // it.
    EXPECT_EQ(nodes.size(), 4u) << "LOD trees are always offered";

    // Moving the second tree moves its renderers.
    TreeInstance moved = Tree(0.1f, 0.1f);
    Trees().GetInstances()[1] = moved;
    // TreeUpdated takes only an index and reads the new values from the database, so the instance
    // has to be written first. Both nodes of the tree must follow: x 10 + 0.1 * 100 = 20 and z 20
    // + 10 = 30.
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
    // Without a wind index the update must leave the renderer windless, so no custom properties
    // reach the draw.
    lod.UpdateWind();
    EXPECT_FALSE(lod.HasWind());
    EXPECT_EQ(lod.GetCustomProperties(), nullptr);

    Material& still = MakeMaterial();
    Material& windy = MakeMaterial();
    still.SetFloat(Prismel::FastPropertyName("_WindQuality"), 0.0f);
    windy.SetFloat(Prismel::FastPropertyName("_WindQuality"), 3.0f);
    struct Case { const Material* material; bool noWind; };
    // No material, a material without the property and a quality of 0 all count as windless; only
    // the quality of 3 has wind.
    for (const Case& c : {Case{nullptr, true}, Case{&MakeMaterial(), true}, Case{&still, true}, Case{&windy, false}})
        EXPECT_EQ(TreeMaterialHasNoWind(c.material), c.noWind);

    BillboardTreeInstanceRenderer* billboard = nullptr;
    {
        ForwardLinearAllocator allocator(TreeRenderer::kRendererBlockSize, kMemTerrain);
        // The new of a tree renderer takes its memory from this static pointer, so it has to be
        // set before the new and is cleared right after it.
        TreeIntermediateRenderer::s_Allocator = &allocator;
        billboard = new BillboardTreeInstanceRenderer(renderer, 0, -1, false);
        TreeIntermediateRenderer::s_Allocator = nullptr;
        ASSERT_NE(billboard, nullptr);
        RenderNodeQueue queue;
        DeprecatedSourceData source = {billboard, 0.0f, 0, nullptr};
        EXPECT_EQ(billboard->AddAsRenderNode(queue, source), -1) << "no asset";
        // The memory belongs to the linear allocator, so the destructor is called by hand in place
        // of delete, and before the allocator goes out of scope.
        billboard->~BillboardTreeInstanceRenderer();
    }
    // With the pointer null the class's new yields null and no constructor runs, so code that
    // makes renderers must be ready for a null result.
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
    // Indices 0 and 1 are the mesh and the billboard of the one tree, which share one wind entry.
    // Index 7 lies past the two nodes and must not be looked up.
    uint32_t visible[3] = {0, 1, 7};
    const IndexList list(visible, 3, 3);
    for (int pass = 0; pass < 2; ++pass)
    {
        // The done flags are fresh in each pass, so they cannot stop the second tick. That is left
        // to kWindComputed in the wind entry, which lasts until the nodes are collected again.
        dynamic_array<bool> done(kMemTempAlloc);
        done.resize_initialized(nodes.size(), false);
        // A marker time that no tick would write, set between the passes. If it is still there
        // after the second pass, the wind was not ticked again.
        if (pass == 1)
            wind.windTimes.m_UpdateTime = -5.0f;
        TreeRenderer::WillRenderTrees(list, nodes.data(), done);
        EXPECT_TRUE(done[0] && done[1]) << "index 7 is past the flags: skipped";
        EXPECT_EQ(wind.flags & TreeRenderer::kWindComputed, TreeRenderer::kWindComputed);
    }
    EXPECT_EQ(wind.windTimes.m_UpdateTime, -5.0f) << "the second pass of the frame did not tick again";
    renderer.CollectTreeRenderers(nodes, bounds);
    EXPECT_EQ(wind.flags, 0) << "a new frame";
    // Collecting cleared the flags, so this call ticks once more and overwrites the marker.
    renderer.ComputeWindProperties(0, false);
    EXPECT_NE(wind.windTimes.m_UpdateTime, -5.0f);
}

TEST_F(TreeRendererTest, EditsRebuildOrWaitForTheNextRender)
{
    SetPrototypes({&LegacyTree()});
    // All trees stand on one point, where no split can part them, so the root stays a single leaf
    // although 1000 is above kMaxTreesPerLeaf.
    for (int i = 0; i < 1000; ++i)
        Trees().GetInstances().push_back(Tree(0.5f, 0.5f));
    TreeRenderer& renderer = MakeRenderer();
    Trees().GetInstances().push_back(Tree(0.5f, 0.5f));
    // The tree is already in the database when it is injected. It becomes index 1000, and its
    // node, its map entry and its place in the leaf all have to exist when the call returns.
    renderer.InjectTree(Trees().GetInstances().back());
    EXPECT_EQ(renderer.m_TreeBinaryTree->instances.size(), 1001u) << "the full leaf was rebuilt";
    EXPECT_EQ(renderer.m_LegacyNodes.size(), 1001u);
    EXPECT_EQ(renderer.m_TreeToSceneNode[1000], 1000);

    // Indices below zero and past the end are ignored.
    renderer.TreeUpdated(-1);
    renderer.TreeUpdated(5000);
    renderer.ReloadTrees();
    // A reload only marks the tree renderers for rebuilding; Render makes the new ones. Until then
    // the old nodes stay as they are.
    EXPECT_TRUE(renderer.m_NeedsRepopulate);
    EXPECT_EQ(renderer.m_LegacyNodes.size(), 1001u) << "kept until the next render";
}

TEST_F(TreeRendererTest, AReloadAfterTheTerrainIsResizedPlacesTheTreesOnTheNewSize)
{
    SetPrototypes({&LegacyTree()});
    Trees().GetInstances() = {Tree(0.25f, 0.75f)};
    TreeRenderer& renderer = MakeRenderer();
    ASSERT_NE(renderer.m_TreeBinaryTree, nullptr);
    EXPECT_FLOAT_EQ(renderer.GetTreePosition(Trees().GetInstances()[0]).x, 10.0f + 25.0f);

    // The size notice reloads the trees: they follow the terrain's new extent,
    // in the partition as well as where they are drawn.
    data->GetHeightmap().SetSize(Vector3f(200.0f, 40.0f, 400.0f));
    // Instance positions are fractions of the terrain size, so the same tree moves when the size
    // changes: x to 10 + 0.25 * 200 = 60 and z to 20 + 0.75 * 400 = 320.
    renderer.ReloadTrees();
    const Vector3f moved = renderer.GetTreePosition(Trees().GetInstances()[0]);
    EXPECT_FLOAT_EQ(moved.x, 10.0f + 50.0f);
    EXPECT_FLOAT_EQ(moved.z, 20.0f + 300.0f);
    const MinMaxAABB& box = renderer.m_TreeBinaryTree->bounds;
    // The leaf's box must enclose the new z of 320. A box kept from the old size would lie around
    // z 95, and the walk would cull and measure the tree at the wrong place.
    EXPECT_LE(box.GetMin().z, 320.0f);
    EXPECT_GE(box.GetMax().z, 320.0f);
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
    EXPECT_FALSE(first.GetFlags().GetExplicitProbe());
    // Offset 100 with a count of 1 covers tree 0 only. The hint and the explicit flag change
    // together: a hint without the flag would not be read as a baked probe.
    renderer.UpdateProbeIndex(100, 1);
    EXPECT_EQ(first.GetLightProbeHint(), 100);
    EXPECT_TRUE(first.GetFlags().GetExplicitProbe()) << "probe sampling must take the hint as a baked probe";
    EXPECT_EQ(second.GetLightProbeHint(), -1) << "tree 1 is past the probe count";
    EXPECT_FALSE(second.GetFlags().GetExplicitProbe());
    EXPECT_EQ(At(renderer.m_LODNodes, 1).GetLightProbeHint(), -1) << "the billboard uses no probes";
    EXPECT_FALSE(At(renderer.m_LODNodes, 1).GetFlags().GetExplicitProbe());
    // A terrain that loses its probe set: the mark goes with the index, so
    // sampling does not read probe 100 of whatever set is loaded next.
    renderer.UpdateProbeIndex(-1, 0);
    EXPECT_EQ(first.GetLightProbeHint(), -1);
    EXPECT_FALSE(first.GetFlags().GetExplicitProbe());
    struct Case { int layer; uint32_t mask; };
    // Bit 31 is the last one a 32-bit mask has. For layer 40 the shift would be undefined, so a
    // layer outside the range has to give an empty mask.
    for (const Case& c : {Case{0, 1u}, Case{31, 1u << 31}, Case{40, 0u}})
    {
        // The tree renderers read the layer from their TreeRenderer, so setting it here reaches
        // them without touching the nodes.
        renderer.m_CurrentLayer = c.layer;
        EXPECT_EQ(first.GetLayerMask(), c.mask) << c.layer;
    }
}
}

namespace tree_render_pass_tests
{
using tree_test_support::TreeTest;

// The pass on a 100 x 20 x 100 terrain at (10, 0, 20) with trees on a line
// along z from a camera at the terrain's near edge looking along +z.
class TreeRenderPassTest : public tree_renderer_tests::TreeRendererTest
{
protected:
    void SetUp() override
    {
        TreeRendererTest::SetUp();
        // The camera's x of 60 is the terrain's 10 plus half its width, the same x as the line of
        // trees, so their horizontal distance is the difference in z alone.
        GameObject& object = objects.MakeGameObject("Viewer", Vector3f(60, 5, 20), "Camera");
        camera = object.QueryComponent<Camera>();
        m_SavedRenderTextures = GetGraphicsCaps().supportsRenderTextures;
        m_SavedFormat = GetGraphicsCaps().supportsRenderTextureFormat[0];
        // The capabilities are global, so both values are saved before this one is forced on.
        // TearDown restores them, also after a case that switched render textures off.
        GetGraphicsCaps().supportsRenderTextureFormat[0] = true;
    }
    void TearDown() override
    {
        GetGraphicsCaps().supportsRenderTextures = m_SavedRenderTextures;
        GetGraphicsCaps().supportsRenderTextureFormat[0] = m_SavedFormat;
        TreeRendererTest::TearDown();
    }
    // Trees every 1 m along z at x = 50: distance d from the camera is tree d.
    TreeRenderer& LineOfTrees(int count)
    {
        SetPrototypes({&LegacyTree()});
        // Counting starts at 1, so the tree d metres away has the instance index d - 1. A count
        // above 100 would put trees off the terrain.
        for (int i = 1; i <= count; ++i)
            Trees().GetInstances().push_back(Tree(0.5f, float(i) / 100.0f));
        return MakeRenderer();
    }
    void RenderPass(TreeRenderer& renderer, float treeDistance, float billboardStart, float crossFade, int layer = 0,
                    const std::vector<Light*>& lights = {})
    {
        renderer.Render(*camera, lights, treeDistance, billboardStart, crossFade, 50, layer);
    }
    static float SheetFloat(const ShaderPropertySheet& sheet, const char* name)
    {
        const int i = sheet.FindPropertyIndex(Prismel::FastPropertyName(name), ShaderPropertySheet::kPropertyFloat);
        // -1 stands for a property the sheet does not have. The values compared with it lie in
        // 0..1, so a missing one fails the test.
        return i < 0 ? -1.0f : sheet.GetValueAt<float>(sheet.GetPropertyOffset(i));
    }
    static const ShaderPropertySheet& SheetOf(TreeRenderer& renderer, unsigned tree)
    {
        // The tree must have a node: a map entry of -1 would turn into a huge index here.
        return *static_cast<LegacyTreeInstanceRenderer*>(renderer.m_LegacyNodes[size_t(renderer.m_TreeToSceneNode[tree])].renderer)->GetCustomProperties();
    }
    unsigned FarthestMeshTree(const TreeRenderer& renderer) const
    {
        // The highest index is the farthest tree only because LineOfTrees numbers them by
        // distance. An empty list gives 0 as well, the same as tree 0 alone.
        unsigned far = 0;
        for (unsigned i : renderer.m_MeshTrees)
            far = std::max(far, i);
        return far;
    }

    Camera* camera = nullptr;
    bool m_SavedRenderTextures = true;
    bool m_SavedFormat = false;
};

TEST_F(TreeRenderPassTest, DistancesDecideMeshTreesAndWithoutImpostersNothingBeyondTheBillboardStart)
{
    TreeRenderer& renderer = LineOfTrees(90);
    struct Case { const char* what; bool imposters; float treeDistance, billboardStart, crossFade; unsigned farthestMesh; };
    // Meshes end at billboard start plus cross-fade, with the tree at the end itself left out: 20
    // + 5 = 25 gives 24. A negative cross-fade counts as 0. The end never passes the tree
    // distance: 20 + 100 is cut to 40, and a start of 50 to 30. Without imposters there is nothing
    // to fade into, so meshes stop at the start of 20.
    const Case cases[] = {
        {"plain", true, 80, 20, 5, 24},                // fade end 25
        {"negative cross-fade", true, 80, 20, -5, 19}, // fade end 20
        {"too long a cross-fade", true, 40, 20, 100, 39},
        {"billboard start past the tree distance", true, 30, 50, 0, 29},
        {"no imposters", false, 80, 20, 5, 19},
    };
    for (const Case& c : cases)
    {
        GetGraphicsCaps().supportsRenderTextures = c.imposters;
        // All cases share one renderer, so each pass must build m_MeshTrees anew. Trees kept from
        // the 24 m case would break the 19 m case after it.
        RenderPass(renderer, c.treeDistance, c.billboardStart, c.crossFade);
        EXPECT_EQ(FarthestMeshTree(renderer) + 1, c.farthestMesh) << c.what;
        if (!c.imposters)
        {
            EXPECT_TRUE(renderer.m_BatchedNodes.empty()) << c.what;
            EXPECT_FALSE(renderer.m_ImposterTexture->m_Supported);
        }
    }
}

TEST_F(TreeRenderPassTest, CrossFadeSetsFadeSquashAndShadowsOfMeshTrees)
{
    TreeRenderer& renderer = LineOfTrees(40);
    RenderPass(renderer, 80, 20, 0);
    const unsigned near = 9;  // 10 m away
    EXPECT_FLOAT_EQ(SheetFloat(SheetOf(renderer, near), "_SquashAmount"), 1.0f);
    EXPECT_EQ(renderer.m_LegacyNodes[near].renderer->GetFlags().GetShadowCastingMode(), kShadowCastingOn);

    RenderPass(renderer, 80, 10, 20);  // fade end 30: 20 m away is halfway
    const unsigned halfway = 19;
    // x = (30 - 20) / 20 = 0.5, and 3 * 0.25 - 2 * 0.125 = 0.5.
    EXPECT_FLOAT_EQ(TreeRenderer::MeshTreeFade(20.0f, 30.0f, 20.0f), 0.5f);
    // The squash is not the bare fade: it is 1 for a full tree but 0.52 at a fade of 0.5. A tree
    // in the middle of its fade also neither casts nor receives shadows.
    EXPECT_NEAR(SheetFloat(SheetOf(renderer, halfway), "_SquashAmount"), 0.52f, 1e-5f);
    EXPECT_EQ(renderer.m_LegacyNodes[halfway].renderer->GetFlags().GetShadowCastingMode(), kShadowCastingOff);
    EXPECT_FALSE(renderer.m_LegacyNodes[halfway].renderer->GetFlags().GetReceiveShadows());

    struct Fade { float d; float fade; };
    // At 25 m x is 0.25, which gives 0.1875 - 0.03125 = 0.15625. At 0 m x would be 1.5 and is held
    // at 1, since the curve falls again beyond it.
    for (const Fade& f : {Fade{30.0f, 0.0f}, Fade{10.0f, 1.0f}, Fade{25.0f, 0.15625f}, Fade{0.0f, 1.0f}})
        EXPECT_NEAR(TreeRenderer::MeshTreeFade(f.d, 30.0f, 20.0f), f.fade, 1e-6f) << f.d;
    EXPECT_EQ(TreeRenderer::MeshTreeFade(29.0f, 30.0f, 5e-7f), 1.0f) << "no cross-fade";
}

TEST_F(TreeRenderPassTest, NoWindGivesTheIdentityBendAndWindLeansTheTree)
{
    // With no wind the place and the time must have no effect, or trees would sway in still air.
    const Matrix4x4f still = TreeRenderer::BendMatrix(Vector4f(0, 0, 0, 0), 1.0f, 12.0f, 34.0f, 5.0f);
    EXPECT_TRUE(CompareApproximately(still, Matrix4x4f::identity, 1e-6f));
    const Matrix4x4f leaning = TreeRenderer::BendMatrix(Vector4f(1, 0, 0, 1), 1.0f, 12.0f, 34.0f, 5.0f);
    // The up vector stands for the trunk. It has to lean towards +x, the direction of the wind,
    // and keep its length, so the tree is not stretched.
    const Vector3f top = leaning.MultiplyVector3(Vector3f(0, 1, 0));
    EXPECT_GT(top.x, 0.05f) << "bent down-wind";
    EXPECT_NEAR(Magnitude(top), 1.0f, 1e-5f) << "a rotation only";
}

TEST_F(TreeRenderPassTest, TheFirstFourLightsReachTheTreeLightArraysAndTheRestAreZero)
{
    TreeRenderer& renderer = LineOfTrees(5);
    std::vector<Light*> lights;
    for (int i = 0; i < 6; ++i)
    {
        GameObject& object = objects.MakeGameObject("Sun", Vector3f::zero, "Light");
        object.GetComponentTransform().SetLocalEulerAngles(Vector3f(10.0f * float(i + 1), 0, 0));
        lights.push_back(object.QueryComponent<Light>());
    }
    struct Case { size_t lights; };
    // Six lights come first and two second, so the second pass finds four filled slots. It has to
    // clear slots 2 and 3, or trees would still be lit by lights no longer in the list.
    for (const Case& c : {Case{6}, Case{2}})
    {
        RenderPass(renderer, 80, 20, 5, 0, std::vector<Light*>(lights.begin(), lights.begin() + long(c.lights)));
        const ShaderPropertySheet& globals = g_SharedPassContext->properties;
        dynamic_array<Vector4f> directions(kMemTempAlloc), colors(kMemTempAlloc);
        ASSERT_TRUE(globals.FindVectorArray(globals.FindPropertyIndex(Prismel::FastPropertyName("_TerrainTreeLightDirections"), ShaderPropertySheet::kPropertyVector), directions));
        ASSERT_TRUE(globals.FindVectorArray(globals.FindPropertyIndex(Prismel::FastPropertyName("_TerrainTreeLightColors"), ShaderPropertySheet::kPropertyVector), colors));
        ASSERT_EQ(directions.size(), 4u);
        for (size_t i = 0; i < 4; ++i)
        {
            if (i < c.lights)
            {
                // Light i is pitched down by 10 * (i + 1) degrees and the array holds the
                // direction towards the light, so y is the sine of the pitch: about 0.174 for the
                // first.
                const float pitch = 10.0f * float(i + 1) * 3.14159265f / 180.0f;
                EXPECT_NEAR(directions[i].y, std::sin(pitch), 1e-3f) << i << " (the light points down: the direction is up)";
                EXPECT_EQ(directions[i].w, 0.0f);
            }
            else
            {
                EXPECT_EQ(directions[i], Vector4f(0, 0, 0, 0)) << i;
                EXPECT_EQ(colors[i], Vector4f(0, 0, 0, 0)) << i;
            }
        }
    }
}

TEST_F(TreeRenderPassTest, AColourSpaceChangeRebuildsTheBatchesOnceAndALayerChangeRetagsOnce)
{
    SetPrototypes({&LegacyTree(), &WindyLODTree(false)});
    Scatter(3000, 0.0f, 1.0f, 0.3f, 1.0f);
    // The one LOD tree is here for the layer checks at the end, which need an entry in m_LODNodes.
    Trees().GetInstances().push_back(Tree(0.5f, 0.05f, 1));
    TreeRenderer& renderer = MakeRenderer();
    RenderPass(renderer, 200, 10, 5, 3);
    ASSERT_FALSE(renderer.m_BatchedNodes.empty());
    std::vector<int> first;
    for (TreeBinaryTree* node : renderer.m_BatchedNodes)
        first.push_back(node->batchMesh->GetInstanceID());
    RenderPass(renderer, 200, 10, 5, 3);
    // Comparing by position works because neither the camera nor the trees move, so each pass
    // walks the partition in the same order.
    for (size_t i = 0; i < renderer.m_BatchedNodes.size(); ++i)
        EXPECT_EQ(renderer.m_BatchedNodes[i]->batchMesh->GetInstanceID(), first[i]) << "kept while drawn";
    // Changing the remembered colour space makes it differ from the current one, so the next pass
    // sees a change. That pass has to store the current one again, or every later pass would
    // rebuild the batches too.
    renderer.m_ColorSpace = 1 - renderer.m_ColorSpace;
    RenderPass(renderer, 200, 10, 5, 3);
    std::vector<int> second;
    for (size_t i = 0; i < renderer.m_BatchedNodes.size(); ++i)
    {
        EXPECT_NE(renderer.m_BatchedNodes[i]->batchMesh->GetInstanceID(), first[i]) << "rebuilt";
        second.push_back(renderer.m_BatchedNodes[i]->batchMesh->GetInstanceID());
    }
    RenderPass(renderer, 200, 10, 5, 3);
    for (size_t i = 0; i < renderer.m_BatchedNodes.size(); ++i)
        EXPECT_EQ(renderer.m_BatchedNodes[i]->batchMesh->GetInstanceID(), second[i]) << "once only";

    ASSERT_FALSE(renderer.m_LODNodes.empty());
    EXPECT_EQ(renderer.m_LODNodes[0].layer, 3);
    renderer.m_LODNodes[0].layer = 99;  // a stale tag shows whether the pass writes again
    RenderPass(renderer, 200, 10, 5, 3);
    EXPECT_EQ(renderer.m_LODNodes[0].layer, 99) << "same layer: not re-tagged";
    RenderPass(renderer, 200, 10, 5, 7);
    EXPECT_EQ(renderer.m_LODNodes[0].layer, 7);
    EXPECT_EQ(renderer.m_CurrentLayer, 7);
}

TEST_F(TreeRenderPassTest, TheTreeLODManagerTakesTheGlobalLODSettingsEveryPass)
{
    SetPrototypes({&WindyLODTree(false)});
    Trees().GetInstances() = {Tree(0.5f, 0.05f)};
    TreeRenderer& renderer = MakeRenderer();
    ASSERT_NE(renderer.GetLODGroupManager(), nullptr);
    LODGroupManager& global = GetLODGroupManager();
    // The global manager outlives this test, so its settings are kept here and put back at the
    // end. The checks in the loop are EXPECTs, which do not leave the test before that.
    const float bias = global.GetLODBias();
    const int level = global.GetMaximumLOD();
    const bool following = global.GetFollowingLOD();
    struct Case { float bias; int level; bool following; };
    // Two different sets of values are needed: settings copied only at construction or in the
    // first pass would fail the second case.
    for (const Case& c : {Case{2.5f, 1, true}, Case{0.5f, 0, false}})
    {
        global.SetLODBias(c.bias);
        global.SetMaximumLOD(c.level);
        global.SetFollowingLOD(c.following);
        RenderPass(renderer, 200, 10, 5);
        EXPECT_EQ(renderer.GetLODGroupManager()->GetLODBias(), c.bias);
        EXPECT_EQ(renderer.GetLODGroupManager()->GetMaximumLOD(), c.level);
        EXPECT_EQ(renderer.GetLODGroupManager()->GetFollowingLOD(), c.following) << "changed after the first pass too";
    }
    global.SetLODBias(bias);
    global.SetMaximumLOD(level);
    global.SetFollowingLOD(following);
}

TEST_F(TreeRenderPassTest, BillboardsCarryTheCameraVectorsAndAReloadRepopulatesAtTheNextRender)
{
    TreeRenderer& renderer = LineOfTrees(60);
    RenderPass(renderer, 80, 10, 5);
    const ShaderPropertySheet& sheet = *renderer.m_BillboardProperties;
    const int distances = sheet.FindPropertyIndex(Prismel::FastPropertyName("_TreeBillboardDistances"), ShaderPropertySheet::kPropertyVector);
    ASSERT_GE(distances, 0);
    // The x component is the squared tree distance: 80 * 80 = 6400.
    EXPECT_FLOAT_EQ(sheet.GetValueAt<Vector4f>(sheet.GetPropertyOffset(distances)).x, 6400.0f);
    const int position = sheet.FindPropertyIndex(Prismel::FastPropertyName("_TreeBillboardCameraPos"), ShaderPropertySheet::kPropertyVector);
    ASSERT_GE(position, 0);
    EXPECT_FLOAT_EQ(sheet.GetValueAt<Vector4f>(sheet.GetPropertyOffset(position)).z, 20.0f);
    // Meshes end at 10 + 5 = 15 m. The whole line is one leaf that starts close to the camera, so
    // the trees beyond the meshes are drawn as near billboards and not as a batch.
    EXPECT_FALSE(renderer.m_NearBillboardMeshes.empty()) << "trees from 15 m to 80 m";

    BaseRenderer* before = renderer.m_LegacyNodes[0].renderer;
    renderer.ReloadTrees();
    // The same renderer object is still in place after the reload. The pass below rebuilds the
    // nodes and clears the mark.
    EXPECT_EQ(renderer.m_LegacyNodes[0].renderer, before);
    RenderPass(renderer, 80, 10, 5);
    EXPECT_FALSE(renderer.m_NeedsRepopulate);
    EXPECT_EQ(renderer.m_LegacyNodes.size(), 60u);
}
}

namespace tree_render_pass_tests
{
// The shutdown destroys every object in no set order: what the tree code
// made may be gone before the renderer and the database let it go.
TEST_F(TreeRenderPassTest, ObjectsTheShutdownDestroyedFirstAreNotDestroyedAgain)
{
    TreeRenderer& renderer = LineOfTrees(60);
    RenderPass(renderer, 80, 10, 5);
    ASSERT_FALSE(renderer.m_NearBillboardMeshes.empty());
    // The renderer still holds the pointer, which no longer leads to an object. Its cleanup has to
    // go by the recorded instance ID to find out that the mesh is gone.
    DestroySingleObject(renderer.m_NearBillboardMeshes[0]);
    // A far leaf's batch too.
    renderer.RenderBatch(*renderer.m_TreeBinaryTree, 0.0f);
    // The pass makes no batch for this leaf, as it is too near the camera, so RenderBatch was
    // called on it directly. With 60 trees the root is the only leaf.
    ASSERT_NE(renderer.m_TreeBinaryTree->batchMesh, nullptr);
    DestroySingleObject(renderer.m_TreeBinaryTree->batchMesh);
    DestroySingleObject(renderer.m_BillboardMaterial);
    DestroySingleObject(renderer.m_ImposterTexture->m_MipmapTexture);
    // This takes the whole game object of the imposter camera, so the camera component goes with
    // it.
    DestroyObjectHighLevel(renderer.m_ImposterTexture->m_Camera->GetGameObjectPtr(), true);
    const TreeDatabase::Prototype& prototype = Trees().GetPrototypes()[0];
    // These materials belong to the database and not to the renderer, so they test the database
    // cleanup at the end.
    DestroySingleObject(prototype.materials[0]);
    DestroySingleObject(prototype.billboardMaterials[0]);
    // The renderer goes first because it refers to the database. Nothing is compared here: both
    // cleanups have to get through with the objects above already gone.
    KORVI_DELETE(m_Renderer, kMemTerrain);
    Trees().MainThreadCleanup();
}
}
