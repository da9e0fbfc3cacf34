// The renderer scene and the renderer component around it: membership
// through the pending lists, node removal (swaps, deferred removals, static
// holes), visibility notifications across cameras, occlusion ordering
// through a recording occlusion module, and the base renderer's stored
// settings (sorting keys, lightmap indices, subsets, identity transform).
#include <gtest/gtest.h>
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/RendererTestSupport.h"

namespace
{
    // Each test starts from an empty global scene: SetUp asserts a node count of zero, and
    // TearDown destroys whatever is still in m_Renderers. The tests below rely on this when they
    // treat a position in the list from MakeRenderers as a scene handle.
    class RendererSceneTest : public RendererTestBase
    {
    protected:
        // MakeRenderer flushes the pending list after each renderer, so they enter one by one in
        // creation order. In an empty scene renderers[i] therefore sits at node i.
        std::vector<TestRenderer*> MakeRenderers(int count)
        {
            std::vector<TestRenderer*> out;
            for (int i = 0; i < count; ++i)
                out.push_back(&MakeRenderer(Vector3f(float(i), 0, 0)));
            return out;
        }
        // The renderer at each node, as indices into the given list (-1 for other).
        std::vector<int> NodeOrder(const std::vector<TestRenderer*>& renderers)
        {
            std::vector<int> order;
            RendererScene& scene = GetRendererScene();
            for (int h = 0; h < scene.GetNodeCount(); ++h)
            {
                BaseRenderer* r = scene.GetRendererNode(h).renderer;
                // Nodes store BaseRenderer pointers, so each TestRenderer is cast up before
                // comparing. A placeholder or hole has a null renderer, matches nothing in the
                // list and becomes -1.
                auto it = std::find_if(renderers.begin(), renderers.end(), [&](TestRenderer* t) { return static_cast<BaseRenderer*>(t) == r; });
                order.push_back(it == renderers.end() ? -1 : int(it - renderers.begin()));
            }
            return order;
        }
        // Checks the back reference: whenever the scene moves a node, the renderer's stored handle
        // has to follow, or its next removal would hit another renderer's node. Nodes without a
        // renderer are skipped. The downcast is valid because these tests put only Renderer
        // components into the scene.
        void ExpectHandlesMatchNodes()
        {
            RendererScene& scene = GetRendererScene();
            for (int h = 0; h < scene.GetNodeCount(); ++h)
            {
                if (BaseRenderer* r = scene.GetRendererNode(h).renderer)
                {
                    EXPECT_EQ(static_cast<Renderer*>(r)->GetSceneHandle(), h);
                }
            }
        }
    };
}

TEST_F(RendererSceneTest, RenderersEnterThroughThePendingListAndLeaveAtOnce)
{
    TestRenderer& renderer = MakeRenderer(Vector3f(1, 2, 3));
    ASSERT_TRUE(renderer.IsInScene());
    AABB bounds = GetRendererScene().GetRendererAABB(renderer.GetSceneHandle());
    EXPECT_EQ(bounds.GetCenter(), Vector3f(1, 2, 3));

    // Leaving needs no flush, unlike entering: the node is already gone on the next line.
    renderer.SetEnabled(false);
    EXPECT_FALSE(renderer.IsInScene());
    EXPECT_EQ(GetRendererScene().GetNodeCount(), 0);
    renderer.SetEnabled(true);
    EXPECT_FALSE(renderer.IsInScene()) << "enabling only queues the renderer";
    Renderer::UpdateAllRenderersInternal(false);
    EXPECT_TRUE(renderer.IsInScene());
}

TEST_F(RendererSceneTest, RemovalMovesTheLastNodeIntoTheHole)
{
    struct Case { int count; int removed; std::vector<int> order; };
    // With 10 nodes, removing 3 moves node 9 into position 3 and shrinks the scene to 9 nodes,
    // which gives 0, 1, 2, 9, 4 and so on. Only one node moves, so the order of the scene is not
    // stable.
    const Case cases[] = {
        { 10, 3, { 0, 1, 2, 9, 4, 5, 6, 7, 8 } },
        { 4, 3, { 0, 1, 2 } },   // the last node: no move
        { 1, 0, {} },
    };
    for (const Case& c : cases)
    {
        std::vector<TestRenderer*> renderers = MakeRenderers(c.count);
        renderers[size_t(c.removed)]->SetEnabled(false);
        EXPECT_EQ(NodeOrder(renderers), c.order) << c.count << " nodes, removing " << c.removed;
        ExpectHandlesMatchNodes();
        // The disabled renderer is destroyed too, although it has already left the scene. The next
        // case needs an empty scene, otherwise its handles would not start at 0.
        for (TestRenderer* r : renderers)
            Destroy(*r);
        EXPECT_EQ(GetRendererScene().GetNodeCount(), 0);
    }
}

