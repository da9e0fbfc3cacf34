// The navigation manager: its life and player-loop slots, loading scene
// navmeshes as layers (shared data, keys, refused parameters, damaged
// tiles), the tile access carving uses, and the queries on the live mesh.
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include "Runtime/AI/Internal/NavMeshAreas.h"
#include "Runtime/AI/Internal/NavMeshManager.h"
#include "Runtime/AI/Internal/NavMeshSettings.h"
#include "Runtime/AI/Internal/NavigationTestSupport.h"
#include "Runtime/AI/NavMesh.h"
#include "Runtime/AI/NavMeshCommon.h"
#include "Runtime/AI/NavMeshQuery.h"
#include "Runtime/Core/Callbacks/PlayerLoopCallbacks.h"
#include "Runtime/Misc/GarbageCollectSharedAssets.h"
#include "Runtime/Serialize/AwakeFromLoadQueue.h"
#include "Testing/EngineTestSupport.h"
#include "Runtime/AI/Crowd.h"
#include "Testing/LogCapture.h"

namespace navigation_tests
{
// Drives a NavMeshManager through loading, refusing, carving, unloading and querying small flat
// grids, and checks what it reports after each step. Most tests use the fixture's own m_Manager,
// so layer keys and settings start fresh each time. The scene-callback and garbage-collection
// tests go through the global manager instead, so they must unload whatever they load. LoadData
// returns a layer key, or 0 on refusal, while LoadNavMeshData files the data under a scene number.
// Grid tiles are 8 units wide, and the expected positions below follow from that.
class NavMeshManagerTest : public testing::Test
{
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs on classes that did
    // not start.
    void SetUp() override { ASSERT_TRUE(StartEngineClassesOnce()); }
    // Calls the three slots a frame runs, in the frame's order.
    void RunFrame()
    {
        // CleanupClass leaves both slots null, so each is checked before the call.
        if (gPlayerLoopCallbacks.Navigation20)
            gPlayerLoopCallbacks.Navigation20();
        if (gPlayerLoopCallbacks.Navigation23)
            gPlayerLoopCallbacks.Navigation23();
    }
    NavMeshManager m_Manager;
    NavigationObjects m_Made;
    dtQueryFilter m_Filter;
};

TEST_F(NavMeshManagerTest, TheTwoSlotsHoldTheUpdatesAfterInitializeClassAndNoneAfterCleanupClass)
{
    ASSERT_NE(GetNavMeshManagerPtr(), nullptr);
    EXPECT_NE(gPlayerLoopCallbacks.Navigation20, nullptr);
    EXPECT_NE(gPlayerLoopCallbacks.Navigation23, nullptr);
    // Nothing is asserted here: the updates of the global manager only have to run through the
    // slots without failing.
    RunFrame();
    NavMeshSettings::CleanupClass();
    EXPECT_EQ(GetNavMeshManagerPtr(), nullptr);
    EXPECT_EQ(gPlayerLoopCallbacks.Navigation20, nullptr);
    EXPECT_EQ(gPlayerLoopCallbacks.Navigation23, nullptr);
    // The global manager must be brought back before this test ends, because later tests call
    // GetNavMeshManager() and expect one. The new one starts from the defaults, 2.0 and 100.
    NavMeshSettings::InitializeClass();
    ASSERT_NE(GetNavMeshManagerPtr(), nullptr);
    EXPECT_NE(gPlayerLoopCallbacks.Navigation20, nullptr);
    EXPECT_EQ(GetNavMeshManager().GetAvoidancePredictionTime(), 2.0f);
    EXPECT_EQ(GetNavMeshManager().GetPathfindingIterationsPerFrame(), 100);
}

TEST_F(NavMeshManagerTest, ALoadedNavMeshGetsItsCrowdWithTheManagersSettings)
{
    // The crowd comes with the first loaded data; a manager with no mesh has none.
    EXPECT_EQ(m_Manager.GetCrowdSystem(), nullptr);
    ASSERT_EQ(m_Manager.LoadData(&m_Made.MakeGrid(0, 0, 1, 1)), 1);
    const dtCrowd* crowd = m_Manager.GetCrowdSystem();
    ASSERT_NE(crowd, nullptr);
    EXPECT_EQ(crowd->GetAvoidancePredictionTime(), 2.0f);
    // Set after the load on purpose: the crowd already exists, so the 3.0 read from it below shows
    // that the setter passes the value on and does not just keep it for the next crowd.
    m_Manager.SetAvoidancePredictionTime(3.0f);
    // Extent base: walkable radius (0.5) times 10.
    EXPECT_EQ(crowd->getQueryExtents()[0], 10.0f);
    // The base is 0.5 * 10 = 5. It counts twice on the two horizontal axes (10) and one and a half
    // times in height (7.5).
    EXPECT_EQ(crowd->getQueryExtents()[1], 7.5f);
    EXPECT_EQ(crowd->getQueryExtents()[2], 10.0f);
    EXPECT_EQ(crowd->getAgentCount(), 4);
    EXPECT_EQ(crowd->GetAvoidancePredictionTime(), 3.0f);
    // One row per avoidance slot, in the order divisions, rings, depth. The two weights checked in
    // the loop are the same for all five slots.
    const uint8_t sampling[5][3] = {{7, 3, 3}, {5, 2, 1}, {5, 2, 2}, {7, 2, 3}, {7, 3, 3}};
    for (int slot = 0; slot < 5; ++slot)
    {
        const dtObstacleAvoidanceParams* p = crowd->getObstacleAvoidanceParams(slot);
        EXPECT_EQ(p->velocityBias, 0.7f);
        EXPECT_EQ(p->impactTimeWeight, 2.0f);
        EXPECT_EQ(p->divisions, sampling[slot][0]) << slot;
        EXPECT_EQ(p->rings, sampling[slot][1]) << slot;
        EXPECT_EQ(p->depth, sampling[slot][2]) << slot;
    }
    ASSERT_NE(crowd->getNavMeshQuery(), nullptr);
    // The crowd's query must be attached to the very mesh the manager holds; otherwise agents
    // would walk on a different mesh from the one the manager's queries answer for.
    EXPECT_EQ(crowd->getNavMeshQuery()->getAttachedNavMesh(), m_Manager.GetInternalNavMesh());
}

TEST_F(NavMeshManagerTest, ScriptSettingsLastUntilTheLastDataGoes)
{
    NavMeshData& data = m_Made.MakeGrid(0, 0, 1, 1);
    ASSERT_EQ(m_Manager.LoadData(&data), 1);
    m_Manager.SetAvoidancePredictionTime(5.0f);
    // A negative count is clamped, so -3 reads back as 0.
    m_Manager.SetPathfindingIterationsPerFrame(-3);
    EXPECT_EQ(m_Manager.GetAvoidancePredictionTime(), 5.0f);
    EXPECT_EQ(m_Manager.GetPathfindingIterationsPerFrame(), 0);
    // Key 1 is the only layer, so this unload drops the mesh and puts both settings back: 5.0
    // becomes 2.0 and 0 becomes 100.
    m_Manager.UnloadData(1);
    EXPECT_EQ(m_Manager.GetInternalNavMesh(), nullptr);
    EXPECT_EQ(m_Manager.GetAvoidancePredictionTime(), 2.0f);
    EXPECT_EQ(m_Manager.GetPathfindingIterationsPerFrame(), 100);
}

TEST_F(NavMeshManagerTest, TwoScenesSharingADataLoadItOnceAndTheLastUnloadPurgesIt)
{
    NavMeshData& data = m_Made.MakeGrid(0, 0, 2, 2);
    m_Manager.LoadNavMeshData(1, &data);
    m_Manager.LoadNavMeshData(2, &data);
    EXPECT_EQ(m_Manager.GetLoadedDataCount(), 1);
    // Each scene has its own record, though both point at the one loaded data. The records are
    // what keep the data loaded until scene 2 has gone too.
    EXPECT_EQ(m_Manager.GetSceneDataRegistry().GetRecords().size(), 2u);
    m_Manager.UnloadNavMeshData(1);
    EXPECT_EQ(m_Manager.GetLoadedDataCount(), 1);
    m_Manager.UnloadNavMeshData(2);
    EXPECT_EQ(m_Manager.GetLoadedDataCount(), 0);
    EXPECT_EQ(m_Manager.GetInternalNavMesh(), nullptr);
    // A scene without data gets no record, so unloading it later has nothing to release.
    m_Manager.LoadNavMeshData(3, nullptr);
    EXPECT_TRUE(m_Manager.GetSceneDataRegistry().GetRecords().empty());
}

TEST_F(NavMeshManagerTest, LayerKeysCountFromOneAndStartAgainAfterEverythingWent)
{
    NavMeshData& a = m_Made.MakeGrid(0, 0, 1, 1);
    // A separate object on the same cell, unlike the shared data of the previous test, so it is
    // loaded as a layer of its own.
    NavMeshData& b = m_Made.MakeGrid(0, 0, 1, 1);
    EXPECT_EQ(m_Manager.LoadData(&a), 1);
    EXPECT_EQ(m_Manager.LoadData(&b), 2);
    // Same cell, two layers: both tiles live.
    EXPECT_EQ(m_Manager.GetInternalNavMesh()->getTileCount(), 2);
    // This takes a position counted from 0, not a layer key: position 0 is the data with key 1.
    EXPECT_EQ(m_Manager.GetNavMeshDataInstanceID(0), a.GetInstanceID());
    EXPECT_EQ(m_Manager.GetNavMeshDataInstanceID(1), b.GetInstanceID());
    m_Manager.UnloadData(1);
    EXPECT_EQ(m_Manager.GetInternalNavMesh()->getTileCount(), 1);
    m_Manager.UnloadData(2);
    // With both layers gone the count starts over, so the key is 1 and not 3. A key kept from
    // before the last unload can therefore name a different layer later.
    EXPECT_EQ(m_Manager.LoadData(&a), 1);
}

TEST_F(NavMeshManagerTest, OnlyTheFourComparedParametersDecideWhetherASecondDataIsTaken)
{
    NavMeshData& first = m_Made.MakeGrid(0, 0, 1, 1);
    NavMeshParams cell = TestParams();
    // The cell size is not among the compared parameters, so even this plain difference is
    // accepted.
    cell.cellSize = 0.5f;
    NavMeshParams radius = TestParams();
    // A difference of 0.001 in a compared parameter is already enough for a refusal, so any
    // tolerance in the comparison must stay below that.
    radius.walkableRadius += 0.001f;
    NavMeshData& otherCell = m_Made.MakeGrid(1, 0, 1, 1, cell);
    NavMeshData& otherRadius = m_Made.MakeGrid(2, 0, 1, 1, radius);
    LogCapture log;
    m_Manager.LoadNavMeshData(1, &first);
    m_Manager.LoadNavMeshData(2, &otherCell);
    EXPECT_EQ(m_Manager.GetLoadedDataCount(), 2);
    m_Manager.LoadNavMeshData(3, &otherRadius);
    EXPECT_EQ(m_Manager.GetLoadedDataCount(), 2);
    const char* refused = "Loading additional NavMesh failed. NavMeshes must be baked using identical bake settings.";
    EXPECT_EQ(log.Count(refused), 1u);
    // Already recorded for scene 3: another scene bringing it is not retried.
    m_Manager.LoadNavMeshData(4, &otherRadius);
    EXPECT_EQ(log.Count(refused), 1u);
    // The refused data keeps its records for scenes 3 and 4. Four records with two loaded data is
    // the expected state, so the record count says nothing about what is live.
    EXPECT_EQ(m_Manager.GetSceneDataRegistry().GetRecords().size(), 4u);
}

TEST_F(NavMeshManagerTest, OnlyEmptyBlobsMakeAMeshAndAnEmptyLayer)
{
    NavMeshData& data = m_Made.MakeEmptyData();
    // Two tiles whose blobs hold no bytes. They are passed over rather than treated as damage: the
    // load succeeds with key 1, and the layer simply lists no tiles.
    data.GetNavMeshTiles().resize_initialized(2);
    EXPECT_EQ(m_Manager.LoadData(&data), 1);
    ASSERT_NE(m_Manager.GetInternalNavMesh(), nullptr);
    EXPECT_TRUE(m_Manager.GetLayers().at(1).tiles.empty());
}

// Each damaged data comes after a good one: the good layer must stay as it
// was, and (under the address checker) no tile of the refused data may stay
// behind pointing into it once it is destroyed.
TEST_F(NavMeshManagerTest, ARefusedTileNamesItsReasonAndLeavesTheMeshAsItWas)
{
    struct Case
    {
        const char* what;
        // Index 3 is the last tile of a 2 by 2 grid, so a refusal there must also take back the
        // tiles before it. Index 0 covers a refusal with nothing to take back.
        int badTile;
        const char* text;
    } cases[] = {
        {"wrong version", 3, "Loading NavMesh failed - wrong format. Please rebake the NavMesh."},
        {"duplicate cell", 3, "Loading NavMesh tile #3 failed. Error code: 80000000"},
        {"size mismatch", 3, "Loading NavMesh tile #3 failed. Error code: 80000000"},
        {"validator", 3, "Loading NavMesh tile #3 failed. Error code: 80000008"},
        {"wrong version first", 0, "Loading NavMesh failed - wrong format. Please rebake the NavMesh."},
    };
    NavMeshData& good = m_Made.MakeGrid(0, 0, 2, 2);
    ASSERT_EQ(m_Manager.LoadData(&good), 1);
    // The good layer is shared by all rounds. Each round expects one data and four tiles at its
    // end, so anything left behind by one case also fails the next.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Cells 10 and 11 cover 80 to 96 on both axes, well away from the good grid's 0 to 16. A
        // sample there can only hit a leftover of the refused data.
        std::vector<NavMeshTileWriter> tiles = NavMeshTileWriter::Layout(FlatSpec(), 10, 10, 2, 2);
        const std::string what = c.what;
        if (what == "validator")
        {
            NavMeshTileWriter::Damage damage;
            damage.kind = NavMeshTileWriter::kDamageVertexIndex;
            tiles[3].damage.push_back(damage);
        }
        if (what == "duplicate cell")
            tiles[3] = tiles[0];
        NavMeshData& bad = m_Made.MakeData(tiles);
        dynamic_array<uint8_t, 16>& bytes = bad.GetNavMeshTiles()[size_t(c.badTile)].m_MeshData;
        if (what.find("wrong version") == 0)
            bytes[4] ^= 0x40;
        if (what == "size mismatch")
            bytes.push_back(0);
        LogCapture log;
        EXPECT_EQ(m_Manager.LoadData(&bad), 0);
        EXPECT_EQ(log.Count(c.text), 1u) << log.Text();
        EXPECT_EQ(m_Manager.GetLoadedDataCount(), 1);
        EXPECT_EQ(m_Manager.GetInternalNavMesh()->getTileCount(), 4);
        m_Made.Destroy(bad);
        dtQueryFilter filter;
        NavMeshHit hit;
        // (84, 84) is the middle of cell (10, 10) and must find nothing, while (4, 4) is the
        // middle of the good grid's first tile and must still be found.
        EXPECT_FALSE(m_Manager.SamplePosition(&hit, Vector3f(84, 0, 84), filter, 1.0f));
        EXPECT_TRUE(m_Manager.SamplePosition(&hit, Vector3f(4, 0, 4), filter, 1.0f));
    }
}

