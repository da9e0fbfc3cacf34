// The terrain manager's per-camera pass and queries, and the Terrain
// component it drives: renderer sets per camera (made on demand, dropped on
// a move, after 100 unused frames or by a flush), the change notices they
// collect, lightmap indices and their offsets, densities, neighbours, bounds
// and height samples, and the component's old stored forms. Each test
// publishes a manager of its own; a camera is only compared by address and
// asked for its culling mask.
#include <gtest/gtest.h>
#include <cfloat>
#include <string>
#include <vector>
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Culling/CullingParameters.h"
#include "Runtime/Camera/CameraTestSupport.h"
#include "Runtime/Camera/Culling/IndexList.h"
#include "Runtime/Camera/LightProbes.h"
#include "Runtime/Graphics/EnlightenSceneMapping.h"
#include "Runtime/Graphics/LOD/LODGroupManager.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/Serialize/AwakeFromLoadQueue.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Terrain/DetailRenderer.h"
#include "Runtime/Terrain/TerrainManager.h"
#include "Runtime/Terrain/TerrainRenderer.h"
#include "Runtime/Terrain/TerrainTestSupport.h"
#include "Runtime/Terrain/TreeRenderer.h"
#include "Testing/EngineTestSupport.h"
#include "Testing/LogCapture.h"

namespace terrain_manager_tests
{
// Publishes a manager of its own for the length of a test and puts the earlier one back
// afterwards. A time manager is installed when none exists, since the age of renderer sets is
// counted in frames. Tests build their terrains and cameras through the helpers, so that TearDown
// can destroy them together.
class TerrainManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartEngineClassesOnce());
        // Remembered so that TearDown can restore whatever was published before, null included.
        m_Previous = GetITerrainManager();
        SetITerrainManager(&manager);
        // Noted here so that TearDown removes the time manager just when this fixture installed
        // it.
        m_OwnTime = GetTimeManagerPtr() == nullptr;
        if (m_OwnTime)
            InstallManager<TimeManager>(ManagerContext::kTimeManager);
        // Every test starts at frame 0, whatever frame an earlier test ended on.
        SetFrame(0);
    }
    void TearDown() override
    {
        // The objects go first, while the manager is still published: a terrain that is destroyed
        // leaves the manager's list, and it needs the manager for that.
        objects.DestroyAll();
        if (m_OwnTime)
            RemoveManager(ManagerContext::kTimeManager);
        SetITerrainManager(m_Previous);
    }
    // Moves the frame counter alone and keeps the clocks at zero, as renderer sets age by frames
    // and not by seconds.
    static void SetFrame(int frame) { GetTimeManager().SetClocks(0.0, 0.0, 0.0, frame); }

    // The mask given here is the camera's own. Cull takes a second mask for the pass, and a
    // terrain has to pass both.
    Camera& MakeCamera(uint32_t mask = 0xFFFFFFFFu)
    {
        Camera& camera = *objects.MakeGameObject("Camera", Vector3f::zero, "Camera").QueryComponent<Camera>();
        camera.SetCullingMask(mask);
        return camera;
    }
    // Makes 33 x 33 samples over 32 x 32 units, so one sample per unit, with hills up to a height
    // scale of 8. The uneven ground lets height tests tell one position from another.
    Terrain& MakeTerrain(const Vector3f& position = Vector3f::zero)
    {
        TerrainData& data = objects.MakeTerrainData(33, Vector3f(32.0f, 8.0f, 32.0f));
        FillHeights(data.GetHeightmap(), SineHills);
        return objects.MakeTerrain(&data, position);
    }
    // Runs one full cull pass; the mask goes into the culling parameters and leaves the camera's
    // own mask alone.
    void Cull(const Camera& camera, uint32_t mask = 0xFFFFFFFFu)
    {
        CullingParameters parameters;
        parameters.cullingMask = mask;
        manager.CullAllTerrains(camera, parameters);
    }

    // Declared before the objects and so destroyed after them, as members are destroyed in reverse
    // order.
    TerrainManager manager;
    TerrainTestObjects objects;

private:
    ITerrainManager* m_Previous = nullptr;
    bool m_OwnTime = false;
};

// The active terrain is the first in the list, so disabling the first one hands the role to the
// second.
TEST_F(TerrainManagerTest, RegisteredTerrainsAreListedOnceInTheirOrder)
{
    Terrain& a = MakeTerrain();
    Terrain& b = MakeTerrain();
    ASSERT_EQ(manager.GetActiveTerrains().size(), 2u);
    EXPECT_EQ(manager.GetActiveTerrain(), &a);
    // Adding a listed terrain again must not lengthen the list.
    manager.AddTerrain(&a);
    EXPECT_EQ(manager.GetActiveTerrains().size(), 2u);
    a.SetEnabled(false);
    EXPECT_EQ(manager.GetActiveTerrain(), &b);
    EXPECT_FALSE(a.GetTerrainData()->HasUser(a.GetGameObjectPtr())) << "unregistered: no longer a user";
    // Disabling has already taken this terrain out, so the second removal finds nothing and must
    // leave the other one listed.
    manager.RemoveTerrain(&a);
    EXPECT_EQ(manager.GetActiveTerrains().size(), 1u);
}