TEST_F(RendererSceneTest, RemovalsDuringRenderingWaitAndApplyHighestFirst)
{
    std::vector<TestRenderer*> renderers = MakeRenderers(8);
    RendererScene& scene = GetRendererScene();
    scene.SetPreventAddRemoveRenderer(true);
    // While the scene is locked, disabling only marks the node. Handles and node count stay as
    // they were, so indices already gathered by culling still name the same nodes.
    renderers[4]->SetEnabled(false);
    renderers[7]->SetEnabled(false);
    EXPECT_EQ(scene.GetNodeCount(), 8);
    EXPECT_TRUE(scene.GetRendererNode(4).disable);
    EXPECT_TRUE(scene.GetRendererNode(7).disable);
    scene.SetPreventAddRemoveRenderer(false);
    scene.EndCameraRender();
    // Highest first: 7 is the last node and just drops off, then node 6 moves into position 4,
    // leaving 0, 1, 2, 3, 6, 5. Lowest first would move node 7 into position 4, and the stored
    // handle 7 would then lie past the end.
    EXPECT_EQ(NodeOrder(renderers), (std::vector<int>{ 0, 1, 2, 3, 6, 5 }));
    ExpectHandlesMatchNodes();
}

TEST_F(RendererSceneTest, AddingDuringRenderingIsRefusedWithTheRenderersName)
{
    RendererScene& scene = GetRendererScene();
    scene.SetPreventAddRemoveRenderer(true);
    ConsoleCapture console;
    // MakeRenderer flushes the pending list itself, so the attempt to add happens inside this
    // call. The capture has to exist before it.
    TestRenderer& renderer = MakeRenderer(Vector3f::zero, 0, "Late");
    EXPECT_TRUE(console.Contains("Enabling or adding a Renderer during rendering; this is not allowed. Renderer 'Late' will not be added."))
        << console.Text();
    EXPECT_FALSE(renderer.IsInScene());
    scene.SetPreventAddRemoveRenderer(false);
    // Unlocking alone does not bring the renderer back. It has to be queued again here before the
    // flush on the next line can add it.
    renderer.UpdateManagerState(true);
    Renderer::UpdateAllRenderersInternal(false);
    EXPECT_TRUE(renderer.IsInScene()) << "a refused renderer may try again";
}

TEST_F(RendererSceneTest, AnInvalidHandleIsReportedAndChangesNothing)
{
    MakeRenderers(2);
    ConsoleCapture console;
    // With two nodes the valid handles are 0 and 1, so the cases are one below the range, the
    // first one past it and one far outside.
    for (int handle : { -1, 2, 100 })
        EXPECT_EQ(GetRendererScene().RemoveRenderer(handle), nullptr);
    EXPECT_TRUE(console.Contains("Invalid SceneHandle"));
    EXPECT_EQ(GetRendererScene().GetNodeCount(), 2);
}

TEST_F(RendererSceneTest, VisibilityIsReportedOncePerFrameAcrossCameras)
{
    TestRenderer& renderer = MakeRenderer(Vector3f::zero);
    RendererScene& scene = GetRendererScene();
    uint32_t index = uint32_t(renderer.GetSceneHandle());
    IndexList lists[kVisibleListCount];
    // A culling result built by hand: one visible dynamic renderer, named by its scene handle. The
    // list points at the local index, which has to outlive the calls below.
    lists[kDynamicRenderers] = IndexList(&index, 1, 1);
    RendererCullData renderers[kVisibleListCount];

    // Two cameras see it in one frame.
    scene.SceneAfterCullingOutputReady(lists, renderers);
    scene.SceneAfterCullingOutputReady(lists, renderers);
    EXPECT_EQ(renderer.becameVisible, 1);
    EXPECT_TRUE(renderer.IsVisibleInScene());
    // This step ends a frame in which the renderer was seen, so it only uses up the mark that says
    // so. The renderer becomes invisible at a step that finds no mark, which is the second of the
    // two consecutive calls further down.
    scene.NotifyInvisible();
    EXPECT_EQ(renderer.becameInvisible, 0);

    // Seen again the next frame: no new call.
    scene.SceneAfterCullingOutputReady(lists, renderers);
    EXPECT_EQ(renderer.becameVisible, 1);
    scene.NotifyInvisible();
    // A frame nobody saw it: invisible at the next invisible step.
    scene.NotifyInvisible();
    EXPECT_EQ(renderer.becameInvisible, 1);
    EXPECT_FALSE(renderer.IsVisibleInScene());
}