TEST_F(NavMeshManagerTest, ALoneRefusedDataLeavesNoMesh)
{
    NavMeshData& bad = m_Made.MakeGrid(0, 0, 1, 1);
    bad.GetNavMeshTiles()[0].m_MeshData[0] ^= 1;
    LogCapture log;
    EXPECT_EQ(m_Manager.LoadData(&bad), 0);
    // A mesh set up for this load must not outlive the refusal: with no layer left, both the mesh
    // and the query are null again.
    EXPECT_EQ(m_Manager.GetInternalNavMesh(), nullptr);
    EXPECT_EQ(m_Manager.GetInternalNavMeshQuery(), nullptr);
}

TEST_F(NavMeshManagerTest, RestoringATileReplacesOnlyACarvedOne)
{
    NavMeshData& data = m_Made.MakeGrid(0, 0, 2, 1);
    ASSERT_EQ(m_Manager.LoadData(&data), 1);
    const NavMeshTileData* source = m_Manager.GetSourceTileDataAt(1, 1, 0);
    ASSERT_NE(source, nullptr);
    // A cell without a tile and a key without a layer both give null, so callers must check before
    // using the source tile.
    EXPECT_EQ(m_Manager.GetSourceTileDataAt(1, 5, 5), nullptr);
    EXPECT_EQ(m_Manager.GetSourceTileDataAt(2, 1, 0), nullptr);

    // Over the live source tile: nothing changes.
    const dtMeshTile* live = m_Manager.GetInternalNavMesh()->getTileAt(1, 1, 0);
    // A tile's reference changes when it is removed and added again, even with the same bytes. An
    // equal reference afterwards proves that the tile was left in place.
    const dtTileRef before = m_Manager.GetInternalNavMesh()->getTileRef(live);
    m_Manager.RestoreTileAt(1, 1, 0);
    EXPECT_EQ(m_Manager.GetInternalNavMesh()->getTileRefAt(1, 1, 0), before);

    // A carved copy, owned by the mesh, goes (freed by it) for the source.
    m_Manager.RemoveTileAt(1, 1, 0);
    // The mesh releases tiles it owns with Detour's own free, so the copy must come from dtAlloc.
    // The bytes equal the source's, which leaves the address as the only way to tell the two apart
    // below.
    unsigned char* copy = static_cast<unsigned char*>(dtAlloc(int(source->m_MeshData.size())));
    std::memcpy(copy, source->m_MeshData.data(), source->m_MeshData.size());
    m_Manager.AddTile(copy, int(source->m_MeshData.size()), 1);
    ASSERT_EQ(m_Manager.GetInternalNavMesh()->getTileAt(1, 1, 0)->data, copy);
    m_Manager.RestoreTileAt(1, 1, 0);
    // The restored tile points straight into the asset's bytes, not into a copy, so the data must
    // stay alive and its blobs unmoved while the layer is loaded.
    EXPECT_EQ(m_Manager.GetInternalNavMesh()->getTileAt(1, 1, 0)->data, source->m_MeshData.data());

    // A blob the mesh refuses is freed by AddTile (the leak checker sees it).
    unsigned char* refused = static_cast<unsigned char*>(dtAlloc(16));
    std::memset(refused, 0, 16);
    m_Manager.AddTile(refused, 16, 1);

    dynamic_array<TileLocation> locations(kMemTempAlloc);
    m_Manager.GetSourceTileDataBounds(locations);
    ASSERT_EQ(locations.size(), 2u);
    EXPECT_EQ(locations[1].x, 1);
    EXPECT_EQ(locations[1].layer, 1);
    // Tile x = 1 starts at 1 * 8 = 8. The layer field above carries the key LoadData returned.
    EXPECT_EQ(locations[1].bounds.m_Min.x, 8.0f);
}