// Two masks can hide a terrain: the one of the pass and the camera's own. Neither way may create a
// renderer set, so the number stays at the one made by the first row.
TEST_F(TerrainManagerTest, CullingMakesOneRendererSetPerCameraThatSeesTheLayer)
{
    Terrain& terrain = MakeTerrain();
    const uint32_t layerBit = terrain.GetGameObject().GetLayerMask();
    Camera& seeing = MakeCamera();
    Camera& blind = MakeCamera(~layerBit);
    const struct { const Camera* camera; uint32_t cullMask; size_t sets; } cases[] = {
        { &seeing, 0xFFFFFFFFu, 1 },
        { &seeing, ~layerBit, 1 },  // the pass culls other layers: nothing new
        { &blind, 0xFFFFFFFFu, 1 },  // the camera does not draw the layer
    };
    for (const auto& c : cases)
    {
        Cull(*c.camera, c.cullMask);
        EXPECT_EQ(terrain.GetRenderers().size(), c.sets);
    }
    Cull(seeing);
    ASSERT_EQ(terrain.GetRenderers().size(), 1u);
    // Two, not four: of the four passes just the first row and the extra one after the loop
    // reached the render steps, and both used the same set.
    EXPECT_EQ(terrain.GetRenderers()[0].terrain->m_RenderStep1Count, 2);
    EXPECT_EQ(terrain.GetRenderers()[0].terrain->m_RenderStep3Count, 2);
}

// The step counter belongs to the renderer, so it shows whether a set was kept or rebuilt: two
// passes in place count to 2, and after the move it starts again at 1.
TEST_F(TerrainManagerTest, AMovedTerrainDropsItsRenderersBeforeItIsCulled)
{
    Terrain& terrain = MakeTerrain();
    Camera& camera = MakeCamera();
    Cull(camera);
    Cull(camera);
    ASSERT_EQ(terrain.GetRenderers().size(), 1u);
    EXPECT_EQ(terrain.GetRenderers()[0].terrain->m_RenderStep1Count, 2);
    terrain.GetGameObject().GetComponentTransform().SetPosition(Vector3f(5.0f, 0.0f, 0.0f));
    Cull(camera);
    ASSERT_EQ(terrain.GetRenderers().size(), 1u);
    EXPECT_EQ(terrain.GetRenderers()[0].terrain->m_RenderStep1Count, 1) << "a fresh set for the new position";
    EXPECT_FLOAT_EQ(terrain.GetRenderers()[0].terrain->GetPosition().x, 5.0f);
}

// The flags are compared as a whole. The value 1, heightmap alone, gives the largest float; 3, 5
// and 7 contain the same bit with others and keep the terrain's 250.
TEST_F(TerrainManagerTest, HeightmapOnlyDrawingPassesTheLargestBasemapDistance)
{
    Terrain& terrain = MakeTerrain();
    Camera& camera = MakeCamera();
    terrain.m_SplatMapDistance = 250.0f;
    const struct { int flags; float distance; } cases[] = { { 1, FLT_MAX }, { 7, 250.0f }, { 3, 250.0f }, { 5, 250.0f } };
    for (const auto& c : cases)
    {
        terrain.m_EditorRenderFlags = c.flags;
        Cull(camera);
        ASSERT_EQ(terrain.GetRenderers().size(), 1u);
        EXPECT_EQ(terrain.GetRenderers()[0].terrain->m_LastSplatDistance, c.distance) << c.flags;
    }
}

// Covers both reasons for a null side: the right neighbour exists but draws no heightmap, and the
// bottom one has been destroyed. The left and top ones must arrive as the renderers of the same
// camera.
TEST_F(TerrainManagerTest, NeighboursThatAreMissingOrDrawNoHeightmapArePassedAsNull)
{
    Terrain& centre = MakeTerrain();
    Terrain& left = MakeTerrain(Vector3f(-32.0f, 0.0f, 0.0f));
    Terrain& top = MakeTerrain(Vector3f(0.0f, 0.0f, 32.0f));
    Terrain& right = MakeTerrain(Vector3f(32.0f, 0.0f, 0.0f));
    right.m_DrawHeightmap = false;
    Terrain& gone = MakeTerrain(Vector3f(0.0f, 0.0f, -32.0f));
    // The order is left, top, right, bottom, the same order in which CullAllTerrains fills its
    // four sides.
    centre.SetNeighbors(&left, &top, &right, &gone);
    // Destroyed after being linked, so the terrain still holds a reference to it when the pass
    // asks for that side.
    DestroyObjectHighLevel(gone.GetGameObjectPtr(), true);
    Camera& camera = MakeCamera();
    Cull(camera);
    ASSERT_EQ(centre.GetRenderers().size(), 1u);
    const TerrainRenderer& renderer = *centre.GetRenderers()[0].terrain;
    EXPECT_EQ(renderer.GetNeighbor(TerrainRenderer::kNeighborLeft), left.GetRenderers()[0].terrain);
    EXPECT_EQ(renderer.GetNeighbor(TerrainRenderer::kNeighborTop), top.GetRenderers()[0].terrain);
    EXPECT_EQ(renderer.GetNeighbor(TerrainRenderer::kNeighborRight), nullptr);
    EXPECT_EQ(renderer.GetNeighbor(TerrainRenderer::kNeighborBottom), nullptr);
}

// The limit itself is excluded: 0.001 draws nothing and 0.0011 draws. The rows also mix the two
// distances, to show that details and trees are decided separately.
TEST_F(TerrainManagerTest, DetailAndTreeDistancesOfAThousandthOrLessSuppressThem)
{
    Terrain& terrain = MakeTerrain();
    Camera& camera = MakeCamera();
    const struct { float details, trees; int detailRenders, treeRenders; } cases[] = {
        { 0.001f, 0.001f, 0, 0 }, { 0.0011f, 0.001f, 1, 0 }, { 0.0f, 80.0f, 0, 1 }, { 80.0f, 5000.0f, 1, 1 },
    };
    for (const auto& c : cases)
    {
        // Dropping the sets makes the next pass build new renderers with counters at zero, so each
        // row can expect 0 or 1 rather than a running total.
        terrain.Flush();
        terrain.m_DetailObjectDistance = c.details;
        terrain.m_TreeDistance = c.trees;
        Cull(camera);
        ASSERT_EQ(terrain.GetRenderers().size(), 1u);
        EXPECT_EQ(terrain.GetRenderers()[0].details->m_RenderCount, c.detailRenders) << c.details;
        EXPECT_EQ(terrain.GetRenderers()[0].trees->m_RenderCount, c.treeRenders) << c.trees;
    }
}