namespace
{
    // The provider is a plain function pointer without user data, so the renderer IDs it hands out
    // have to live in a global. Each test fills it before calling InitializeUmbra.
    std::vector<int32_t> gOcclusionRenderers;
    // Only a non-null token: RecordingUmbra ignores the tome argument and answers from its own
    // fields, so the address is not read as a tome there.
    const Umbra::Tome* const kFakeTome = reinterpret_cast<const Umbra::Tome*>(&gOcclusionRenderers);

    bool GetTestOcclusionData(SceneOcclusionData& data)
    {
        data.tome = kFakeTome;
        data.rendererInstanceIDs = gOcclusionRenderers.data();
        data.rendererCount = int32_t(gOcclusionRenderers.size());
        return true;
    }
}

TEST_F(RendererSceneTest, OcclusionDataPutsItsRenderersAtTheirObjectIndices)
{
    std::vector<TestRenderer*> renderers = MakeRenderers(4);
    RecordingUmbra umbra;
    SetIUmbra(&umbra);
    // Renderer slots 0..2 of the data name renderers 3, 1 and one not loaded.
    gOcclusionRenderers = { renderers[3]->GetInstanceID(), renderers[1]->GetInstanceID(), 987654 };
    // Objects: 0 -> slot 2 (missing), 1 -> slot 0, 2 -> slot 1, 3 -> slot 7 (outside).
    umbra.objectUserIDs = { 2, 0, 1, 7 };
    SetSceneOcclusionDataFunction(&GetTestOcclusionData);
    RendererScene& scene = GetRendererScene();
    scene.InitializeUmbra();

    ASSERT_EQ(scene.GetStaticObjectCount(), 4);
    // The first four nodes are the occlusion objects in object order: missing, renderer 3,
    // renderer 1, out of range. Objects without a usable renderer still take a node, because the
    // object index doubles as the node index. Renderers 0 and 2, which the data does not name,
    // follow as dynamic ones.
    EXPECT_EQ(NodeOrder(renderers), (std::vector<int>{ -1, 3, 1, -1, 0, 2 }));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(scene.GetRendererNode(i).occlusionIndex, i);
    EXPECT_EQ(scene.GetDynamicObjectCount(), 2);
    ExpectHandlesMatchNodes();

    // A static renderer that leaves keeps its slot empty.
    renderers[1]->SetEnabled(false);
    EXPECT_EQ(scene.GetNodeCount(), 6);
    EXPECT_EQ(scene.GetRendererNode(2).renderer, nullptr);

    scene.CleanupUmbra();
    EXPECT_EQ(scene.GetStaticObjectCount(), 0);
    // Of the six nodes, two placeholders and the hole of renderer 1 go, which leaves renderers 3,
    // 0 and 2. Their handles are checked again because they have to close up.
    EXPECT_EQ(scene.GetNodeCount(), 3) << "placeholders and holes go with the occlusion data";
    ExpectHandlesMatchNodes();
}

TEST_F(RendererSceneTest, OcclusionDataThatDoesNotFitTheSceneIsDropped)
{
    MakeRenderers(2);
    RecordingUmbra umbra;
    SetIUmbra(&umbra);
    gOcclusionRenderers = {};
    // All three objects name slot 0 of an empty renderer list, so each becomes a placeholder.
    // Three placeholders and the two renderers make five nodes, and the cleanup leaves the two.
    umbra.objectUserIDs = { 0, 0, 0 };
    SetSceneOcclusionDataFunction(&GetTestOcclusionData);
    RendererScene& scene = GetRendererScene();
    // Placeholders make the object count fit; the scene then holds them.
    scene.InitializeUmbra();
    EXPECT_EQ(scene.GetStaticObjectCount(), 3);
    EXPECT_EQ(scene.GetNodeCount(), 5);
    scene.CleanupUmbra();
    EXPECT_EQ(scene.GetNodeCount(), 2);
}