TEST_F(NavMeshManagerTest, UpdateDoesNothingWithoutANavMesh)
{
    // Neither update may touch a mesh that is not there.
    m_Manager.Update();
    m_Manager.UpdatePostScript();
    EXPECT_EQ(m_Manager.GetInternalNavMeshQuery(), nullptr);
}

// Scene callbacks: the main scene's registered settings, or for additive
// loads the first settings in the scene's own queue.
TEST_F(NavMeshManagerTest, TheSceneLoadedCallbackFindsTheSettingsByLoadingMode)
{
    NavMeshManager& manager = GetNavMeshManager();
    NavMeshData& shared = m_Made.MakeGrid(0, 0, 1, 1);
    NavMeshSettings& additive = m_Made.Make<NavMeshSettings>();
    additive.SetNavMeshData(&shared);
    AwakeFromLoadQueue queue(kMemTempAlloc);
    // The settings are only in this queue and are not registered as the main scene's, so finding
    // them proves that the queue was searched.
    queue.Add(additive);
    NavMeshSettings::OnSceneLoaded(11, queue, 1);
    EXPECT_EQ(manager.GetLoadedDataCount(), 1);
    AwakeFromLoadQueue sameData(kMemTempAlloc);
    NavMeshSettings& again = m_Made.Make<NavMeshSettings>();
    again.SetNavMeshData(&shared);
    sameData.Add(again);
    NavMeshSettings::OnSceneLoaded(12, sameData, 5);
    EXPECT_EQ(manager.GetLoadedDataCount(), 1);
    AwakeFromLoadQueue none(kMemTempAlloc);
    NavMeshSettings::OnSceneLoaded(13, none, 1);
    // Two records, for scenes 11 and 12. The loaded count alone could not show that mode 5 found
    // its settings, because the data is shared. Scene 13 brought an empty queue and added nothing.
    EXPECT_EQ(manager.GetSceneDataRegistry().GetRecords().size(), 2u);
    NavMeshSettings::OnSceneUnloaded(12);
    EXPECT_EQ(manager.GetLoadedDataCount(), 1);
    // Scene 11 held the last record, so the data is unloaded here. This must come before the data
    // is destroyed below, because live tiles point into its bytes.
    NavMeshSettings::OnSceneUnloaded(11);
    EXPECT_EQ(manager.GetLoadedDataCount(), 0);
    EXPECT_FALSE(additive.ShouldWriteForBuild() == false);
    m_Made.Destroy(shared);
    // The settings are worth writing only while their data exists; once it is destroyed, the same
    // object answers false.
    EXPECT_FALSE(additive.ShouldWriteForBuild());
}

