// Scene culling: the node tests (mask, LOD byte, layer distances), the
// per-list culling jobs against a brute-force reference over random scenes,
// the occlusion branches through a recording occlusion module, and the
// camera's cull (recursion, a camera disabled by its own "OnPreCull", the
// occlusion flag without data, the render manager's frame).
#include <gtest/gtest.h>
#include <random>
#include "Runtime/Camera/Culling/CullResults.h"
#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Camera/RendererTestSupport.h"
#include "Runtime/Jobs/Jobs.h"

namespace
{
    // Six planes of a box of the given half size around the origin, the far
    // plane looking back along -z.
    void SetBoxPlanes(SceneCullingParameters& p, float halfSize)
    {
        // The normals point inward and the six planes share one distance term, so a point is
        // inside a plane when normal times point plus distance is positive. With half size 30 the
        // first plane keeps x above -30 and the second keeps x below 30.
        Plane planes[kCameraPlaneCount];
        const Vector3f normals[kCameraPlaneCount] = { Vector3f(1, 0, 0), Vector3f(-1, 0, 0), Vector3f(0, 1, 0),
                                                      Vector3f(0, -1, 0), Vector3f(0, 0, 1), Vector3f(0, 0, -1) };
        for (int i = 0; i < kCameraPlaneCount; ++i)
            planes[i] = Plane(normals[i], halfSize);
        SetCullingPlanes(p, planes, kCameraPlaneCount);
    }

    // A frustum-less parameter set: every box passes the planes.
    SceneCullingParameters OpenParameters()
    {
        SceneCullingParameters p;
        // 1000 units is far beyond the boxes the occlusion tests place between x = -6 and 6. The
        // layer distance test uses centres at 1e6 with the same planes, which works because it
        // calls the slow test alone and that does not check the whole box.
        SetBoxPlanes(p, 1000.0f);
        return p;
    }

    // A null renderer gives a placeholder node, which the fast test rejects whatever its layer.
    SceneNode NodeOnLayer(BaseRenderer* renderer, int layer)
    {
        SceneNode node;
        node.renderer = renderer;
        node.layer = layer;
        return node;
    }
}

TEST(SceneCulling, TheFastTestChecksMaskRendererRemovalAndLODByte)
{
    PlainTestRenderer renderer{ kRendererMesh };
    SceneCullingParameters p = OpenParameters();
    // One byte per LOD group, one bit per level: group 0 shows nothing and group 1 shows levels 1
    // and 2. A node mask of 0x02 meets 0x06 and passes, 0x01 does not. A node mask of 0 skips the
    // LOD test, which is why the first row is visible although it sits in group 0.
    const uint8_t lodMasks[2] = { 0x00, 0x06 };
    LODDataArray lod;
    lod.activeLODMask = lodMasks;
    lod.count = 2;
    p.lodDataArrays = &lod;

    struct Case { const char* what; uint32_t mask; int layer; bool hasRenderer; bool disabled; uint16_t group; uint32_t lodMask; bool visible; };
    // The rows for layers 32 and -1 use a full mask on purpose: shifting a 32-bit value by such
    // amounts is undefined in C++, so the fast test has to reject the layer by its range rather
    // than rely on the mask bit.
    const Case cases[] = {
        { "layer 31 on its mask", 0x80000000u, 31, true, false, 0, 0, true },
        { "layer 31 off the mask", 0x7FFFFFFFu, 31, true, false, 0, 0, false },
        { "layer 32 is on no mask", 0xFFFFFFFFu, 32, true, false, 0, 0, false },
        { "negative layer", 0xFFFFFFFFu, -1, true, false, 0, 0, false },
        { "placeholder", 0xFFFFFFFFu, 0, false, false, 0, 0, false },
        { "pending removal", 0xFFFFFFFFu, 0, true, true, 0, 0, false },
        { "LOD byte 0 hides every level", 0xFFFFFFFFu, 0, true, false, 0, 0xFF, false },
        { "LOD byte shares a level", 0xFFFFFFFFu, 0, true, false, 1, 0x02, true },
        { "LOD byte shares no level", 0xFFFFFFFFu, 0, true, false, 1, 0x01, false },
    };
    for (const Case& c : cases)
    {
        // The parameter set is shared by the rows, so the mask is written anew for each of them;
        // the node starts fresh.
        p.cullingMask = c.mask;
        SceneNode node = NodeOnLayer(c.hasRenderer ? &renderer : nullptr, c.layer);
        node.disable = c.disabled;
        node.lodGroupIndex = c.group;
        node.lodIndexMask = c.lodMask;
        EXPECT_EQ(IsNodeVisibleFast(node, p), c.visible) << c.what;
    }
}