// Follows the probe range from the scene's light probes to the tree renderer. Each row checks the
// static lookup first and then what a cull pass stored in the trees; the last row shows that
// turning things off leaves nothing behind.
TEST_F(TerrainManagerTest, TreesTakeTheBakedProbeSetOfTheirTerrainWhenItBakesOne)
{
    Terrain& terrain = MakeTerrain();
    Terrain& other = MakeTerrain(Vector3f(100.0f, 0.0f, 0.0f));
    Camera& camera = MakeCamera();
    LightmapSettings* lightmaps = ProduceForTests<LightmapSettings>();
    LightProbes* probes = ProduceForTests<LightProbes>();
    // Puts the settings into the manager slot for this test, which is where GetTreeLightProbeRange
    // looks for them.
    const ManagerSlotScope slot(ManagerContext::kLightmapSettings, lightmaps);
    // Both terrains are in the realtime-GI mapping, each with a hash of its own.
    EnlightenSceneMapping& mapping = lightmaps->GetEnlightenSceneMapping();
    for (Terrain* t : {&terrain, &other})
    {
        EnlightenRendererInformation info;
        info.renderer = PPtr<Object>(t);
        info.instanceHash = Hash128(t == &terrain ? "terrain-one-hash" : "terrain-two-hash", 16);
        mapping.GetRenderers().push_back(info);
    }
    // Built after both terrains are entered, as the lookup by instance ID goes through these
    // tables.
    mapping.BuildRemapTables();
    LightProbes::LightProbeData data;
    // The terrain's own set (outside the tetrahedralization), and another.
    const struct { Hash128 hash; int offset, size; } sets[] = {
        { mapping.GetTerrainInstanceHash(terrain.GetInstanceID()), 40, 12 }, { Hash128("tetrahedral-set!", 16), 0, 40 },
    };
    for (const auto& set : sets)
    {
        ProbeSetIndex entry;
        entry.m_Hash = set.hash, entry.m_Offset = set.offset, entry.m_Size = set.size;
        data.m_ProbeSets.push_back(entry);
    }
    // The map leads from a hash to a place in m_ProbeSets. Just the first terrain's hash is
    // entered, with index 0, the set with offset 40 and size 12.
    data.m_NonTetrahedralizedProbeSetIndexMap[sets[0].hash] = 0;
    // 52 positions cover both sets: 0 to 39 for the first 40 probes and 40 to 51 for the terrain's
    // 12.
    for (int i = 0; i < 52; ++i)
        data.m_Positions.push_back(Vector3f(float(i), 1.0f, 0.0f));
    probes->SetLightProbeData(data);

    const struct { Terrain* terrain; bool probesInScene, bake; int offset, count; const char* what; } cases[] = {
        { &terrain, true, true, 40, 12, "its own set" },
        { &terrain, true, false, -1, 0, "baking turned off" },
        { &terrain, false, true, -1, 0, "no light probes in the scene" },
        { &other, true, true, -1, 0, "a terrain without a set of its own" },
        { &terrain, true, true, 40, 12, "back again" },
    };
    for (const auto& c : cases)
    {
        // Without probes the settings are still there, so this row tests the missing probes and
        // not missing settings.
        lightmaps->SetLightProbes(c.probesInScene ? probes : nullptr);
        c.terrain->m_BakeLightProbesForTrees = c.bake;
        EXPECT_EQ(TerrainManager::GetTreeLightProbeRange(*c.terrain), std::make_pair(c.offset, c.count)) << c.what;
        Cull(camera);
        // The lookup may be dereferenced at once because the cull pass on the line before made the
        // set for this camera.
        const TreeRenderer& trees = *c.terrain->GetRenderer(&camera, false)->trees;
        EXPECT_EQ(trees.m_ProbeOffset, c.offset) << c.what;
        EXPECT_EQ(trees.m_ProbeCount, c.count) << c.what;
    }
    DestroySingleObject(probes);
    DestroySingleObject(lightmaps);
}

// The origin handed in differs from the terrain's own position, to show that the query uses its
// arguments alone. With 32 units a side from (10, -5), the far corner is (42, 27): it still counts
// as inside, and a hundredth beyond it does not.
TEST_F(TerrainManagerTest, InterpolatedHeightsOnTheFarEdgesSucceedAndJustOutsideFail)
{
    Terrain& terrain = MakeTerrain();
    TerrainData* data = terrain.GetTerrainData();
    const Vector3f origin(10.0f, 2.0f, -5.0f);
    const struct { Vector3f at; bool inside; } cases[] = {
        { Vector3f(10.0f, 0.0f, -5.0f), true },  { Vector3f(42.0f, 0.0f, 27.0f), true }, { Vector3f(42.0f, 0.0f, -5.0f), true },
        { Vector3f(42.01f, 0.0f, 0.0f), false }, { Vector3f(9.99f, 0.0f, 0.0f), false }, { Vector3f(20.0f, 0.0f, 27.01f), false },
    };
    for (const auto& c : cases)
    {
        // Starts at a value that no row expects, so a call that reports success without writing
        // would be noticed.
        float height = -1.0f;
        EXPECT_EQ(manager.GetInterpolatedHeight(data, origin, c.at, height), c.inside) << c.at.x << ", " << c.at.z;
        if (c.inside)
        {
            const float u = (c.at.x - origin.x) / 32.0f, v = (c.at.z - origin.z) / 32.0f;
            // The result includes origin.y, here 2, on top of the height taken from the heightmap.
            EXPECT_FLOAT_EQ(height, origin.y + data->GetHeightmap().GetInterpolatedHeight(u, v));
        }
    }
    float height = 0.0f;
    // A game object is a valid Object of the wrong class, so this exercises the type check and not
    // the null check.
    EXPECT_FALSE(manager.GetInterpolatedHeight(terrain.GetGameObjectPtr(), origin, origin, height)) << "not terrain data";
    EXPECT_FALSE(manager.GetInterpolatedHeight(nullptr, origin, origin, height));
}