// While two data are loaded, asset garbage collection must keep both.
TEST_F(NavMeshManagerTest, GarbageCollectionMarksEveryLoadedDataAsARoot)
{
    NavMeshManager& manager = GetNavMeshManager();
    NavMeshData& a = m_Made.MakeGrid(0, 0, 1, 1);
    NavMeshData& b = m_Made.MakeGrid(3, 0, 1, 1);
    NavMeshData& unused = m_Made.MakeGrid(6, 0, 1, 1);
    manager.LoadNavMeshData(21, &a);
    manager.LoadNavMeshData(22, &b);
    // A collector state built by hand with just three objects, so only the root callback runs and
    // no collection takes place.
    GarbageCollectorState state;
    for (NavMeshData* data : {&a, &b, &unused})
    {
        GarbageCollectorState::ObjectState entry{};
        entry.object = data;
        entry.classID = uint32_t(data->GetClassID());
        // Taken before the push, so the size is the position the entry is about to get: 0 for a, 1
        // for b, 2 for unused.
        state.indexOfInstanceID[data->GetInstanceID()] = uint32_t(state.objects.size());
        state.objects.push_back(entry);
    }
    GarbageCollectorThreadState thread{&state, {}};
    GarbageCollectionCallbacks::Get().markGarbageCollectionRoots.Invoke(thread);
    EXPECT_EQ(state.objects[0].marked, 1u);
    EXPECT_EQ(state.objects[1].marked, 1u);
    // This one was never loaded. Its zero shows that the marks come from being loaded, not from
    // being a NavMeshData.
    EXPECT_EQ(state.objects[2].marked, 0u);
    // The global manager outlives this test, so it must let go of a and b before they are
    // destroyed.
    manager.UnloadNavMeshData(21);
    manager.UnloadNavMeshData(22);
    EXPECT_EQ(manager.GetLoadedDataCount(), 0);
}