TEST(SceneCulling, LayerDistancesCullSphericallyOrAlongTheFarPlane)
{
    PlainTestRenderer renderer{ kRendererMesh };
    SceneCullingParameters p = OpenParameters();
    SceneNode node = NodeOnLayer(&renderer, 3);
    p.position = Vector3f::zero;
    p.layerFarCullDistances[3] = 10.0f;
    struct Case { int mode; float layerDistance; Vector3f centre; bool visible; };
    // Planar: the far plane looks back along -z with distance term = layer distance.
    p.cullingPlanes[kFarPlane] = Plane(Vector3f(0, 0, -1), 0.0f);
    // In planar mode the layer distance replaces the far plane's own term, leaving -z + 10. The
    // box at z = 9 passes; the one at z = 11 has its nearest face at 10.5, giving -0.5, and is
    // culled. Sideways distance does not count, so x = 100 at z = -50 passes. In spherical mode
    // exactly 10 still passes, and a layer distance of 0 means no limit.
    const Case cases[] = {
        { kLayerCullSpherical, 10.0f, Vector3f(10, 0, 0), true },
        { kLayerCullSpherical, 10.0f, Vector3f(10.01f, 0, 0), false },
        { kLayerCullSpherical, 0.0f, Vector3f(1e6f, 0, 0), true },
        { kLayerCullPlanar, 10.0f, Vector3f(0, 0, 9), true },
        { kLayerCullPlanar, 10.0f, Vector3f(0, 0, 11), false },
        { kLayerCullPlanar, 10.0f, Vector3f(100, 0, -50), true },
        { kLayerCullNone, 10.0f, Vector3f(1e6f, 0, 0), true },
    };
    for (const Case& c : cases)
    {
        p.layerCull = c.mode;
        p.layerFarCullDistances[3] = c.layerDistance;
        // Spherical rows get a box of zero extent, so 10 and 10.01 test the limit exactly; planar
        // rows get half a unit, so the box's size takes part.
        const AABB box(c.centre, Vector3f(0.5f, 0.5f, 0.5f) * (c.mode == kLayerCullPlanar ? 1.0f : 0.0f));
        EXPECT_EQ(IsNodeVisibleSlow(node, box, p), c.visible) << "mode " << c.mode << " at " << c.centre.x << "," << c.centre.z;
    }
}

namespace
{
    // A random scene of one dynamic list and the brute-force answer.
    struct RandomScene
    {
        std::vector<SceneNode> nodes;
        std::vector<AABB> bounds;
        std::vector<uint8_t> lodBytes;
        LODDataArray lod;
        // Once filled, this points at the scene's own lod, which in turn points into lodBytes. A
        // copied scene would still refer to the LOD data of the first one, so the helpers take
        // scenes by reference.
        SceneCullingParameters parameters;
    };