// A set used in frame 1000 is still there at 1100, exactly 100 frames later, and goes at 1101.
TEST_F(TerrainManagerTest, RendererSetsLive100FramesAfterTheirLastUse)
{
    Terrain& terrain = MakeTerrain();
    Camera& camera = MakeCamera();
    SetFrame(1000);
    ASSERT_NE(terrain.GetRenderer(&camera, true), nullptr);
    const struct { int frame; size_t sets; } cases[] = { { 1050, 1 }, { 1100, 1 }, { 1101, 0 } };
    for (const auto& c : cases)
    {
        SetFrame(c.frame);
        terrain.GarbageCollectRenderers();
        EXPECT_EQ(terrain.GetRenderers().size(), c.sets) << c.frame;
    }
    // A set asked for again is kept from then on.
    SetFrame(2000);
    terrain.GetRenderer(&camera, true);
    SetFrame(2090);
    // Looking a set up without permission to create it counts as a use too. The age at frame 2190
    // is therefore 100 and not 190, and the set stays.
    terrain.GetRenderer(&camera, false);
    SetFrame(2190);
    terrain.GarbageCollectRenderers();
    EXPECT_EQ(terrain.GetRenderers().size(), 1u);
}

// The reload counts are running totals over the rows. Setting 1.5 is clamped to 1, which the
// terrain already has, so nothing reloads; 0.5 is the first real change, and -2 becomes 0 and is
// the second.
TEST_F(TerrainManagerTest, DensityChangesReloadDetailsOnlyWhenTheClampedValueChanges)
{
    Terrain& terrain = MakeTerrain();
    Camera& camera = MakeCamera();
    DetailRenderer& details = *terrain.GetRenderer(&camera, true)->details;
    const struct { float set, stored; int reloads; } cases[] = { { 1.5f, 1.0f, 0 }, { 1.0f, 1.0f, 0 }, { 0.5f, 0.5f, 1 }, { -2.0f, 0.0f, 2 } };
    for (const auto& c : cases)
    {
        terrain.SetDetailObjectDensity(c.set);
        EXPECT_EQ(terrain.GetDetailObjectDensity(), c.stored);
        EXPECT_EQ(details.m_ReloadAllCount, c.reloads) << c.set;
    }
}

// Both 65535 and -1 mean no lightmap and are taken quietly. Values that do not fit 16 bits are
// logged and stored as none; cutting 65536 down to 16 bits would have given index 0, a real
// lightmap.
TEST_F(TerrainManagerTest, LightmapIndicesBeyond65535AreReplacedByNoneWithAnError)
{
    Terrain& terrain = MakeTerrain();
    Camera& camera = MakeCamera();
    const TerrainRenderer& renderer = *terrain.GetRenderer(&camera, true)->terrain;
    const struct { int index; uint32_t stored; bool logged; } cases[] = {
        { 3, 3, false }, { 65535, 0xFFFF, false }, { 65536, 0xFFFF, true }, { -1, 0xFFFF, false }, { -2, 0xFFFF, true }, { 70000, 0xFFFF, true },
    };
    for (const auto& c : cases)
    {
        // Set back to 7 before each row, so that a 0xFFFF left by the previous row cannot pass for
        // the result of this one. It comes before the log capture, which then sees just the call
        // under test.
        terrain.SetLightmapIndex(7, Terrain::kStaticLightmap);
        LogCapture log;
        terrain.SetLightmapIndex(c.index, Terrain::kStaticLightmap);
        EXPECT_EQ(terrain.GetLightmapIndices() & 0xFFFF, c.stored) << c.index;
        EXPECT_EQ(log.Count("Lightmap index must be less than 65535"), c.logged ? 1u : 0u) << c.index;
        EXPECT_EQ(renderer.GetLightmapIndices(), terrain.GetLightmapIndices()) << "renderers hear the new pair";
    }
    // Goes to the high half of the packed pair, so it is read back with a shift.
    terrain.SetLightmapIndex(9, Terrain::kDynamicLightmap);
    EXPECT_EQ(terrain.GetLightmapIndices() >> 16, 9u);
}

// The last two rows show the 16-bit wrap: 0xFFFD plus 5 is 0x10002, kept as 2, and 4 minus 6 is
// -2, kept as 0xFFFE. The reserved values are tested before the move, so a result may land on one
// of them.
TEST_F(TerrainManagerTest, LightmapOffsetsLeaveTheReservedIndicesAndThoseBelowTheRemapAlone)
{
    Terrain& terrain = MakeTerrain();
    const struct { uint32_t before; int first, delta; uint32_t after; } cases[] = {
        { 5, 3, 2, 7 }, { 2, 3, 2, 2 }, { 0xFFFE, 0, 5, 0xFFFE }, { 0xFFFF, 0, 5, 0xFFFF }, { 0xFFFD, 0, 5, 2 }, { 4, 0, -6, 0xFFFE },
    };
    for (const auto& c : cases)
    {
        // The same index goes into both halves and the same remap is applied to both, so one
        // expected value serves for the static and the dynamic index.
        terrain.SetLightmapIndices(c.before | (c.before << 16));
        manager.OffsetLightmapIndices(RemapLightmapIndex(c.first, c.delta), RemapLightmapIndex(c.first, c.delta));
        EXPECT_EQ(terrain.GetLightmapIndices() & 0xFFFF, c.after) << c.before;
        EXPECT_EQ(terrain.GetLightmapIndices() >> 16, c.after) << c.before;
    }
}