// --- queries ---

class NavMeshQueries : public NavMeshManagerTest
{
protected:
    void SetUp() override
    {
        NavMeshManagerTest::SetUp();
        ASSERT_EQ(m_Manager.LoadData(&m_Made.MakeGrid(0, 0, 2, 2)), 1);
    }
};

TEST_F(NavMeshQueries, SamplePositionSucceedsAtExactlyMaxDistanceAndNotBeyond)
{
    NavMeshHit hit;
    // The floor starts at x = 0, so the point lies exactly 0.5 outside it. The limit is inclusive.
    EXPECT_TRUE(m_Manager.SamplePosition(&hit, Vector3f(-0.5f, 0.0f, 4.0f), m_Filter, 0.5f));
    EXPECT_EQ(hit.distance, 0.5f);
    EXPECT_EQ(hit.position.x, 0.0f);
    EXPECT_EQ(hit.hit, 1);
    EXPECT_EQ(hit.mask, 1u);
    // Inside the search box but farther than maxDistance.
    EXPECT_FALSE(m_Manager.SamplePosition(&hit, Vector3f(-0.5f, 0.5f, 4.0f), m_Filter, 0.5f));
    EXPECT_EQ(hit.distance, std::numeric_limits<float>::infinity());
    EXPECT_EQ(hit.position.x, std::numeric_limits<float>::infinity());
    EXPECT_EQ(hit.hit, 0);
}