    // Fills every input the culling reads except the renderer list, which Culled sets. The scene
    // depends on how far the generator has advanced, so a failing case comes back only when the
    // draws before it are repeated too.
    void MakeRandomScene(RandomScene& scene, std::mt19937& random, PlainTestRenderer& renderer, int count)
    {
        // Centres span twice the frustum box's width on each axis, so about one in eight lies
        // inside it. Extents of up to 3 add boxes that straddle a plane.
        std::uniform_real_distribution<float> position(-60.0f, 60.0f);
        std::uniform_real_distribution<float> size(0.0f, 3.0f);
        std::uniform_int_distribution<int> small(0, 7);
        scene.parameters = SceneCullingParameters();
        // A box frustum of half size 30 around the origin.
        SetBoxPlanes(scene.parameters, 30.0f);
        // Layers 5 and 31 are off the mask. The test of ranges that lose all their nodes relies on
        // layer 5 being hidden.
        scene.parameters.cullingMask = 0xFFFFFFFFu & ~(1u << 5) & ~(1u << 31);
        scene.parameters.layerCull = random() % 2 ? kLayerCullPlanar : kLayerCullSpherical;
        // Layers divisible by three have no limit, the others 10 plus their number: layer 4 culls
        // at 14, layer 6 not at all.
        for (int l = 0; l < 32; ++l)
            scene.parameters.layerFarCullDistances[l] = (l % 3 == 0) ? 0.0f : float(10 + l);
        scene.lodBytes.resize(8);
        for (uint8_t& b : scene.lodBytes)
            b = uint8_t(random() & 0x7);
        // Taken after the resize, since growing the vector can move its storage.
        scene.lod.activeLODMask = scene.lodBytes.data();
        scene.lod.count = 8;
        scene.parameters.lodDataArrays = &scene.lod;
        scene.nodes.resize(size_t(count));
        scene.bounds.resize(size_t(count));
        for (int i = 0; i < count; ++i)
        {
            SceneNode& n = scene.nodes[size_t(i)];
            n = SceneNode();
            // Placeholders and pending removals are rare, so that most nodes reach the later
            // tests. Group indices stay within 0 to 7, the eight LOD bytes, and about a third of
            // the nodes carry a single level bit that may or may not be in their group's byte.
            n.renderer = (random() % 50 == 0) ? nullptr : &renderer;
            n.layer = int(random() % 32);
            n.disable = random() % 40 == 0;
            n.lodGroupIndex = uint16_t(small(random));
            n.lodIndexMask = (random() % 3 == 0) ? (1u << (random() % 3)) : 0u;
            scene.bounds[size_t(i)] = AABB(Vector3f(position(random), position(random), position(random)), Vector3f(size(random), size(random), size(random)));
        }
    }

    // Uses the same node tests as the jobs, so a mismatch points at the splitting, the combine or
    // the order rather than at the tests themselves, which have their own cases above. Indices
    // come out ascending, and the vector comparison therefore also demands that order from the
    // jobs.
    std::vector<uint32_t> BruteForce(const RandomScene& scene)
    {
        std::vector<uint32_t> out;
        for (size_t i = 0; i < scene.nodes.size(); ++i)
            if (IsNodeVisible(scene.nodes[i], scene.bounds[i], scene.parameters) &&
                IntersectAABBFrustumFull(scene.bounds[i], scene.parameters.cullingPlanes))
                out.push_back(uint32_t(i));
        return out;
    }

    // Runs the real jobs on one list and copies the result out. The copy has to come after the
    // fence is synced, when the combine has finished, and before the output is destroyed.
    std::vector<uint32_t> Culled(RandomScene& scene, int list)
    {
        scene.parameters.renderers[list] = { scene.bounds.data(), scene.nodes.data(), int32_t(scene.nodes.size()) };
        CullingOutput output;
        CreateCullingOutput(scene.parameters.renderers, output);
        // The second fence is never scheduled, so culling has nothing to wait for.
        JobFence fence, none;
        CullDynamicScene(fence, none, scene.parameters, output);
        SyncFence(fence);
        std::vector<uint32_t> out(output.visible[list].indices, output.visible[list].indices + output.visible[list].size);
        DestroyCullingOutput(output);
        scene.parameters.renderers[list] = RendererCullData();
        return out;
    }
}

namespace
{
    // While it lives, each list's culling is split as over workerCount
    // workers, so several ranges and their combine run.
    struct CullingWorkers
    {
        // The destructor goes back to asking the job queue, not to the previous count, so these
        // objects should not be nested.
        explicit CullingWorkers(int workerCount) { SetSceneCullingWorkerCount(workerCount); }
        ~CullingWorkers() { SetSceneCullingWorkerCount(-1); }
    };
}