namespace
{
    class BaseRendererTest : public RendererTestBase
    {
    };
}

TEST_F(BaseRendererTest, SortingKeysCompareAsUnsignedLayerThenOrder)
{
    struct Case { int layer; int order; uint32_t key; };
    // Each half is offset by 32768, with the layer in the high 16 bits and the order in the low
    // ones. Layer -1 gives 0x7FFF and order 5 gives 0x8005, together 0x7FFF8005. The offset lets a
    // plain unsigned comparison sort negative values first.
    const Case cases[] = {
        { 0, 0, 0x80008000u },
        { -32768, -32768, 0u },
        { 32767, 32767, 0xFFFFFFFFu },
        { -1, 5, 0x7FFF8005u },
    };
    for (const Case& c : cases)
        EXPECT_EQ(MakeSortingKey(c.layer, c.order), c.key) << c.layer << "/" << c.order;
    // The layer outweighs any order: 0x7FFF8005 is below 0x80000000, even though the second key
    // has the lowest order possible.
    EXPECT_LT(MakeSortingKey(-1, 5), MakeSortingKey(0, -32768));
    TestRenderer& renderer = MakeRenderer(Vector3f::zero);
    EXPECT_EQ(renderer.GetSortingKey(), 0x80008000u);
    renderer.SetSortingOrder(-3);
    EXPECT_EQ(renderer.GetSortingKey(), MakeSortingKey(0, -3));
}

TEST_F(BaseRendererTest, LightmapIndicesKeepSixteenBits)
{
    TestRenderer& renderer = MakeRenderer(Vector3f::zero);
    struct Case { int set; int read; bool error; };
    // 65535 is the 16-bit pattern of -1, so it reads back as "none" without an error. 65536 and -2
    // do not fit; they report an error and also end up as -1.
    const Case cases[] = { { -1, -1, false }, { 0, 0, false }, { 65534, 65534, false }, { 65535, -1, false },
                           { 65536, -1, true }, { -2, -1, true } };
    for (const Case& c : cases)
    {
        // Without a type argument the static index is set. It has to read 7 again after the
        // dynamic one was written, even when that value was refused.
        renderer.SetLightmapIndexInt(7);
        ConsoleCapture console;
        renderer.SetLightmapIndexInt(c.set, kDynamicLightmap);
        EXPECT_EQ(renderer.GetLightmapIndexInt(kDynamicLightmap), c.read) << c.set;
        EXPECT_EQ(console.Contains("Lightmap index must be less than 65535"), c.error) << c.set;
        EXPECT_EQ(renderer.GetLightmapIndexInt(kStaticLightmap), 7);
    }
}

TEST_F(BaseRendererTest, SubsetIndicesFollowTheMaterialSlots)
{
    TestRenderer& renderer = MakeRenderer(Vector3f::zero);
    renderer.SetMaterialCount(3);
    EXPECT_EQ(renderer.GetSubsetIndex(2), 2) << "without subsets a slot draws its own sub-mesh";
    // Setting one slot creates entries for all three material slots, here 0, 9, 2. The untouched
    // ones get their own position, so they keep drawing what they drew before.
    renderer.SetSubsetIndex(1, 9);
    EXPECT_EQ(renderer.GetSubsetIndices().size(), 3u);
    EXPECT_EQ(renderer.GetSubsetIndex(0), 0);
    EXPECT_EQ(renderer.GetSubsetIndex(1), 9);
    renderer.SetMaterialCount(5);
    EXPECT_EQ(renderer.GetSubsetIndex(4), 4) << "healed entries take their own position";
    EXPECT_EQ(renderer.GetSubsetIndex(1), 9);
    renderer.ClearSubsetIndices();
    EXPECT_EQ(renderer.GetSubsetIndex(1), 1);
}