TEST_F(NavMeshQueries, RaycastOnTheFloorReachesTheTargetAndIntoTheBorderIsStopped)
{
    NavMeshHit hit;
    // False means the way was free, and the hit then describes the target. The run is 12 by 8,
    // hence the square root of 144 + 64, about 14.42.
    EXPECT_FALSE(m_Manager.Raycast(&hit, Vector3f(1, 0, 1), Vector3f(13, 0, 9), m_Filter));
    EXPECT_NEAR(hit.position.x, 13.0f, 1e-4f);
    EXPECT_NEAR(hit.position.z, 9.0f, 1e-4f);
    EXPECT_NEAR(hit.distance, std::sqrt(144.0f + 64.0f), 1e-3f);
    EXPECT_EQ(hit.normal.y, 0.0f);
    // True means blocked: the ray aims at x = 20 but the floor ends at 16. The normal points back
    // towards the start, and the mask is 0 because there is no polygon behind the border.
    EXPECT_TRUE(m_Manager.Raycast(&hit, Vector3f(1, 0, 1), Vector3f(20, 0, 1), m_Filter));
    EXPECT_NEAR(hit.position.x, 16.0f, 1e-4f);
    EXPECT_EQ(hit.mask, 0u);
    EXPECT_NEAR(hit.normal.x, -1.0f, 1e-4f);
}