TEST(SceneCulling, DynamicCullingOfRandomScenesMatchesABruteForceReference)
{
    PlainTestRenderer renderer{ kRendererMesh };
    // One generator runs through all the loops, so each combination of workers, size and list gets
    // a scene of its own.
    std::mt19937 random(51);
    // Without workers one range per list; with 3 and 15 up to 8 and 16
    // ranges of at least one job's minimum, which the combine joins.
    for (int workers : { -1, 3, 15 })
    {
        CullingWorkers split(workers);
        // Sizes below, at and well above one job's minimum range.
        for (int count : { 0, 1, 255, 256, 257, 1000, 4099 })
            for (int list : { int(kStaticRenderers), int(kDynamicRenderers), int(kTreeRenderers) })
            {
                RandomScene scene;
                MakeRandomScene(scene, random, renderer, count);
                EXPECT_EQ(Culled(scene, list), BruteForce(scene)) << count << " nodes in list " << list << ", workers " << workers;
            }
    }
}

TEST(SceneCulling, CullingOnTwoWorkersMatchesTheBruteForceReference)
{
    TwoWorkerJobs workers;
    // Here the ranges may finish in any order; equality with the serial reference shows that the
    // combined list does not depend on it.
    CullingWorkers split(1);
    PlainTestRenderer renderer{ kRendererMesh };
    std::mt19937 random(52);
    for (int count : { 257, 1000, 4099 })
    {
        RandomScene scene;
        MakeRandomScene(scene, random, renderer, count);
        EXPECT_EQ(Culled(scene, kDynamicRenderers), BruteForce(scene)) << count << " nodes";
    }
}

TEST(SceneCulling, RangesThatLoseAllTheirNodesLeaveNoGaps)
{
    // Four ranges of 256: the first three lose everything.
    CullingWorkers split(1);
    PlainTestRenderer renderer{ kRendererMesh };
    std::mt19937 random(7);
    RandomScene scene;
    MakeRandomScene(scene, random, renderer, 1024);
    // Only the last quarter is on a visible layer: the first ranges lose everything.
    for (size_t i = 0; i < scene.nodes.size(); ++i)
    {
        // 768 is three times 256, so the visible nodes fill exactly the fourth range. The combine
        // has to move its 256 indices to the front of the list, past three ranges that kept none.
        scene.nodes[i] = NodeOnLayer(&renderer, i < 768 ? 5 : 1);
        scene.bounds[i] = AABB(Vector3f::zero, Vector3f(1, 1, 1));
    }
    // With distances off and equal boxes at the origin, the layer mask alone decides which nodes
    // survive.
    scene.parameters.layerCull = kLayerCullNone;
    std::vector<uint32_t> expected;
    for (uint32_t i = 768; i < 1024; ++i)
        expected.push_back(i);
    EXPECT_EQ(Culled(scene, kDynamicRenderers), expected);
}

namespace
{
    class OcclusionCullingTest : public testing::Test
    {
    protected:
        // The module is a global pointer to a member of the fixture, so TearDown has to clear it
        // before the fixture goes away.
        void SetUp() override { SetIUmbra(&umbra); }
        void TearDown() override { SetIUmbra(nullptr); }

        // Static list of 6 nodes, dynamic list of 4, occlusion on.
        void Run(CullingOutput& output)
        {
            statics.assign(6, NodeOnLayer(&renderer, 0));
            dynamics.assign(4, NodeOnLayer(&renderer, 0));
            staticBounds.assign(6, AABB(Vector3f::zero, Vector3f(1, 1, 1)));
            // The signs of x alternate: with occludedBelowX at 0, nodes 0 and 2 are hidden and
            // nodes 1 and 3 remain.
            dynamicBounds = { AABB(Vector3f(-5, 0, 0), Vector3f(1, 1, 1)), AABB(Vector3f(5, 0, 0), Vector3f(1, 1, 1)),
                              AABB(Vector3f(-6, 0, 0), Vector3f(1, 1, 1)), AABB(Vector3f(6, 0, 0), Vector3f(1, 1, 1)) };
            parameters = OpenParameters();
            // Stands in as a non-null tome; the address belongs to the recorder, not to real
            // occlusion data.
            parameters.umbraTome = reinterpret_cast<const Umbra::Tome*>(&umbra);
            parameters.renderers[kStaticRenderers] = { staticBounds.data(), statics.data(), 6 };
            parameters.renderers[kDynamicRenderers] = { dynamicBounds.data(), dynamics.data(), 4 };
            CreateCullingOutput(parameters.renderers, output);
            // The visibility object is given the static list's index buffer, so the output has to
            // be created first.
            output.umbraVisibility = umbra.AllocateVisibility(parameters.umbraTome, output.visible[kStaticRenderers].indices, kMemTempJobAlloc);
            output.useOcclusionCulling = true;
            // The dynamic cull depends on the query's fence, so syncing the second fence covers
            // both. Only then may the visibility object be freed.
            JobFence query, scene;
            CullStaticSceneWithUmbra(query, parameters, output);
            CullDynamicScene(scene, query, parameters, output);
            SyncFence(scene);
            umbra.FreeVisibility(output.umbraVisibility, false, kMemTempJobAlloc);
        }
        static std::vector<uint32_t> List(const IndexList& list) { return std::vector<uint32_t>(list.indices, list.indices + list.size); }