// Just terrains found in the queue move. The game object queued along with them is no terrain and
// must be passed over without harm.
TEST_F(TerrainManagerTest, AnAdditiveLoadMovesTheIndicesOfItsQueuedTerrains)
{
    Terrain& loaded = MakeTerrain();
    Terrain& reserved = MakeTerrain();
    Terrain& elsewhere = MakeTerrain();
    loaded.SetLightmapIndices(1 | (2u << 16));
    reserved.SetLightmapIndices(0xFFFE | (0xFFFFu << 16));
    elsewhere.SetLightmapIndices(1 | (2u << 16));
    AwakeFromLoadQueue queue(kMemTempAlloc);
    queue.Add(loaded);
    queue.Add(reserved);
    queue.Add(loaded.GetGameObject());
    // The two offsets differ on purpose, so that swapping the static and dynamic halves would
    // show: 1 + 4 is 5, and 2 + 0xFFFF wraps to 1.
    manager.OffsetLightmapIndices(queue, 4, 0xFFFF);
    EXPECT_EQ(loaded.GetLightmapIndices() & 0xFFFF, 5u);
    EXPECT_EQ(loaded.GetLightmapIndices() >> 16, 1u) << "16-bit wrap";
    EXPECT_EQ(reserved.GetLightmapIndices(), 0xFFFE | (0xFFFFu << 16));
    EXPECT_EQ(elsewhere.GetLightmapIndices(), 1 | (2u << 16)) << "not in the queue";
}

// Removing the user behind the terrain's back leaves it in the manager's list but unknown to its
// data, the state that ReconnectTerrainData looks for.
TEST_F(TerrainManagerTest, ReconnectingRegistersTerrainsTheirDataForgot)
{
    Terrain& terrain = MakeTerrain();
    TerrainData& data = *terrain.GetTerrainData();
    data.RemoveUser(terrain.GetGameObjectPtr());
    manager.ReconnectTerrainData();
    EXPECT_TRUE(data.HasUser(terrain.GetGameObjectPtr()));
    EXPECT_TRUE(terrain.IsInManager());
    // Still one entry: the terrain left the list before it was added again.
    EXPECT_EQ(manager.GetActiveTerrains().size(), 1u);
}

// Persistence is the single difference between the two terrains, so it alone decides which one is
// cleared.
TEST_F(TerrainManagerTest, ClearingLightmapsLeavesTerrainsOfAssetsAlone)
{
    Terrain& scene = MakeTerrain();
    Terrain& asset = MakeTerrain();
    asset.SetIsPersistent(true);
    for (Terrain* t : { &scene, &asset })
    {
        t->SetLightmapIndices(4 | (5u << 16));
        t->SetLightmapST(Vector4f(2.0f, 2.0f, 1.0f, 1.0f), Terrain::kStaticLightmap);
    }
    manager.ClearLightmapsOnAllTerrains();
    // Both halves hold 0xFFFF, so neither a static nor a dynamic lightmap is left.
    EXPECT_EQ(scene.GetLightmapIndices(), 0xFFFFFFFFu);
    EXPECT_EQ(scene.GetLightmapST(Terrain::kStaticLightmap).x, 1.0f);
    EXPECT_EQ(asset.GetLightmapIndices(), 4 | (5u << 16));
    EXPECT_EQ(asset.GetLightmapST(Terrain::kStaticLightmap).x, 2.0f);
    // Set back before TearDown destroys the terrain along with the other objects of the scene.
    asset.SetIsPersistent(false);
}

// Detail changes reach the renderers inside OnTerrainChanged and a flush drops the sets there as
// well; the other notices are kept as flags until FlushDirty.
TEST_F(TerrainManagerTest, NoticesAreCollectedExceptDetailReloadsAndFlushes)
{
    Terrain& terrain = MakeTerrain();
    Camera& camera = MakeCamera();
    terrain.GetRenderer(&camera, true);
    terrain.OnTerrainChanged(TerrainData::kDetailsChanged);
    ASSERT_EQ(terrain.GetRenderers().size(), 1u);
    EXPECT_EQ(terrain.GetRenderers()[0].details->m_ReloadDirtyCount, 1) << "at once";
    EXPECT_EQ(terrain.GetDirtyFlags(), TerrainData::kDetailsChanged) << "and kept, though nothing reads it";
    terrain.OnTerrainChanged(TerrainData::ChangedFlags(TerrainData::kDetailsChanged | TerrainData::kFlushAll));
    // With kFlushAll in the notice the sets are gone at once, and the flags collected earlier
    // remain.
    EXPECT_TRUE(terrain.GetRenderers().empty());
    EXPECT_EQ(terrain.GetDirtyFlags(), TerrainData::kDetailsChanged);

    // At the next pass: delayed heights reload the errors, heights reload
    // everything, trees reload trees.
    const struct { int flags; int errors, all, trees, details; } cases[] = {
        { TerrainData::kDelayedHeightmapChanged, 1, 0, 0, 0 }, { TerrainData::kHeightmapChanged, 0, 1, 1, 1 },
        { TerrainData::kTreeInstancesChanged, 0, 0, 1, 0 }, { TerrainData::kWillBeDestroyed, 0, 0, 0, 0 },
    };
    for (const auto& c : cases)
    {
        // A flush before each row gives new renderers with counters at zero. The reference below
        // must be fetched after it, as the old set no longer belongs to the terrain.
        terrain.Flush();
        Terrain::Renderer& entry = *terrain.GetRenderer(&camera, true);
        terrain.OnTerrainChanged(TerrainData::ChangedFlags(c.flags));
        terrain.FlushDirty();
        EXPECT_EQ(entry.terrain->m_ReloadPrecomputedErrorCount, c.errors) << c.flags;
        EXPECT_EQ(entry.terrain->m_ReloadAllCount, c.all) << c.flags;
        EXPECT_EQ(entry.trees->m_ReloadTreesCount, c.trees) << c.flags;
        EXPECT_EQ(entry.details->m_ReloadAllCount, c.details) << c.flags;
        // FlushDirty clears what it has handled, even a flag that caused no reload.
        EXPECT_EQ(terrain.GetDirtyFlags(), 0);
    }
}