TEST_F(NavMeshQueries, APathAcrossTheTilesIsCompleteAndEndsAtTheTarget)
{
    NavMeshPath path;
    EXPECT_EQ(path.m_PathStatus, kPathInvalid);
    const int n = m_Manager.CalculatePolygonPath(&path, Vector3f(1, 0, 1), Vector3f(15, 0, 15), m_Filter);
    ASSERT_GT(n, 0);
    EXPECT_EQ(path.m_PathStatus, kPathComplete);
    EXPECT_EQ(path.GetPolygonCapacity() % 32, 0);
    Vector3f corners[16];
    const int c = m_Manager.CalculatePathCorners(corners, 16, path);
    ASSERT_GE(c, 2);
    EXPECT_NEAR(corners[c - 1].x, 15.0f, 1e-4f);
    EXPECT_NEAR(corners[c - 1].z, 15.0f, 1e-4f);
    // A buffer that cannot hold both the start and the end gives 0 rather than a single corner.
    EXPECT_EQ(m_Manager.CalculatePathCorners(corners, 1, path), 0);

    // A source that is not finite leaves the path as it was.
    EXPECT_EQ(m_Manager.CalculatePolygonPath(&path, Vector3f(std::nanf(""), 0, 1), Vector3f(15, 0, 15), m_Filter), 0);
    EXPECT_EQ(path.GetPolygonCount(), n);
    EXPECT_EQ(path.m_PathStatus, kPathComplete);
}

TEST_F(NavMeshQueries, ATargetOnAnIslandGivesAPartialPathEndingOnTheLastPolygon)
{
    // A second layer, far off and unconnected.
    ASSERT_EQ(m_Manager.LoadData(&m_Made.MakeGrid(4, 0, 1, 1)), 2);
    NavMeshPath path;
    ASSERT_GT(m_Manager.CalculatePolygonPath(&path, Vector3f(1, 0, 1), Vector3f(36, 0, 4), m_Filter), 0);
    EXPECT_EQ(path.m_PathStatus, kPathPartial);
    // The target asked for is x = 36. The path stores the point it can really reach, which lies on
    // the first floor and so at 16 or less.
    EXPECT_LE(path.m_TargetPosition.x, 16.0f);
}

TEST_F(NavMeshQueries, ReservingPolygonsRoundsUpToStepsOf32AndNeverShrinks)
{
    NavMeshPath path;
    const struct
    {
        int n;
        // The steps run on one path, so their order matters: 33 needs two blocks of 32, 10
        // afterwards keeps the 64, and 100 rounds up to 4 * 32 = 128.
        int capacity;
    } steps[] = {{1, 32}, {32, 32}, {33, 64}, {10, 64}, {100, 128}};
    for (const auto& step : steps)
    {
        path.ReservePolygons(step.n);
        EXPECT_EQ(path.GetPolygonCapacity(), step.capacity) << step.n;
    }
}