        RecordingUmbra umbra;
        PlainTestRenderer renderer{ kRendererMesh };
        std::vector<SceneNode> statics, dynamics;
        std::vector<AABB> staticBounds, dynamicBounds;
        SceneCullingParameters parameters;
    };
}

TEST_F(OcclusionCullingTest, TheStaticListComesFromThePortalQueryAndDynamicNodesFromTheBuffer)
{
    // The repeated 4 stands for an object reported twice. The expected list keeps its first place
    // and drops the second.
    umbra.queryVisible = { 4, 1, 4 };
    umbra.occludedBelowX = 0.0f;
    statics.clear();
    CullingOutput output;
    Run(output);
    EXPECT_TRUE(output.useOcclusionCulling);
    EXPECT_EQ(List(output.visible[kStaticRenderers]), (std::vector<uint32_t>{ 4, 1 })) << "merged once each, in order";
    EXPECT_EQ(List(output.visible[kDynamicRenderers]), (std::vector<uint32_t>{ 1, 3 }));
    EXPECT_NE(std::find(umbra.calls.begin(), umbra.calls.end(), "QueryPortalVisibility0"), umbra.calls.end());
    EXPECT_NE(std::find(umbra.calls.begin(), umbra.calls.end(), "CullDynamicObjectsUmbra"), umbra.calls.end());
    DestroyCullingOutput(output);
}

TEST_F(OcclusionCullingTest, ThePortalQueryFallbackCullsEveryListWithoutOcclusion)
{
    // The failed query clears useOcclusionCulling in the shared output, and the dynamic culling,
    // which waits for the query, then takes the path without occlusion. Nodes 0 and 2 come back
    // even though the buffer would have hidden them.
    umbra.queryResultCode5 = true;
    umbra.occludedBelowX = 0.0f;
    CullingOutput output;
    Run(output);
    EXPECT_FALSE(output.useOcclusionCulling);
    EXPECT_EQ(List(output.visible[kStaticRenderers]), (std::vector<uint32_t>{ 0, 1, 2, 3, 4, 5 }));
    EXPECT_EQ(List(output.visible[kDynamicRenderers]), (std::vector<uint32_t>{ 0, 1, 2, 3 }));
    EXPECT_EQ(std::find(umbra.calls.begin(), umbra.calls.end(), "CullDynamicObjectsUmbra"), umbra.calls.end());
    DestroyCullingOutput(output);
}

namespace
{
    class CameraCullingTest : public RendererTestBase
    {
    protected:
        static std::vector<uint32_t> Visible(const CullResults& results, int list)
        {
            const IndexList& l = results.sceneCullingOutput.visible[list];
            return std::vector<uint32_t>(l.indices, l.indices + l.size);
        }
    };
}

TEST_F(CameraCullingTest, ACameraSeesTheRenderersInItsFrustumAndOnItsMask)
{
    Camera& camera = MakeCamera();
    TestRenderer& ahead = MakeRenderer(Vector3f(0, 0, 10), 0);
    TestRenderer& behind = MakeRenderer(Vector3f(0, 0, -10), 0);
    // Lies inside the view like the first renderer, so only the culling mask can remove it.
    TestRenderer& masked = MakeRenderer(Vector3f(0, 0, 12), 4);
    camera.SetCullingMask(~(1u << 4));
    CullResults results;
    camera.Cull(results);
    ASSERT_TRUE(results.isValid);
    EXPECT_EQ(Visible(results, kDynamicRenderers), (std::vector<uint32_t>{ uint32_t(ahead.GetSceneHandle()) }));
    EXPECT_EQ(ahead.becameVisible, 1);
    EXPECT_EQ(behind.becameVisible + masked.becameVisible, 0);
    EXPECT_FALSE(results.sceneCullingOutput.useOcclusionCulling);
}