// A tree renderer made while the terrain had no trees is replaced when the first tree arrives;
// after that, new trees are added to the existing renderer.
TEST_F(TerrainManagerTest, TheFirstTreeReplacesTheTreeRenderersAndLaterOnesAreInjected)
{
    Terrain& terrain = MakeTerrain();
    Camera& camera = MakeCamera();
    terrain.GetTerrainData()->GetTreeDatabase().GetTreePrototypes().push_back(TreePrototype());
    TreeRenderer* first = terrain.GetRenderer(&camera, true)->trees;
    // Marks the old renderer. The new one might be allocated at the same address, so comparing
    // pointers would not prove a replacement, but a counter back at 0 does.
    first->m_ReloadTreesCount = 42;
    TreeInstance tree;
    EXPECT_TRUE(terrain.AddTreeInstance(tree));
    TreeRenderer* replaced = terrain.GetRenderers()[0].trees;
    EXPECT_EQ(replaced->m_ReloadTreesCount, 0) << "a new renderer";
    EXPECT_EQ(replaced->m_InjectedCount, 0);
    EXPECT_TRUE(terrain.AddTreeInstance(tree));
    EXPECT_EQ(terrain.GetRenderers()[0].trees, replaced);
    EXPECT_EQ(replaced->m_InjectedCount, 1);
    // There is one prototype, so the valid index is 0. The refused tree must not reach the
    // database, which keeps its two instances.
    tree.index = 3;
    EXPECT_FALSE(terrain.AddTreeInstance(tree)) << "no such prototype";
    EXPECT_EQ(terrain.GetTerrainData()->GetTreeDatabase().GetInstances().size(), 2u);
}

// Delayed edits change the heights at once but leave trees, errors and bounds as they were until
// ApplyDelayedHeightmapModification is called.
TEST_F(TerrainManagerTest, ApplyingDelayedHeightsStandsTheTreesOnTheNewGroundAndReloadsTheRenderers)
{
    Terrain& terrain = MakeTerrain();
    Camera& camera = MakeCamera();
    TerrainData& data = *terrain.GetTerrainData();
    TreeDatabase& trees = data.GetTreeDatabase();
    trees.GetTreePrototypes().push_back(TreePrototype());
    TreeInstance tree;
    tree.position = Vector3f(0.3f, 0.0f, 0.6f);
    ASSERT_TRUE(trees.AddTree(tree));
    Terrain::Renderer& entry = *terrain.GetRenderer(&camera, true);

    // Nothing pending: nothing is reloaded.
    terrain.ApplyDelayedHeightmapModification();
    EXPECT_EQ(entry.terrain->m_ReloadPrecomputedErrorCount, 0);

    // One value for each of the 33 x 33 samples. On a flat plateau the expected height is the same
    // wherever the tree stands.
    std::vector<float> plateau(33 * 33, 0.75f);
    data.GetHeightmap().SetHeights(0, 0, 33, 33, plateau.data(), true);
    terrain.ApplyDelayedHeightmapModification();
    // The tree's y is on the same scale as the samples, so 0.75 is expected and not 0.75 times the
    // height of 8.
    EXPECT_NEAR(trees.GetInstances()[0].position.y, 0.75f, 1e-4f) << "the tree stands on the raised ground, not inside it";
    EXPECT_EQ(entry.terrain->m_ReloadPrecomputedErrorCount, 1);
    EXPECT_EQ(entry.terrain->m_ReloadBoundsCount, 1);
    EXPECT_EQ(entry.details->m_ReloadAllCount, 1);
}

TEST_F(TerrainManagerTest, ApplyingDelayedHeightsReloadsEveryTerrainOfTheSharedData)
{
    // Two terrains side by side on one terrain data; the delayed edit is
    // applied through one of them. Both drew the edited patches at full
    // detail meanwhile (infinite errors): the other one must take the
    // recomputed errors and bounds as well, or it keeps drawing them at full
    // detail, rebuilding their vertices every frame, and culls them by the
    // bounds of the ground before the edit.
    Terrain& first = MakeTerrain();
    // Shares the terrain data of the first and stands right beside it, 32 units along x.
    Terrain& second = objects.MakeTerrain(first.GetTerrainData(), Vector3f(32.0f, 0.0f, 0.0f));
    Camera& camera = MakeCamera();
    TerrainData& data = *first.GetTerrainData();
    // Both sets exist before the edit, so both have something out of date that must be reloaded.
    Terrain::Renderer& a = *first.GetRenderer(&camera, true);
    Terrain::Renderer& b = *second.GetRenderer(&camera, true);

    std::vector<float> plateau(33 * 33, 0.75f);
    data.GetHeightmap().SetHeights(0, 0, 33, 33, plateau.data(), true);
    first.ApplyDelayedHeightmapModification();
    for (const Terrain::Renderer* entry : { &a, &b })
    {
        EXPECT_EQ(entry->terrain->m_ReloadPrecomputedErrorCount, 1);
        EXPECT_EQ(entry->terrain->m_ReloadBoundsCount, 1);
        EXPECT_EQ(entry->details->m_ReloadAllCount, 1);
    }

    // Applied once, nothing is pending for the other terrain either.
    second.ApplyDelayedHeightmapModification();
    // The count stays at 1: the pending edit belongs to the shared data and was used up by the
    // first terrain's call.
    EXPECT_EQ(b.terrain->m_ReloadBoundsCount, 1);
}