TEST(NavMeshQueriesTriangulate, OneQuadOfArea3IsTwoTrianglesOverFourVertices)
{
    ASSERT_TRUE(StartEngineClassesOnce());
    NavigationObjects made;
    NavMeshTileWriter tile;
    tile.AddVertex(0, 0, 0);
    tile.AddVertex(0, 0, 4);
    tile.AddVertex(4, 0, 4);
    tile.AddVertex(4, 0, 0);
    tile.AddPolygon({0, 1, 2, 3}, {0, 0, 0, 0}, 3);
    NavMeshManager manager;
    ASSERT_EQ(manager.LoadData(&made.MakeData({tile})), 1);
    NavMeshManager::Triangulation out;
    manager.Triangulate(out);
    EXPECT_EQ(out.vertices.size(), 4u);
    // The quad is split as a fan from its first vertex, so vertices 0 and 2 are used twice and are
    // not duplicated in the output.
    const int indices[] = {0, 1, 2, 0, 2, 3};
    ASSERT_EQ(out.indices.size(), 6u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(out.indices[i], indices[i]);
    // There is one area per triangle, not per index or per source polygon, so the quad's 3 appears
    // twice.
    ASSERT_EQ(out.areas.size(), 2u);
    EXPECT_EQ(out.areas[0], 3);
    EXPECT_EQ(out.areas[1], 3);
}

// An automatic link's area names a flag bit: 32 and more name none.
TEST(NavMeshManagerLinks, AnAutomaticLinkWithAnAreaOf32IsSkippedWithAnError)
{
    ASSERT_TRUE(StartEngineClassesOnce());
    NavigationObjects made;
    NavMeshData& data = made.MakeGrid(0, 0, 2, 1);
    AutoOffMeshLinkData link;
    link.m_Start = Vector3f(2, 0, 2);
    // The link runs from x = 2 to x = 12 and so crosses the tile border at 8.
    link.m_End = Vector3f(12, 0, 2);
    link.m_Radius = 0.5f;
    link.m_Area = 2;
    data.GetOffMeshLinks().push_back(link);
    // The same link again with only the area changed, so the area alone explains why the second
    // one is skipped.
    link.m_Area = 32;
    data.GetOffMeshLinks().push_back(link);
    NavMeshManager manager;
    LogCapture log;
    // A bad link does not refuse the data: the load succeeds and the other link is still
    // connected.
    ASSERT_EQ(manager.LoadData(&data), 1);
    EXPECT_EQ(log.Count("Area index out of bounds"), 1u);
    ASSERT_EQ(manager.GetLayers().at(1).offMeshConnections.size(), 1u);
    unsigned int flags = 0;
    unsigned char area = 0;
    manager.GetInternalNavMesh()->getPolyFlagsAndArea(manager.GetLayers().at(1).offMeshConnections[0], &flags, &area);
    // Area 2 becomes the flag 1 << 2 = 4, while the area itself is stored unchanged.
    EXPECT_EQ(flags, 4u);
    EXPECT_EQ(area, 2);
    manager.UnloadData(1);
}

// --- areas ---

TEST(NavMeshAreasTable, DefaultsNamesAndBounds)
{
    ASSERT_TRUE(StartEngineClassesOnce());
    NavigationObjects made;
    NavMeshAreas& areas = made.Make<NavMeshAreas>();
    areas.Reset();
    LogCapture log;
    EXPECT_EQ(areas.GetAreaCost(2), 2.0f);
    // Valid indices are 0 to 31. Reading past them logs an error and gives 0; writing past them
    // logs too, which is why the count reaches 2 below.
    EXPECT_EQ(areas.GetAreaCost(32), 0.0f);
    EXPECT_EQ(log.Count("Index out of bounds"), 1u);
    areas.SetAreaCost(32, 5.0f);
    EXPECT_EQ(log.Count("Index out of bounds"), 2u);
    areas.SetAreaCost(31, 5.0f);
    EXPECT_EQ(areas.GetAreaCost(31), 5.0f);
    const struct
    {
        const char* name;
        int index;
        // Names are case-sensitive, so "jump" gives -1, and without a warning. "Default" still
        // resolves to Walkable's index 0 but warns once.
        size_t warnings;
    } names[] = {{"Jump", 2, 0}, {"jump", -1, 0}, {"Walkable", 0, 0}, {"Default", 0, 1}};
    for (const auto& n : names)
    {
        // A fresh capture for each name, so one name's warning is not counted for the next.
        LogCapture warnings;
        EXPECT_EQ(areas.GetAreaFromName(n.name), n.index) << n.name;
        EXPECT_EQ(warnings.Count("The area name 'Default' is obsolete, please use 'Walkable' instead."), n.warnings) << n.name;
    }
    const std::vector<KorviStr> all = areas.GetAreaNames();
    // Only areas that have a name are listed, so there are three entries although costs exist up
    // to index 31.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1], KorviStr("Not Walkable"));
}
}