TEST_F(BaseRendererTest, StaticallyBatchedRenderersUseTheRootOrTheIdentityTransform)
{
    TestRenderer& renderer = MakeRenderer(Vector3f(5, 0, 0));
    EXPECT_EQ(&renderer.GetTransform(), &renderer.GetGameObject().GetComponentTransform());
    // Writing 0 to slot 0 changes no sub-mesh, but it makes the subset indices exist. That alone
    // marks the renderer as statically batched, and without a batch root it then uses the shared
    // identity transform.
    renderer.SetSubsetIndex(0, 0);
    Transform& identity = Renderer::GetIdentityTransform();
    EXPECT_EQ(&renderer.GetTransform(), &identity);
    EXPECT_EQ(identity.GetGameObject().GetHideFlags(), 61);
    GameObject& root = CreateGameObject("Root", "Transform", nullptr);
    renderer.SetStaticBatchRoot(PPtr<Transform>(&root.GetComponentTransform()));
    EXPECT_EQ(&renderer.GetTransform(), &root.GetComponentTransform());
    // The root carries no TestRenderer and so is not in m_Renderers, the list TearDown destroys
    // from.
    DestroyObjectHighLevel(&root);
}

TEST_F(BaseRendererTest, InvalidSortingLayerIdsAreRefused)
{
    TestRenderer& renderer = MakeRenderer(Vector3f::zero);
    ConsoleCapture console;
    renderer.SetSortingLayerID(123456);
    EXPECT_TRUE(console.Contains("Invalid layer id. Please use the unique id of the layer (which is not the same as its index in the list)."));
    // The refused ID leaves the earlier value, here the default 0, in place.
    EXPECT_EQ(renderer.GetSortingLayerID(), 0);
}

namespace
{
    // The fixture driven by hand, outside the test runner's own fixture.
    struct FixtureProbe : RendererTestBase
    {
        // gtest's Test leaves TestBody pure virtual, so the probe needs a body before it can be
        // created. The using lines make the protected SetUp and TearDown callable from the test.
        void TestBody() override {}
        using RendererTestBase::SetUp;
        using RendererTestBase::TearDown;
    };
    // Only its presence in a table matters; no test here sends the message.
    void RecordNothing(void*, int, MessageData&) {}
}

TEST(RendererTestBaseTables, TheFixtureBuildsItsOwnMessageTablesAndPutsBackTheOnesItFound)
{
    {
        // The camera fixture's once-only registrations go to the tables in place.
        FixtureProbe warm;
        warm.SetUp();
        warm.TearDown();
    }
    // Detaching keeps the tables found here aside in outer, so the ones built next stand in for
    // what an earlier user of the process left behind. They go back in the last line of the test.
    const GameObject::MessageTables outer = GameObject::DetachMessageTables();
    // Tables in which lights alone hear "OnDidModifyMesh".
    GameObject::InitializeMessageIdentifiers();
    GameObject::RegisterMessageHandler(Light::GetClassIDStatic(), kDidModifyMesh, &RecordNothing, 0);
    GameObject::InitializeMessageHandlers();
    MessageHandler* const before = GameObject::GetMessageHandlerPtr();
    ASSERT_TRUE(before->HasMessageCallback(Light::GetClassIDStatic(), kDidModifyMesh.messageID));
    {
        FixtureProbe fixture;
        fixture.SetUp();
        // A different handler object alone would not show that the contents are fresh, so the next
        // check makes sure the light's entry from outside is missing in the fixture's tables.
        EXPECT_NE(GameObject::GetMessageHandlerPtr(), before);
        EXPECT_FALSE(GameObject::GetMessageHandler().HasMessageCallback(Light::GetClassIDStatic(), kDidModifyMesh.messageID));
        EXPECT_TRUE(GameObject::GetMessageHandler().HasMessageCallback(TestRenderer::GetClassIDStatic(), kTransformChanged.messageID));
        // What a test registers stays in the fixture's tables.
        GameObject::RegisterMessageHandler(Camera::GetClassIDStatic(), kDidModifyMesh, &RecordNothing, 0);
        GameObject::InitializeMessageHandlers();
        fixture.TearDown();
    }
    // The same handler object has to come back, not an equal copy. The light's entry is still
    // there, and the camera's entry, made while the fixture was up, is not.
    EXPECT_EQ(GameObject::GetMessageHandlerPtr(), before);
    EXPECT_TRUE(GameObject::GetMessageHandler().HasMessageCallback(Light::GetClassIDStatic(), kDidModifyMesh.messageID));
    EXPECT_FALSE(GameObject::GetMessageHandler().HasMessageCallback(Camera::GetClassIDStatic(), kDidModifyMesh.messageID));
    GameObject::RestoreMessageTables(outer);
}