// Just the first argument changes between the two calls, from 4 to 8, and that alone must drop the
// terrain's renderer sets.
TEST_F(TerrainManagerTest, ANewDetailResolutionDropsTheRenderersThatCachedPatchesOfTheOldGrid)
{
    Terrain& terrain = MakeTerrain();
    Camera& camera = MakeCamera();
    DetailDatabase& details = terrain.GetTerrainData()->GetDetailDatabase();
    details.SetDetailResolution(4, 8);
    terrain.GetRenderer(&camera, true);
    ASSERT_EQ(terrain.GetRenderers().size(), 1u);
    // The detail caches are keyed by patch: a grid of another size would
    // find the old grid's meshes under its keys.
    details.SetDetailResolution(8, 8);
    EXPECT_TRUE(terrain.GetRenderers().empty());
    EXPECT_EQ(details.GetPatchCount(), 8);
}

// The terrain stands away from the origin in all three axes, which shows what is measured relative
// to it. The second half repeats the questions for a terrain without data, and the last part for a
// component of another class.
TEST_F(TerrainManagerTest, HeightSamplesAndBoundsWithAndWithoutData)
{
    Terrain& terrain = MakeTerrain(Vector3f(100.0f, 3.0f, 50.0f));
    TerrainData* data = terrain.GetTerrainData();
    const float expected = data->GetHeightmap().GetInterpolatedHeight(0.25f, 0.5f);
    // 8 of 32 units in x give 0.25 and 16 of 32 in z give 0.5. The y of 999 plays no part, and the
    // terrain's own y of 3 is not added, unlike in the manager's GetInterpolatedHeight.
    EXPECT_FLOAT_EQ(terrain.SampleHeight(Vector3f(108.0f, 999.0f, 66.0f)), expected) << "relative to the terrain";
    const AABB bounds = terrain.GetWorldAABB();
    // The box starts at x = 100 and is 32 wide, so its centre is at 116 and its extent, half the
    // width, is 16.
    EXPECT_FLOAT_EQ(bounds.GetCenter().x, 116.0f);
    EXPECT_FLOAT_EQ(bounds.GetExtent().x, 16.0f);

    GameObject& bare = objects.MakeGameObject("Bare", Vector3f(7.0f, 8.0f, 9.0f), "Terrain");
    Terrain& empty = *bare.QueryComponent<Terrain>();
    LogCapture log;
    EXPECT_EQ(empty.SampleHeight(Vector3f::zero), 0.0f);
    EXPECT_EQ(log.Count("Terrain has no valid TerrainData!"), 1u);
    const AABB none = manager.GetWorldAABB(&empty);
    // Without data the bounds shrink to a point at the terrain's position, which differs from the
    // default box returned for something that is no terrain.
    EXPECT_EQ(none.GetCenter().x, 7.0f);
    EXPECT_EQ(none.GetExtent().x, 0.0f);
    EXPECT_EQ(none.GetExtent().y, 0.0f);
    // A component that is no terrain has no terrain bounds.
    const AABB other = manager.GetWorldAABB(&bare.GetComponentTransform());
    EXPECT_EQ(other.GetCenter().x, 0.0f);
    EXPECT_EQ(other.GetExtent().x, 0.0f);
    // The cast picks the Component overload, which must recognise the terrain and give the same
    // box as above.
    EXPECT_FLOAT_EQ(manager.GetWorldAABB(static_cast<Korvi::Component*>(&terrain)).GetCenter().x, 116.0f);
}

// The first call passes a count equal to the manager's ID, the smallest count that is too small;
// the second passes one more, which just fits.
TEST_F(TerrainManagerTest, ALODManagerSlotPastTheCallersCountIsNotWritten)
{
    Terrain& terrain = MakeTerrain();
    Camera& camera = MakeCamera();
    LODGroupManager lods(kMemTerrain);
    terrain.GetRenderer(&camera, true)->trees->m_LODGroupManager = &lods;
    const uint32_t slot = lods.GetManagerID();
    // Larger than either count, so that a write past the limit would land in this vector, where
    // the test can see it.
    std::vector<LODGroupManager*> managers(slot + 2, nullptr);
    {
        LogCapture log;
        manager.CollectLODGroupManagers(camera, managers.data(), slot);
        EXPECT_EQ(managers[slot], nullptr);
        EXPECT_EQ(log.Count("does not fit"), 1u) << log.Text();
    }
    manager.CollectLODGroupManagers(camera, managers.data(), slot + 1);
    EXPECT_EQ(managers[slot], &lods);
    // Drops the set while lods, to which its tree renderer points, is still alive; lods is a local
    // and ends with this test.
    terrain.Flush();
}