TEST_F(CameraCullingTest, OcclusionCullingWithoutOcclusionDataCullsWithoutATome)
{
    Camera& camera = MakeCamera();
    camera.SetOcclusionCulling(true);
    MakeRenderer(Vector3f(0, 0, 10));
    RecordingUmbra umbra;
    SetIUmbra(&umbra);
    CullResults results;
    camera.Cull(results);
    EXPECT_TRUE(results.isValid);
    EXPECT_EQ(results.sceneCullParameters.umbraTome, nullptr);
    EXPECT_FALSE(results.sceneCullingOutput.useOcclusionCulling);
    EXPECT_EQ(Visible(results, kDynamicRenderers).size(), 1u);
    // The flag alone is not enough: without a tome the module is not called at all, not even to
    // allocate visibility.
    EXPECT_TRUE(umbra.calls.empty());
}

TEST_F(CameraCullingTest, CullingTheSameCameraFromItsOwnPreCullIsRefused)
{
    Camera& camera = MakeCamera();
    MakeRenderer(Vector3f(0, 0, 10));
    // Starts as true, so the false expected below also proves that the callback ran.
    bool innerValid = true;
    s_OnPreCull = [&](Camera& c)
    {
        // The refusal has to come before the inner cull calls "OnPreCull" again, or the two would
        // recurse without end.
        CullResults inner;
        c.Cull(inner);
        innerValid = inner.isValid;
    };
    ConsoleCapture console;
    CullResults results;
    camera.Cull(results);
    EXPECT_TRUE(console.Contains("Recursive culling with the same camera is not possible.")) << console.Text();
    EXPECT_FALSE(innerValid);
    EXPECT_TRUE(results.isValid);
    // A flag left set would make the camera refuse its next cull as recursive.
    EXPECT_FALSE(camera.IsCulling());
}

TEST_F(CameraCullingTest, ACameraDisabledByItsPreCullIsNeitherCulledNorRendered)
{
    Camera& camera = MakeCamera();
    TestRenderer& renderer = MakeRenderer(Vector3f(0, 0, 10));
    s_OnPreCull = [](Camera& c) { c.SetEnabled(false); };
    CullResults results;
    camera.Cull(results);
    EXPECT_FALSE(results.isValid);
    EXPECT_EQ(renderer.becameVisible, 0);
    EXPECT_FALSE(camera.IsCulling());

    // A standalone cull goes on.
    camera.SetEnabled(true);
    // The camera had to be enabled again because the first cull left it disabled; the callback
    // that disables it is still installed.
    CullResults standalone;
    camera.StandaloneCull(nullptr, KorviStr(), standalone);
    EXPECT_TRUE(standalone.isValid);
}

TEST_F(CameraCullingTest, TheRenderManagerCullsEveryCameraEachFrame)
{
    Camera& first = MakeCamera("First");
    Camera& second = MakeCamera("Second");
    (void)first;
    (void)second;
    TestRenderer& renderer = MakeRenderer(Vector3f(0, 0, 10));
    GetRenderManager().RenderCameras(0, nullptr);
    EXPECT_EQ(renderer.becameVisible, 1) << "two cameras, one notification";
    GetRendererScene().NotifyInvisible();
    // Moves the renderer behind both cameras. The count at the end covers both "NotifyInvisible"
    // calls, so the frame that saw the renderer and the frame that missed it together give one
    // notification.
    renderer.GetGameObject().GetComponentTransform().SetPosition(Vector3f(0, 0, -10));
    GetRenderManager().RenderCameras(0, nullptr);
    GetRendererScene().NotifyInvisible();
    EXPECT_EQ(renderer.becameInvisible, 1);
}