// No cull pass has run, so the terrain has no set for this camera, no nodes are collected and
// there are no flags. The callback is then given a larger renderer count and must not make the
// flag array grow.
TEST_F(TerrainManagerTest, VisibleTreeIndicesPastTheCollectedFlagsAreIgnored)
{
    MakeTerrain();
    Camera& camera = MakeCamera();
    dynamic_array<SceneNode> nodes(kMemTempAlloc);
    dynamic_array<AABB> bounds(kMemTempAlloc);
    manager.CollectTreeRenderers(camera, nodes, bounds);
    EXPECT_TRUE(manager.GetTreeWindUpdated().empty());
    uint32_t visible[2] = { 0, 40000 };
    IndexList lists[kVisibleListCount];
    lists[kTreeRenderers] = IndexList(visible, 2, 2);
    RendererCullData cull[kVisibleListCount];
    // Larger than both visible indices, so they are within the list but past the empty flag array.
    cull[kTreeRenderers].rendererCount = 50000;
    // Called directly as a static function; it reaches the fixture's manager because SetUp
    // published it.
    TerrainManager::AfterCullingOutputReady(lists, cull);
    EXPECT_TRUE(manager.GetTreeWindUpdated().empty());
}

// A Terrain of an older stored form: the material came from a template only.
struct StoredOldTerrain
{
    // The stored data carries the name of the real component, so that the reader accepts it as a
    // Terrain.
    static const char* GetTypeString() { return "Terrain"; }
    int version = 2;
    PPtr<Material> m_MaterialTemplate;
    int m_MaterialType = 0;
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The version is a member so that one type can write several stored forms; the reader
        // picks its conversion by it.
        transfer.SetVersion(version);
        transfer.Transfer(m_MaterialType, "m_MaterialType");
        transfer.Transfer(m_MaterialTemplate, "m_MaterialTemplate");
    }
};

// Version 2 gets its material type from the template: 3 when there is one and 1 when there is
// none. Version 3 stores the type itself, so its 0 is kept even with a template.
TEST_F(TerrainManagerTest, OldStoredFormsWithATemplateGetTheCustomMaterialType)
{
    // The reference is stored as an instance ID, so an object with a valid ID is enough here and
    // no material has to be built.
    GameObject& stand = objects.MakeGameObject("Template stand-in", Vector3f::zero);
    const struct { int version; bool withTemplate; int type; } cases[] = { { 2, true, 3 }, { 2, false, 1 }, { 3, true, 0 } };
    for (const auto& c : cases)
    {
        Terrain& terrain = MakeTerrain();
        StoredOldTerrain stored;
        stored.version = c.version;
        if (c.withTemplate)
            stored.m_MaterialTemplate = PPtr<Material>(stand.GetInstanceID());
        ReadTerrainDataThroughSafeReader(stored, terrain);
        EXPECT_EQ(terrain.GetMaterialType(), c.type) << c.version << (c.withTemplate ? " with" : " without");
    }
}

// The mesh is made on the first request and the same pointer is returned afterwards, so the
// terrain owns it and Reset has to destroy it.
TEST_F(TerrainManagerTest, TheProxyMeshIsAHiddenUnitQuadMadeOnceAndDroppedByAReset)
{
    Terrain& terrain = MakeTerrain();
    Mesh* mesh = terrain.GetEnlightenProxyMesh();
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(terrain.GetEnlightenProxyMesh(), mesh);
    EXPECT_EQ(mesh->GetVertexCount(), 4u);
    EXPECT_EQ(int(mesh->GetHideFlags()), 61);
    // Taken before the reset, since the pointer may not be used afterwards; looking up the ID
    // shows whether the object is gone.
    const int id = mesh->GetInstanceID();
    terrain.Reset();
    EXPECT_EQ(Object::IDToPointer(id), nullptr);
    EXPECT_EQ(manager.GetEnlightenProxyMesh(&terrain), nullptr) << "not through the manager in this player";
}

// Two values are changed first, so that the reset has something to undo; the others are checked
// against the defaults as they stand.
TEST_F(TerrainManagerTest, ResetGivesTheDocumentedDefaults)
{
    Terrain& terrain = MakeTerrain();
    terrain.m_HeightmapPixelError = 1.0f;
    terrain.SetLightmapIndex(2, Terrain::kStaticLightmap);
    terrain.Reset();
    EXPECT_EQ(terrain.m_HeightmapPixelError, 5.0f);
    EXPECT_EQ(terrain.m_SplatMapDistance, 1000.0f);
    EXPECT_EQ(terrain.m_TreeDistance, 5000.0f);
    EXPECT_EQ(terrain.m_TreeBillboardDistance, 50.0f);
    EXPECT_EQ(terrain.m_TreeMaximumFullLODCount, 50);
    EXPECT_EQ(terrain.m_DetailObjectDistance, 80.0f);
    EXPECT_EQ(terrain.GetLegacySpecular(), ColorRGBA32(127, 127, 127, 255));
    EXPECT_EQ(terrain.GetLegacyShininess(), 0.078125f);
    // Both halves are none again, including the static index that was set to 2 above.
    EXPECT_EQ(terrain.GetLightmapIndices(), 0xFFFFFFFFu);
    EXPECT_EQ(terrain.m_EditorRenderFlags, 7);
    EXPECT_NE(terrain.GetTerrainData(), nullptr) << "the data reference survives a reset";
    EXPECT_STREQ(Terrain::GetShaderNames(2).base, "Hidden/TerrainEngine/Splatmap/Specular-Base");
    EXPECT_STREQ(Terrain::GetShaderNames(3).splat, "Nature/Terrain/Diffuse");
    // An index outside the table falls back to the diffuse names instead of reading past its end.
    EXPECT_STREQ(Terrain::GetShaderNames(99).splat, "Nature/Terrain/Diffuse");
}
} // namespace terrain_manager_tests
