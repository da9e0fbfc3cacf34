// The agent, obstacle and link components on game objects made in code,
// driven by the navigation player-loop slots over a navmesh loaded into the
// process's manager while the world plays.
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include "Runtime/AI/Internal/Components/NavMeshAgent.h"
#include "Runtime/AI/Internal/Components/NavMeshObstacle.h"
#include "Runtime/AI/Internal/Components/OffMeshLink.h"
#include "Runtime/AI/Internal/NavMeshManager.h"
#include "Runtime/AI/Internal/NavigationTestSupport.h"
#include "Runtime/AI/Internal/Obstacles/NavMeshCarving.h"
#include "Runtime/AI/NavMesh.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Core/Callbacks/PlayerLoopCallbacks.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Testing/EngineTestSupport.h"
#include "Testing/LogCapture.h"
#include "Runtime/Graphics/ObjectStoredFormTestSupport.h"
#include "Testing/StoredFormTestSupport.h"

namespace navigation_tests
{
namespace
{
// Doubles as the "no answer" distance and as the value that marks an agent's yaw as unknown,
// besides being plain out-of-range input for a setter.
const float kInf = std::numeric_limits<float>::infinity();

// Shared fixture. Helpers record what they make in m_Objects, m_Layers and m_Made, and TearDown
// undoes it from those lists, so a test that destroys an object or unloads a layer itself must
// also take its entry out.
class NavMeshComponentTest : public testing::Test
{
protected:
    // A failed ASSERT here makes gtest skip the test body, though TearDown still runs.
    void SetUp() override
    {
        ASSERT_TRUE(StartEngineClassesOnce());
        ASSERT_NE(GetNavMeshManagerPtr(), nullptr);
        // The components' transform and velocity handlers join the tables.
        static const bool handlers = (GameObject::InitializeMessageHandlers(), true);
        (void)handlers;
        // Remembers whether the process already had a time manager, so that TearDown removes only
        // one that was installed here and leaves a shared one in place.
        m_OwnTimeManager = GetTimeManagerPtr() == nullptr;
        if (m_OwnTimeManager)
            InstallManager<TimeManager>(ManagerContext::kTimeManager);
        GetTimeManager().ResetTime(false);
        // Set before a test adds components: an agent holds a crowd slot only while the world
        // plays, and links are remade on every update while it does not.
        SetIsWorldPlaying(true);
    }
    // The order is the reverse of dependence. Objects go first, so their components leave the
    // manager while its mesh is still there; then the layers; and only then the data objects those
    // layers were loaded from.
    void TearDown() override
    {
        for (GameObject* go : m_Objects)
            DestroyObjectHighLevel(go, true);
        m_Objects.clear();
        for (int layer : m_Layers)
            GetNavMeshManager().UnloadData(layer);
        m_Made.DestroyAll();
        SetIsWorldPlaying(false);
        GetTimeManager().ResetTime(false);
        if (m_OwnTimeManager)
            RemoveManager(ManagerContext::kTimeManager);
    }
    // Two flat 8 x 8 tiles: x in [0, 16], z in [0, 8].
    void LoadGrid() { Load(m_Made.MakeGrid(0, 0, 2, 1)); }
    // The same, with the second tile's first 2 m column open: a gap at x in [8, 10].
    void LoadGappedGrid()
    {
        // Builds the first tile with the plain layout and adds the second by hand, because only
        // the second has a changed cell function.
        std::vector<NavMeshTileWriter> tiles = NavMeshTileWriter::Layout(FlatSpec(), 0, 0, 1, 1);
        NavMeshTileWriter::GridSpec far = FlatSpec();
        far.tileX = 1;
        // Returns 0 (open) for column 0 whatever the row, so the gap runs through the tile's whole
        // depth in z. No strip of floor joins the two sides, and a walker can cross only by an
        // off-mesh link.
        far.cellKind = [](int cx, int) { return cx == 0 ? 0 : 1; };
        tiles.push_back(NavMeshTileWriter::Grid(far));
        Load(m_Made.MakeData(tiles));
    }
    // Layer 0 means the load failed. The ASSERT leaves only this helper, not the calling test, and
    // in that case nothing is recorded for TearDown to unload.
    void Load(NavMeshData& data)
    {
        const int layer = GetNavMeshManager().LoadData(&data);
        ASSERT_NE(layer, 0);
        m_Layers.push_back(layer);
    }
    // Makes an object with nothing but a Transform. The position is set before any component is
    // added, which matters because an agent looks for the mesh around its transform as soon as it
    // is added.
    GameObject& MakeObject(const char* name, const Vector3f& position)
    {
        GameObject& go = CreateGameObject(name, "Transform", nullptr);
        go.GetComponentTransform().SetPosition(position);
        m_Objects.push_back(&go);
        return go;
    }
    // The static cast holds because the component is created from T's own class ID. Adding also
    // enables the component, so scale and position should be set first where a test depends on
    // them; settings made through the returned reference come after the awakening.
    template<class T>
    T& Add(GameObject& go)
    {
        return *static_cast<T*>(AddComponent(go, T::GetClassIDStatic(), nullptr, nullptr));
    }
    // One frame of the two navigation slots, dt seconds long.
    void Frame(float dt)
    {
        // The delta time must be in place before the slots run, since obstacles measure their time
        // at rest with it. Both slots run once and in this order; tests count these frames
        // exactly, as a carve made in one frame reaches the live mesh in the next.
        GetTimeManager().SetDeltaTimeHack(dt);
        gPlayerLoopCallbacks.Navigation20();
        gPlayerLoopCallbacks.Navigation23();
    }
    // Fetches the mesh anew on each call, so no test keeps a pointer across a load or unload. Call
    // it only with a layer loaded, as the pointer is dereferenced unchecked.
    dtNavMesh& Mesh() { return *GetNavMeshManager().GetInternalNavMesh(); }
    // The link over the gapped grid's gap, from (7, 4) to the end object at
    // (11, 4), connected at once.
    OffMeshLink& LinkOverTheGap(GameObject*& endObject, bool autoUpdate = false)
    {
        GameObject& start = MakeObject("Start", Vector3f(7.0f, 0.0f, 4.0f));
        endObject = &MakeObject("End", Vector3f(11.0f, 0.0f, 4.0f));
        OffMeshLink& link = Add<OffMeshLink>(start);
        link.SetStartTransform(&start.GetComponentTransform());
        link.SetEndTransform(&endObject->GetComponentTransform());
        link.SetAutoUpdatePositions(autoUpdate);
        link.UpdatePositions();
        return link;
    }
    // After frames of 0.05 s the object stands at (x, z).
    void ExpectStandsAtAfter(int frames, GameObject& go, float x, float z)
    {
        for (int frame = 0; frame < frames; ++frame)
            Frame(0.05f);
        const Vector3f p = go.GetComponentTransform().GetPosition();
        EXPECT_NEAR(p.x, x, 0.1f);
        EXPECT_NEAR(p.z, z, 0.1f);
    }

    // Owns the mesh data handed to the manager; it must outlive every layer in m_Layers.
    NavigationObjects m_Made;
    // Each object may stand here only once and only while it exists, since TearDown destroys every
    // entry.
    std::vector<GameObject*> m_Objects;
    std::vector<int> m_Layers;
    bool m_OwnTimeManager = false;
};

// Empty subclasses: they give the three components suite names of their own over one fixture, so
// that each can be filtered separately.
class NavMeshObstacleComponent : public NavMeshComponentTest {};
class OffMeshLinkComponent : public NavMeshComponentTest {};
class NavMeshAgentComponent : public NavMeshComponentTest {};

// --- obstacles ---

TEST_F(NavMeshObstacleComponent, WorldSizesFollowTheLossyScaleAndTheShape)
{
    GameObject& go = MakeObject("Obstacle", Vector3f(1.0f, 2.0f, 3.0f));
    // The negative z scale checks that sizes use absolute values; a signed product would give an
    // extent of -1.5.
    go.GetComponentTransform().SetLocalScale(Vector3f(2.0f, 1.0f, -3.0f));
    NavMeshObstacle& obstacle = Add<NavMeshObstacle>(go);
    EXPECT_EQ(obstacle.GetShape(), kObstacleShapeBox);
    // Centre and extents are set explicitly so that the figures below follow from position and
    // scale alone. Half sizes become 0.5 * 2 = 1, 1 * 1 = 1 and 0.5 * 3 = 1.5, so the bounds start
    // at x = 1 - 1 = 0 and end at z = 3 + 1.5 = 4.5.
    obstacle.SetCenter(Vector3f(0.0f, 0.0f, 0.0f));
    obstacle.SetExtents(Vector3f(0.5f, 1.0f, 0.5f));
    const Vector3f box = obstacle.GetWorldExtents();
    EXPECT_FLOAT_EQ(box.x, 1.0f);
    EXPECT_FLOAT_EQ(box.y, 1.0f);
    EXPECT_FLOAT_EQ(box.z, 1.5f);
    NavMeshCarveData data;
    obstacle.GetCarveData(data);
    EXPECT_EQ(data.shape, kObstacleShapeBox);
    EXPECT_FLOAT_EQ(data.bounds.GetMin().x, 0.0f);
    EXPECT_FLOAT_EQ(data.bounds.GetMax().z, 4.5f);

    obstacle.SetShape(kObstacleShapeCapsule);
    // Set again because changing the shape replaces the extents. A capsule must stay round, so
    // both horizontal axes take the larger scaled value: max(0.5 * 2, 0.5 * 3) = 1.5.
    obstacle.SetExtents(Vector3f(0.5f, 1.0f, 0.5f));
    const Vector3f capsule = obstacle.GetWorldExtents();
    EXPECT_FLOAT_EQ(capsule.x, 1.5f);
    EXPECT_FLOAT_EQ(capsule.z, 1.5f);
    EXPECT_FLOAT_EQ(capsule.y, 1.0f);
}

TEST_F(NavMeshObstacleComponent, SettersAndTheConsistencyCheckClampWhatTheyMust)
{
    NavMeshObstacle& obstacle = Add<NavMeshObstacle>(MakeObject("Obstacle", Vector3f(0.0f, 0.0f, 0.0f)));
    // The setters for single dimensions clamp at once, unlike SetExtents. The height is clamped as
    // a whole and then stored as a half size, so -4 becomes 1e-5 and y holds 0.5e-5.
    obstacle.SetRadius(0.0f);
    EXPECT_FLOAT_EQ(obstacle.GetExtents().x, 1e-5f);
    EXPECT_FLOAT_EQ(obstacle.GetExtents().z, 1e-5f);
    obstacle.SetHeight(-4.0f);
    EXPECT_FLOAT_EQ(obstacle.GetExtents().y, 0.5e-5f);

    // Extents are stored as given; the check clamps them (and NaN) later.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // One zero, one NaN and one negative axis, so each kind of bad value has to be caught on its
    // own. NaN needs particular care, because every ordered comparison with it is false.
    obstacle.SetExtents(Vector3f(0.0f, nan, -2.0f));
    EXPECT_EQ(obstacle.GetExtents().x, 0.0f);
    obstacle.SetMoveThreshold(-1.0f);
    obstacle.SetTimeToStationary(nan);
    obstacle.CheckConsistency();
    EXPECT_FLOAT_EQ(obstacle.GetExtents().x, 1e-5f);
    EXPECT_FLOAT_EQ(obstacle.GetExtents().y, 1e-5f);
    EXPECT_FLOAT_EQ(obstacle.GetExtents().z, 1e-5f);
    EXPECT_EQ(obstacle.GetMoveThreshold(), 0.0f);
    EXPECT_EQ(obstacle.GetTimeToStationary(), 0.0f);

    // The same shape again neither refits nor forces a rebuild.
    obstacle.SetExtents(Vector3f(3.0f, 3.0f, 3.0f));
    // Taken before the repeated shape, so that the status read afterwards shows what SetShape
    // alone adds.
    obstacle.SnapshotTransform();
    obstacle.SetShape(kObstacleShapeBox);
    EXPECT_EQ(obstacle.GetStatus(), 0);
    EXPECT_FLOAT_EQ(obstacle.GetExtents().x, 3.0f);
    // Without a renderer a new shape falls back to its default size.
    obstacle.SetShape(kObstacleShapeCapsule);
    EXPECT_EQ(obstacle.GetStatus(), NavMeshObstacle::kForceRebuild);
    EXPECT_EQ(obstacle.GetExtents(), NavMeshObstacle::s_DefaultCylinderExtents);

    LogCapture log;
    // A value outside the enum is logged once and leaves the extents as they were; after the
    // consistency check the shape reads as capsule.
    obstacle.SetShape(static_cast<NavMeshObstacleShape>(7));
    EXPECT_EQ(log.Count("Unknown NavMeshObstacle shape"), 1u);
    EXPECT_EQ(obstacle.GetExtents(), NavMeshObstacle::s_DefaultCylinderExtents);
    obstacle.CheckConsistency();
    EXPECT_EQ(obstacle.GetShape(), kObstacleShapeCapsule);
}

TEST_F(NavMeshObstacleComponent, MovesOnlyPastItsThresholdAndRestsOneFrameAfterItsTime)
{
    GameObject& go = MakeObject("Obstacle", Vector3f(0.0f, 0.0f, 0.0f));
    NavMeshObstacle& obstacle = Add<NavMeshObstacle>(go);
    Transform& transform = go.GetComponentTransform();
    // 0.125 is exact in binary floating point, so four frames add up to exactly 0.5 with no
    // rounding. That lets the steps below tell "reached the time" from "passed it".
    GetTimeManager().SetDeltaTimeHack(0.125f);
    // The first update settles the starting position, and versions are then counted from it.
    // UpdateState is called directly, so the test needs neither a mesh nor the manager's queue.
    obstacle.UpdateState();
    const int first = obstacle.GetVersion();
    EXPECT_FALSE(obstacle.IsMoving());

    struct Step
    {
        float moveX;
        bool moving;
        // The total since the first update, not the change in this step. It rises to 1 when the
        // obstacle starts to move, stays there through the still frames, and reaches 2 when it
        // comes to rest.
        int versionAdded;
    };
    // 0.05 stays within the 0.1 threshold; 0.2 starts moving; then four
    // still frames of 0.125 make exactly the 0.5 seconds (still moving) and
    // the fifth passes them.
    const Step steps[] = {{0.05f, false, 0}, {0.2f, true, 1}, {0.0f, true, 1}, {0.0f, true, 1},
                          {0.0f, true, 1},   {0.0f, true, 1}, {0.0f, false, 2}};
    float x = 0.0f;
    for (const Step& step : steps)
    {
        // Still steps leave the transform untouched, so the only thing that changes in them is the
        // time.
        if (step.moveX != 0.0f)
        {
            x += step.moveX;
            transform.SetPosition(Vector3f(x, 0.0f, 0.0f));
        }
        obstacle.UpdateState();
        EXPECT_EQ(obstacle.IsMoving(), step.moving) << "after moving " << step.moveX;
        EXPECT_EQ(obstacle.GetVersion() - first, step.versionAdded) << "after moving " << step.moveX;
    }

    // Not carve-only-stationary: a move past the threshold is a new version
    // at once, and the obstacle never counts as moving.
    obstacle.SetCarveOnlyStationary(false);
    // Lets any effect of switching the mode settle first, so that the version taken next differs
    // later only by the move.
    obstacle.UpdateState();
    const int before = obstacle.GetVersion();
    transform.SetPosition(Vector3f(x + 0.5f, 0.0f, 0.0f));
    obstacle.UpdateState();
    EXPECT_EQ(obstacle.GetVersion(), before + 1);
    EXPECT_FALSE(obstacle.IsMoving());
}

// Stands in for data written by older versions of the obstacle: it carries the type name
// NavMeshObstacle but lays out the fields of version 1 or 2. Version 1 has a radius and a height,
// version 2 a full size. Names and order here are the stored format and must not follow later
// renames in the component.
struct StoredObstacle
{
    DECLARE_SERIALIZE(NavMeshObstacle)
    int version = 1;
    int shape = 0;
    Vector3f size = Vector3f(2.0f, 4.0f, 6.0f);
};

template<class TransferFunction>
void StoredObstacle::Transfer(TransferFunction& transfer)
{
    // The version must be the one whose fields follow, since the reader picks its conversion by
    // it.
    transfer.SetVersion(version);
    uint8_t enabled = 1;
    transfer.Transfer(enabled, "m_Enabled");
    // Pads after the single byte so that the next field starts on an aligned offset, as in the
    // stored form being imitated.
    transfer.Align();
    transfer.Transfer(shape, "m_Shape");
    // Written as true, while the test expects false after reading. The value in these older forms
    // is therefore not carried over, and such obstacles keep carving while they move.
    bool carveOnlyStationary = true;
    transfer.Transfer(carveOnlyStationary, "m_CarveOnlyStationary");
    transfer.Align();
    if (version == 1)
    {
        float radius = 0.7f;
        float height = 3.0f;
        transfer.Transfer(radius, "m_Radius");
        transfer.Transfer(height, "m_Height");
    }
    else
        transfer.Transfer(size, "m_Size");
}

TEST_F(NavMeshObstacleComponent, OlderStoredFormsBecomeExtentsAndCentres)
{
    struct Case
    {
        int version;
        int shape;
        NavMeshObstacleShape wantShape;
        Vector3f extents;
        float centreY;
    };
    // Version 1 is read as a capsule even with shape 1: the radius 0.7 goes to x and z, and the
    // height 3 is halved to 1.5, which also lifts the centre. In version 2, shape 0 is a capsule
    // that halves only y, (2, 4, 6) to (2, 2, 6), with the centre at 2; shape 1 is a box that
    // halves every axis to (1, 2, 3) and stays centred at 0.
    const Case cases[] = {
        {1, 1, kObstacleShapeCapsule, Vector3f(0.7f, 1.5f, 0.7f), 1.5f},
        {2, 0, kObstacleShapeCapsule, Vector3f(2.0f, 2.0f, 6.0f), 2.0f},
        {2, 1, kObstacleShapeBox, Vector3f(1.0f, 2.0f, 3.0f), 0.0f},
    };
    for (const Case& c : cases)
    {
        // A fresh obstacle for each case, so no value read in one case can satisfy the next.
        NavMeshObstacle& obstacle = Add<NavMeshObstacle>(MakeObject("Stored", Vector3f(0.0f, 0.0f, 0.0f)));
        StoredObstacle stored;
        stored.version = c.version;
        stored.shape = c.shape;
        ReadStoredThroughSafeReader(stored, obstacle);
        EXPECT_EQ(obstacle.GetShape(), c.wantShape) << "version " << c.version;
        EXPECT_EQ(obstacle.GetExtents(), c.extents) << "version " << c.version;
        EXPECT_FLOAT_EQ(obstacle.GetCenter().y, c.centreY) << "version " << c.version;
        EXPECT_FALSE(obstacle.GetCarveOnlyStationary()) << "version " << c.version;
    }
}

TEST_F(NavMeshObstacleComponent, CarvesAtRestTheNextFrameAndIsAvoidedAsSoonAsItMoves)
{
    LoadGrid();
    NavMeshManager& manager = GetNavMeshManager();
    const int layer = m_Layers.back();
    // The address of the tile's uncarved bytes. Comparing pointers tells whether the live mesh
    // uses the source tile or a carved replacement, without looking at the contents.
    const unsigned char* source = manager.GetSourceTileDataAt(layer, 0, 0)->m_MeshData.data();
    auto liveIsSource = [&] { return Mesh().getTileAt(layer, 0, 0)->data == source; };
    // Distance from p to the nearest point of the mesh: 0 when p lies on it, infinity when nothing
    // is found within the search distance of 5.
    auto nearestDistance = [&](const Vector3f& p) {
        NavMeshHit hit;
        dtQueryFilter filter;
        return manager.SamplePosition(&hit, p, filter, 5.0f) ? hit.distance : kInf;
    };
    GameObject& box = MakeObject("Box", Vector3f(4.0f, 0.5f, 4.0f));
    NavMeshObstacle& obstacle = Add<NavMeshObstacle>(box);
    obstacle.SetExtents(Vector3f(0.5f, 0.5f, 0.5f));
    obstacle.SetCarving(true);
    // Held across frames so that each check reads the manager's current handles; -1 in either one
    // means the obstacle is not in that system. No other obstacle is registered in this test.
    const NavMeshManager::NavMeshObstacleInfo* info = manager.GetObstacleInfo(obstacle.GetManagerHandle());
    ASSERT_NE(info, nullptr);

    // Carved in the post-script update, applied at the next frame's start.
    Frame(0.02f);
    // After the first frame the obstacle has its carve handle, but the live tile is still the
    // source and its centre still counts as walkable. The change shows only after the second
    // frame.
    EXPECT_NE(info->carveHandle, -1);
    EXPECT_EQ(info->crowdHandle, -1);
    EXPECT_TRUE(liveIsSource());
    EXPECT_EQ(nearestDistance(Vector3f(4.0f, 0.0f, 4.0f)), 0.0f);
    Frame(0.02f);
    EXPECT_FALSE(liveIsSource());
    // The hole is the 1 x 1 box grown by the 0.5 walkable radius.
    EXPECT_NEAR(nearestDistance(Vector3f(4.0f, 0.0f, 4.0f)), 1.0f, 1e-3f);
    EXPECT_EQ(nearestDistance(Vector3f(1.0f, 0.0f, 1.0f)), 0.0f);
    // The carved tile still links to its neighbour: a path crosses into it.
    NavMeshPath path;
    dtQueryFilter filter;
    // A count above 0 alone would also fit a partial path, so the status is checked as well. The
    // route starts at x = 14 in the untouched tile and ends at x = 1 in the carved one.
    EXPECT_GT(manager.CalculatePolygonPath(&path, Vector3f(14.0f, 0.0f, 4.0f), Vector3f(1.0f, 0.0f, 4.0f), filter), 0);
    EXPECT_EQ(path.m_PathStatus, kPathComplete);

    // At rest nothing asks for it: frames pass it by. The transform's
    // change message is what queues it again.
    EXPECT_FALSE(manager.IsObstacleQueued(obstacle.GetManagerHandle()));
    const int restingVersion = obstacle.GetVersion();
    Frame(0.02f);
    EXPECT_EQ(obstacle.GetVersion(), restingVersion);
    // Moving past its threshold: out of carving and into the crowd that
    // frame; the source tile comes back the frame after.
    box.GetComponentTransform().SetPosition(Vector3f(4.5f, 0.5f, 4.0f));
    EXPECT_TRUE(manager.IsObstacleQueued(obstacle.GetManagerHandle()));
    Frame(0.02f);
    EXPECT_TRUE(obstacle.IsMoving());
    // The two handles swap within one frame: a moving obstacle is steered around by the crowd and
    // does not cut the mesh. The tile still shows the old hole until the next frame.
    EXPECT_EQ(info->carveHandle, -1);
    EXPECT_NE(info->crowdHandle, -1);
    EXPECT_FALSE(liveIsSource());
    Frame(0.02f);
    EXPECT_TRUE(liveIsSource());

    // At rest again (past its half second) it carves where it now stands.
    for (int i = 0; i < 30; ++i)
        Frame(0.02f);
    // Thirty frames of 0.02 are 0.6 seconds. The obstacle rests after 0.5, which leaves about five
    // frames to make the new carve and then apply it.
    EXPECT_FALSE(obstacle.IsMoving());
    EXPECT_FALSE(manager.IsObstacleQueued(obstacle.GetManagerHandle()));
    EXPECT_FALSE(liveIsSource());
    EXPECT_NEAR(nearestDistance(Vector3f(4.5f, 0.0f, 4.0f)), 1.0f, 1e-3f);
    // Disabled: its tile is restored.
    obstacle.SetEnabled(false);
    // Two frames again: the first drops the carve, the second puts the source tile back.
    Frame(0.02f);
    Frame(0.02f);
    EXPECT_TRUE(liveIsSource());
}

TEST_F(NavMeshObstacleComponent, CarvingRoundsSortTheirRecordsAndSkipTilesWithNothingToDo)
{
    dynamic_array<NavMeshCarveData> records(kMemTempAlloc);
    // Each row is x, y, z and one extent used for all three axes.
    const float given[][4] = {{2, 0, 1, 0.5f}, {1, 0, 5, 0.5f}, {1, 0, 2, 0.5f}, {1, 0, 2, 2.0f}, {1, -1, 2, 0.5f}};
    for (const float* g : given)
    {
        NavMeshCarveData r;
        r.position = Vector3f(g[0], g[1], g[2]);
        r.extents = Vector3f(g[3], g[3], g[3]);
        records.push_back(r);
    }
    // The expected order is ascending by x, ties are broken by the other coordinates, and records
    // at the same position put the larger extent first. Thus (1, 0, 2) with 2.0 comes before the
    // same point with 0.5. A fixed order makes the result independent of the order in which
    // obstacles were registered.
    NavMeshCarving::SortCarveData(records);
    const float order[][2] = {{-1, 0.5f}, {0, 2.0f}, {0, 0.5f}, {0, 0.5f}, {0, 0.5f}};
    const float xs[] = {1, 1, 1, 1, 2};
    const float zs[] = {2, 2, 2, 5, 1};
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(records[i].position.x, xs[i]) << i;
        EXPECT_EQ(records[i].position.z, zs[i]) << i;
        EXPECT_EQ(records[i].position.y, order[i][0]) << i;
        EXPECT_EQ(records[i].extents.x, order[i][1]) << i;
    }

    // A loaded layer marks its tiles dirty, but without carving obstacles
    // no tile is scheduled.
    LoadGrid();
    NavMeshCarving* carving = GetNavMeshManager().GetCarvingSystem();
    ASSERT_NE(carving, nullptr);
    // The steps of a round are called by hand from here on, in the order they depend on: prepare,
    // carve, apply.
    carving->PrepareCarving();
    EXPECT_TRUE(carving->GetTileCarveData().empty());
    // An obstacle over one tile schedules that tile only, with its record.
    NavMeshObstacle& obstacle = Add<NavMeshObstacle>(MakeObject("Box", Vector3f(12.0f, 0.5f, 4.0f)));
    obstacle.SetCarving(true);
    GetTimeManager().SetDeltaTimeHack(0.02f);
    // Passes the new obstacle on to the carving system; without it the next prepare would again
    // find nothing to schedule.
    GetNavMeshManager().UpdateNavMeshObstacles();
    carving->PrepareCarving();
    // x = 12 falls in the tile that covers [8, 16], so the one scheduled tile has index 1.
    ASSERT_EQ(carving->GetTileCarveData().size(), 1u);
    EXPECT_EQ(carving->GetTileCarveData()[0].x, 1);
    EXPECT_EQ(carving->GetTileCarveData()[0].carveData.size(), 1u);
    carving->Carve();
    // Results stand at the same index as the scheduled tiles. Applying them also empties the
    // schedule, so the next round starts clear.
    EXPECT_EQ(carving->GetResults()[0].status, 0);
    carving->ApplyCarveResults();
    EXPECT_TRUE(carving->GetTileCarveData().empty());
}

TEST_F(NavMeshObstacleComponent, UnloadingALayerAppliesTheRoundInFlightSoNoCarvedTileOutlivesIt)
{
    // Two layers: the grid, and one far-off tile that stays loaded.
    LoadGrid();
    const int gridLayer = m_Layers.back();
    // Tile index 4 places this layer at x from 32 to 40, well away from the obstacle and from the
    // grid's tiles.
    Load(m_Made.MakeGrid(4, 0, 1, 1));
    const int farLayer = m_Layers.back();
    NavMeshObstacle& obstacle = Add<NavMeshObstacle>(MakeObject("Box", Vector3f(12.0f, 0.5f, 4.0f)));
    obstacle.SetExtents(Vector3f(0.5f, 0.5f, 0.5f));
    obstacle.SetCarving(true);
    // The post-script update carves the grid's second tile; the result
    // waits for the next frame.
    Frame(0.02f);
    // Confirms that a carve really is waiting when the layer goes; otherwise the rest of the test
    // would pass without testing anything.
    ASSERT_EQ(GetNavMeshManager().GetCarvingSystem()->GetTileCarveData().size(), 1u);
    GetNavMeshManager().UnloadData(gridLayer);
    // The grid was loaded first, so its layer is the first entry. Removing it keeps TearDown from
    // unloading it a second time.
    m_Layers.erase(m_Layers.begin());
    Frame(0.02f);
    Frame(0.02f);
    // Nothing of the unloaded layer is left in the live mesh.
    int gridTiles = 0, farTiles = 0;
    // Walks every slot rather than asking for known coordinates, so a leftover tile is found
    // wherever it sits. A slot without a header is unused.
    for (int t = 0; t < Mesh().getMaxTiles(); ++t)
    {
        const dtMeshTile* tile = Mesh().getTile(t);
        if (tile->header == nullptr)
            continue;
        gridTiles += tile->layer == gridLayer;
        farTiles += tile->layer == farLayer;
    }
    EXPECT_EQ(gridTiles, 0);
    EXPECT_EQ(farTiles, 1);
    NavMeshHit hit;
    dtQueryFilter filter;
    // The point is 2 m from the obstacle, on floor a carved tile would still have, so a miss here
    // means the tile itself is gone and not just a hole in it.
    EXPECT_FALSE(GetNavMeshManager().SamplePosition(&hit, Vector3f(14.0f, 0.0f, 4.0f), filter, 1.0f));
}

// --- links ---

TEST_F(OffMeshLinkComponent, ConnectsAtTheNextUpdateAndFollowsItsSettings)
{
    LoadGrid();
    GameObject& start = MakeObject("Start", Vector3f(2.0f, 0.0f, 2.0f));
    GameObject& end = MakeObject("End", Vector3f(12.0f, 0.0f, 2.0f));
    // The link sits on a third object, which shows that its ends come from the two transforms and
    // not from its own position.
    GameObject& holder = MakeObject("Link", Vector3f(0.0f, 0.0f, 0.0f));
    OffMeshLink& link = Add<OffMeshLink>(holder);
    link.SetStartTransform(&start.GetComponentTransform());
    link.SetEndTransform(&end.GetComponentTransform());
    // Its awakening found no ends; enabled anew it is marked for the update.
    EXPECT_EQ(link.GetConnectionRef(), 0u);
    link.SetEnabled(false);
    link.SetEnabled(true);
    EXPECT_TRUE(link.GetPositionsDirty());
    Frame(0.02f);
    const uint64_t first = link.GetConnectionRef();
    ASSERT_NE(first, 0u);
    unsigned int userID = 0;
    // The connection carries the component's instance ID as its user ID, which is how a connection
    // in the mesh leads back to its link. The mesh stores it unsigned, hence the cast.
    Mesh().getOffMeshConnectionUserId(first, &userID);
    EXPECT_EQ(int(userID), link.GetInstanceID());

    // Area 4: flags 16, off 0, on 16 again.
    link.SetArea(4);
    // Changing the area makes the connection anew at once, without a frame, so the earlier
    // reference must not be used again. The flag is the area's own bit: 1 << 4 = 16. Switching
    // activation below changes only the flags and keeps the reference.
    const uint64_t ref = link.GetConnectionRef();
    ASSERT_NE(ref, 0u);
    EXPECT_EQ(Mesh().getPolyFlags(ref), 16u);
    link.SetActivated(false);
    EXPECT_EQ(Mesh().getPolyFlags(ref), 0u);
    link.SetActivated(true);
    EXPECT_EQ(Mesh().getPolyFlags(ref), 16u);

    // Areas past the flag bits are refused and change nothing.
    {
        LogCapture log;
        link.SetArea(40);
        EXPECT_EQ(log.Count("Area index out of bounds"), 1u);
        EXPECT_EQ(link.GetArea(), 4u);
        EXPECT_EQ(link.GetConnectionRef(), ref);
    }

    // One-way takes effect only when the link is made anew.
    link.SetBiDirectional(false);
    // 1 stands for both ways and 0 for one way. The existing connection keeps its old direction
    // until SetArea rebuilds it.
    EXPECT_EQ(Mesh().getOffMeshConnection(ref)->direction, 1);
    link.SetArea(0);
    EXPECT_EQ(Mesh().getOffMeshConnection(link.GetConnectionRef())->direction, 0);

    // Without auto-update a moved end changes nothing while playing.
    const uint64_t settled = link.GetConnectionRef();
    end.GetComponentTransform().SetPosition(Vector3f(13.0f, 0.0f, 2.0f));
    Frame(0.02f);
    EXPECT_EQ(link.GetConnectionRef(), settled);
    // With it: exactly the radius keeps the link, more makes it anew.
    link.SetAutoUpdatePositions(true);
    // The rebuild takes in the end object's earlier move to x = 13, so from here only the start's
    // moves count.
    link.SetArea(2);
    const uint64_t automatic = link.GetConnectionRef();
    const float radius = Mesh().getOffMeshConnection(automatic)->radius;
    // Moves by exactly the radius, then to twice the radius from the same origin. The second step
    // is again one radius long, so the link is remade only because the distance is measured from
    // where it was connected, not from the last frame.
    start.GetComponentTransform().SetPosition(Vector3f(2.0f + radius, 0.0f, 2.0f));
    Frame(0.02f);
    EXPECT_EQ(link.GetConnectionRef(), automatic);
    start.GetComponentTransform().SetPosition(Vector3f(2.0f + 2.0f * radius, 0.0f, 2.0f));
    Frame(0.02f);
    EXPECT_NE(link.GetConnectionRef(), automatic);
    EXPECT_NE(link.GetConnectionRef(), 0u);

    // Not playing: every update makes every link anew.
    SetIsWorldPlaying(false);
    const uint64_t playing = link.GetConnectionRef();
    Frame(0.02f);
    EXPECT_NE(link.GetConnectionRef(), playing);
    SetIsWorldPlaying(true);

    // A destroyed end: the next rebuild removes the connection, makes none.
    const uint64_t last = link.GetConnectionRef();
    DestroyObjectHighLevel(&end, true);
    // The object is already destroyed, so its entry has to go or TearDown would destroy it again.
    m_Objects.erase(std::find(m_Objects.begin(), m_Objects.end(), &end));
    // Any area would do; the call is here for the rebuild it causes.
    link.SetArea(3);
    EXPECT_EQ(link.GetConnectionRef(), 0u);
    EXPECT_EQ(Mesh().getOffMeshConnection(last), nullptr);
}

TEST_F(OffMeshLinkComponent, AMeshLoadedAfterTheLastOneWentConnectsTheLinkAgain)
{
    LoadGrid();
    GameObject& start = MakeObject("Start", Vector3f(2.0f, 0.0f, 2.0f));
    GameObject& end = MakeObject("End", Vector3f(12.0f, 0.0f, 2.0f));
    OffMeshLink& link = Add<OffMeshLink>(MakeObject("Link", Vector3f(0.0f, 0.0f, 0.0f)));
    link.SetStartTransform(&start.GetComponentTransform());
    link.SetEndTransform(&end.GetComponentTransform());
    link.SetEnabled(false);
    link.SetEnabled(true);
    Frame(0.02f);
    ASSERT_NE(link.GetConnectionRef(), 0u);
    // The mesh goes, and with it the connection.
    GetNavMeshManager().UnloadData(m_Layers.back());
    m_Layers.pop_back();
    // The link is still enabled and still has both ends; only its reference is cleared, so it
    // never names a connection in a mesh that is gone.
    EXPECT_EQ(link.GetConnectionRef(), 0u);
    // Another mesh: the first update links the same ends again.
    LoadGrid();
    // No setter is called and no end is moved: loading a mesh is by itself enough to have the link
    // connected again.
    Frame(0.02f);
    const uint64_t ref = link.GetConnectionRef();
    ASSERT_NE(ref, 0u);
    ASSERT_NE(Mesh().getOffMeshConnection(ref), nullptr);
    unsigned int userID = 0;
    Mesh().getOffMeshConnectionUserId(ref, &userID);
    EXPECT_EQ(int(userID), link.GetInstanceID());
}

// Imitates the second stored form of a link, with the area under its former name m_NavMeshLayer.
// Only the fields this test is about are written.
struct StoredLinkV2
{
    DECLARE_SERIALIZE(OffMeshLink)
};

template<class TransferFunction>
void StoredLinkV2::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    uint8_t enabled = 1;
    transfer.Transfer(enabled, "m_Enabled");
    transfer.Align();
    unsigned int layer = 3;
    transfer.Transfer(layer, "m_NavMeshLayer");
    float cost = 2.5f;
    transfer.Transfer(cost, "m_CostOverride");
}

TEST_F(OffMeshLinkComponent, SecondStoredFormNamesItsAreaAsALayer)
{
    OffMeshLink& link = Add<OffMeshLink>(MakeObject("Link", Vector3f(0.0f, 0.0f, 0.0f)));
    StoredLinkV2 stored;
    ReadStoredThroughSafeReader(stored, link);
    EXPECT_EQ(link.GetArea(), 3u);
    EXPECT_FLOAT_EQ(link.GetCostOverride(), 2.5f);
}

// --- agents ---

TEST_F(NavMeshAgentComponent, DefaultsScalesAndPrioritiesReachTheCrowd)
{
    LoadGrid();
    GameObject& go = MakeObject("Agent", Vector3f(2.0f, 0.0f, 2.0f));
    // Set before the agent is added, since it enters the crowd at once with scaled sizes. The
    // radius takes the larger horizontal scale without its sign, 0.5 * 4 = 2, and the height takes
    // the vertical one, 2 * 3 = 6.
    go.GetComponentTransform().SetLocalScale(Vector3f(2.0f, 3.0f, -4.0f));
    NavMeshAgent& agent = Add<NavMeshAgent>(go);
    EXPECT_EQ(agent.GetRadius(), 0.5f);
    EXPECT_EQ(agent.GetHeight(), 2.0f);
    EXPECT_EQ(agent.GetSpeed(), 3.5f);
    EXPECT_EQ(agent.GetAngularSpeed(), 120.0f);
    EXPECT_EQ(agent.GetAcceleration(), 8.0f);
    EXPECT_EQ(agent.GetStoppingDistance(), 0.0f);
    EXPECT_EQ(agent.GetAvoidancePriority(), 50);
    EXPECT_EQ(agent.GetObstacleAvoidanceType(), 4);
    EXPECT_EQ(agent.GetAreaMask(), 0xFFFFFFFFu);
    EXPECT_TRUE(agent.GetAutoTraverseOffMeshLink() && agent.GetAutoBraking() && agent.GetAutoRepath());
    ASSERT_TRUE(agent.InCrowdSystem());
    EXPECT_FLOAT_EQ(agent.GetInternalAgent()->parameters.radius, 2.0f);
    EXPECT_FLOAT_EQ(agent.GetInternalAgent()->parameters.height, 6.0f);
    EXPECT_EQ(agent.GetInternalAgent()->parameters.behaviourFlags, 15);

    struct Case
    {
        int given;
        int stored;
        int crowd;
    };
    // The component clamps to 0..99 and the crowd gets the reverse, 99 minus the stored value. So
    // 150 is stored as 99 and reaches the crowd as 0, and -3 is stored as 0 and reaches it as 99.
    const Case cases[] = {{0, 0, 99}, {99, 99, 0}, {150, 99, 0}, {-3, 0, 99}};
    for (const Case& c : cases)
    {
        agent.SetAvoidancePriority(c.given);
        EXPECT_EQ(agent.GetAvoidancePriority(), c.stored);
        EXPECT_EQ(agent.GetInternalAgent()->parameters.avoidancePriority, c.crowd);
    }
    // Broken numbers from a stored form or a script are clamped.
    agent.SetSpeed(std::numeric_limits<float>::quiet_NaN());
    agent.SetRadius(-1.0f);
    agent.SetAcceleration(kInf);
    // The getters return the component's own fields, so the clamped values are written back there
    // and not only sent to the crowd.
    EXPECT_EQ(agent.GetSpeed(), 0.0f);
    EXPECT_FLOAT_EQ(agent.GetRadius(), 0.00001f);
    EXPECT_TRUE(std::isfinite(agent.GetAcceleration()));
}

TEST_F(NavMeshAgentComponent, OffTheMeshLogsEachCallAndAnswersNeutrally)
{
    LoadGrid();
    // Far above the mesh: out of the query extents, so never placed.
    LogCapture log;
    NavMeshAgent& agent = Add<NavMeshAgent>(MakeObject("Agent", Vector3f(2.0f, 50.0f, 2.0f)));
    EXPECT_EQ(log.Count("Failed to create agent because it is not close enough to the NavMesh"), 1u);
    EXPECT_FALSE(agent.InCrowdSystem());
    EXPECT_FALSE(agent.SetDestination(Vector3f(4.0f, 0.0f, 4.0f)));
    EXPECT_EQ(agent.GetRemainingDistance(), kInf);
    // Without a crowd slot the getters still answer, with values that cannot pass for a real path:
    // infinite distance, status 2 and an infinite destination.
    EXPECT_EQ(agent.GetPathStatus(), 2);
    EXPECT_FALSE(agent.HasPath());
    EXPECT_EQ(agent.GetDestination(), Vector3f::infinityVec);
    agent.Move(Vector3f(1.0f, 0.0f, 0.0f));
    NavMeshHit hit;
    EXPECT_FALSE(agent.SamplePathPosition(-1, 1.0f, &hit));
    NavMeshPath path;
    EXPECT_FALSE(agent.SetPath(&path));
    for (const char* name : {"SetDestination", "GetRemainingDistance", "Move", "SamplePathPosition", "SetPath"})
        EXPECT_EQ(log.Count(std::string("\"") + name + "\" can only be called on an active agent that has been placed on a NavMesh."), 1u)
            << name;

    // Disabled: out of the crowd and the manager.
    agent.GetGameObject().GetComponentTransform().SetPosition(Vector3f(2.0f, 0.0f, 2.0f));
    // Warping places an agent whose awakening found no mesh, so failing to be placed is not final.
    // Disabling then has a crowd slot to give back as well as the manager handle.
    EXPECT_TRUE(agent.Warp(Vector3f(2.0f, 0.0f, 2.0f)));
    agent.SetEnabled(false);
    EXPECT_FALSE(agent.InCrowdSystem());
    EXPECT_EQ(agent.GetManagerHandle(), -1);
}

TEST_F(NavMeshAgentComponent, OnTheMeshAnswersItsQueries)
{
    LoadGrid();
    NavMeshAgent& agent = Add<NavMeshAgent>(MakeObject("Agent", Vector3f(2.0f, 0.0f, 2.0f)));
    ASSERT_TRUE(agent.InCrowdSystem());
    {
        LogCapture log;
        // 32 is the first index past the 32 areas, 0 to 31. The setter and the getter each log
        // once, and the getter answers 0.
        agent.SetAreaCost(32, 2.0f);
        EXPECT_EQ(agent.GetAreaCost(40), 0.0f);
        EXPECT_EQ(log.Count("Area index out of bounds"), 2u);
        agent.SetAreaCost(3, 2.5f);
        EXPECT_EQ(agent.GetAreaCost(3), 2.5f);
        NavMeshPath path;
        // A target that is not a number yields an empty path quietly: the log must not name the
        // call, since the agent itself is properly on the mesh.
        EXPECT_EQ(agent.CalculatePolygonPath(Vector3f(std::numeric_limits<float>::quiet_NaN(), 0.0f, 4.0f), &path), 0);
        EXPECT_EQ(log.Text().find("CalculatePolygonPath"), std::string::npos);
        EXPECT_GT(agent.CalculatePolygonPath(Vector3f(14.0f, 0.0f, 6.0f), &path), 0);

        // A path the agent takes, then an invalid one that clears it.
        EXPECT_TRUE(agent.SetPath(&path));
        // A path handed over takes effect at once, with no frame and no search in between.
        EXPECT_TRUE(agent.HasPath());
        NavMeshPath copy;
        agent.CopyPath(&copy);
        EXPECT_EQ(copy.GetPolygonCount(), path.GetPolygonCount());
        EXPECT_EQ(copy.m_PathStatus, 0);
        NavMeshPath invalid;
        // A path that was never calculated is refused, and the agent also loses the path it had.
        // Callers cannot count on the old one surviving a failed SetPath.
        EXPECT_FALSE(agent.SetPath(&invalid));
        EXPECT_FALSE(agent.HasPath());
    }
    NavMeshHit hit;
    // With no distance to look ahead, the answer is the agent's own position at distance 0, and
    // false because nothing was hit.
    EXPECT_FALSE(agent.SamplePathPosition(-1, 0.0f, &hit));
    EXPECT_EQ(hit.distance, 0.0f);
    EXPECT_FLOAT_EQ(hit.position.x, 2.0f);
    EXPECT_TRUE(agent.DistanceToEdge(&hit));
    // The agent stands at (2, 2), 2 m from both the x = 0 and the z = 0 border.
    EXPECT_FLOAT_EQ(hit.distance, 2.0f);
    // True means the ray was stopped: the target at x = -5 lies off the mesh, so the hit is on the
    // border at x = 0.
    EXPECT_TRUE(agent.Raycast(Vector3f(-5.0f, 0.0f, 2.0f), &hit));
    EXPECT_FLOAT_EQ(hit.position.x, 0.0f);
}

TEST_F(NavMeshAgentComponent, RemainingDistanceIsUnknownWhileItsPathIsPending)
{
    LoadGrid();
    GameObject& walker = MakeObject("Walker", Vector3f(1.0f, 0.0f, 1.0f));
    NavMeshAgent& agent = Add<NavMeshAgent>(walker);
    Frame(0.02f);
    // Standing where it was put, it has nothing left to walk.
    EXPECT_EQ(agent.GetRemainingDistance(), 0.0f);
    struct Case
    {
        const char* what;
        Vector3f destination;
        float expected; // once the path is found, from (1, 1) or from where the walker is
    };
    // From (1, 1) to (14, 1) is 13 m. The second case starts wherever the walker has got to, so -1
    // asks for the straight distance measured at that moment.
    const Case cases[] = {
        {"from rest", Vector3f(14.0f, 0.0f, 1.0f), 13.0f},
        {"while walking, to another place", Vector3f(14.0f, 0.0f, 7.0f), -1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(agent.SetDestination(c.destination));
        ASSERT_TRUE(agent.PathPending());
        // Not a distance to the new destination, nor what was left of the
        // old path: unknown until the search has answered.
        EXPECT_EQ(agent.GetRemainingDistance(), kInf);
        Frame(0.05f);
        ASSERT_FALSE(agent.PathPending());
        const Vector3f p = agent.GetPosition();
        // The floor is flat and open, so the path is a straight line and this distance equals its
        // length. The tolerance of 0.3 leaves room for one frame's walk, at most 3.5 * 0.05 =
        // 0.175.
        const float straight = Magnitude(Vector3f(p.x, 0.0f, p.z) - c.destination);
        EXPECT_NEAR(agent.GetRemainingDistance(), c.expected >= 0.0f ? c.expected : straight, 0.3f);
        // About one second of walking covers less than 4 of the 13 m, so the next destination is
        // given while the old path is still in use.
        for (int frame = 0; frame < 20; ++frame)
            Frame(0.05f);
    }
}

TEST_F(NavMeshAgentComponent, TurnsAtItsAngularSpeedThroughTheShorterSide)
{
    LoadGrid();
    GameObject& go = MakeObject("Agent", Vector3f(2.0f, 0.0f, 2.0f));
    NavMeshAgent& agent = Add<NavMeshAgent>(go);
    ASSERT_TRUE(agent.InCrowdSystem());
    dtCrowdAgent& crowdAgent = *agent.GetCrowdSystem()->getAgent(agent.GetAgentHandle());
    // At 120 degrees a second, 0.1 seconds allow 12 degrees of turn, far short of the 170 asked
    // for. The expected yaw is therefore the full step of 12 degrees, with the sign of the shorter
    // side.
    const float angle = 170.0f * 3.14159265f / 180.0f;
    for (float side : {1.0f, -1.0f})
    {
        go.GetComponentTransform().SetRotation(Quaternionf::identity());
        // Infinity marks the yaw as unknown, so it is read from the transform first. With the
        // identity rotation it starts from 0 in both rounds.
        agent.SetYaw(kInf);
        // Yaw 0 faces +z and grows towards +x, so a heading has x = sin and z = cos. The velocity
        // is written straight into the crowd's agent, so no frame has to run.
        crowdAgent.velocity[0] = side * std::sin(angle);
        crowdAgent.velocity[1] = 0.0f;
        crowdAgent.velocity[2] = std::cos(angle);
        agent.UpdateRotation(go.GetComponentTransform(), 0.1f);
        EXPECT_NEAR(agent.GetYaw(), side * 120.0f * 3.14159265f / 180.0f * 0.1f, 1e-4f);
        // A turn about the y axis alone has sin(yaw / 2) as its quaternion's y, which shows that
        // the yaw also reached the transform.
        EXPECT_NEAR(go.GetComponentTransform().GetRotation().y, std::sin(agent.GetYaw() / 2.0f), 1e-5f);
    }
}

TEST_F(NavMeshAgentComponent, BesideAnObstacleOnOneObjectIsWarnedAbout)
{
    LoadGrid();
    GameObject& go = MakeObject("Both", Vector3f(2.0f, 0.0f, 2.0f));
    LogCapture log;
    Add<NavMeshAgent>(go);
    Add<NavMeshObstacle>(go);
    // Exactly one warning: adding the agent is silent while it is alone, and the pair is reported
    // when the obstacle joins it.
    EXPECT_EQ(log.Count("NavMeshAgent and NavMeshObstacle components are active at the same time. This can lead to errorneous behavior."), 1u);
}

TEST_F(NavMeshAgentComponent, WalksRoundAnObstacleAndOverALinkToItsDestination)
{
    LoadGappedGrid();
    GameObject* end = nullptr;
    OffMeshLink& link = LinkOverTheGap(end);
    // Set 0.2 off the walker's line at z = 4. The box still blocks the way, but the hole from z =
    // 3.2 to 5.2 has one clearly shorter way round.
    GameObject& box = MakeObject("Box", Vector3f(4.0f, 0.5f, 4.2f));
    NavMeshObstacle& obstacle = Add<NavMeshObstacle>(box);
    obstacle.SetExtents(Vector3f(0.5f, 0.5f, 0.5f));
    obstacle.SetCarving(true);
    GameObject& walker = MakeObject("Walker", Vector3f(1.0f, 0.0f, 4.0f));
    NavMeshAgent& agent = Add<NavMeshAgent>(walker);
    ASSERT_TRUE(agent.InCrowdSystem());
    // The box is cut out of the mesh before the walker sets off.
    Frame(0.02f);
    Frame(0.02f);
    // Carving replaced the tile that holds the link's start, so this also checks that the link is
    // connected after that.
    ASSERT_NE(link.GetConnectionRef(), 0u);
    const Vector3f destination(14.0f, 0.0f, 4.0f);
    ASSERT_TRUE(agent.SetDestination(destination));

    bool crossed = false;
    float closest = kInf;
    // An upper limit of 30 simulated seconds; the loop ends early on arrival.
    for (int frame = 0; frame < 600; ++frame)
    {
        Frame(0.05f);
        const Vector3f p = walker.GetComponentTransform().GetPosition();
        // Latched, because the agent is on the link for only part of the walk.
        crossed = crossed || agent.IsOnOffMeshLink();
        // The walker's centre never comes within its radius of the box.
        const float dx = std::max(std::fabs(p.x - 4.0f) - 0.5f, 0.0f);
        // Distance from the walker's centre to the box's footprint, 0 along an axis on which it is
        // level with the box. At (4, 3.2), on the edge of the hole, dx is 0 and dz is 1.0 - 0.5 =
        // 0.5.
        const float dz = std::max(std::fabs(p.z - 4.2f) - 0.5f, 0.0f);
        closest = std::min(closest, std::sqrt(dx * dx + dz * dz));
        // A short remaining distance counts as arrival only with no search pending and the link
        // already behind the walker.
        if (!agent.PathPending() && !agent.IsOnOffMeshLink() && crossed && agent.GetRemainingDistance() < 0.01f)
            break;
    }
    EXPECT_TRUE(crossed);
    const Vector3f p = walker.GetComponentTransform().GetPosition();
    EXPECT_NEAR(p.x, destination.x, 0.1f);
    EXPECT_NEAR(p.z, destination.z, 0.1f);
    // The walker's centre keeps out of the box's footprint by about its
    // radius: the box is a hole in the mesh.
    EXPECT_GT(closest, 0.45f);
}

TEST_F(NavMeshAgentComponent, AWalkerWhoseTileIsCarvedGoesOnToItsDestination)
{
    LoadGrid();
    GameObject& walker = MakeObject("Walker", Vector3f(1.0f, 0.0f, 1.0f));
    NavMeshAgent& agent = Add<NavMeshAgent>(walker);
    Frame(0.02f);
    ASSERT_TRUE(agent.SetDestination(Vector3f(14.0f, 0.0f, 1.0f)));
    for (int frame = 0; frame < 10; ++frame)
        Frame(0.05f);
    // Half a second at 3.5 m/s is at most 1.75 m, so the walker must still be well inside the
    // first tile, the one about to be carved.
    ASSERT_LT(walker.GetComponentTransform().GetPosition().x, 4.0f);
    // A box lands on the walker's tile, away from its way: the tile is made
    // anew, and the polygon the walker is on with it.
    NavMeshObstacle& obstacle = Add<NavMeshObstacle>(MakeObject("Box", Vector3f(4.0f, 0.5f, 6.0f)));
    // Grown by the walkable radius, the hole reaches from z = 5 to 7 and leaves the way along z =
    // 1 open. Only the replaced polygons can upset the walker, not a blocked route.
    obstacle.SetExtents(Vector3f(0.5f, 0.5f, 0.5f));
    obstacle.SetCarving(true);
    ExpectStandsAtAfter(300, walker, 14.0f, 1.0f);
}

TEST_F(NavMeshAgentComponent, AWalkerOnALinkMadeAnewGoesOnToItsDestination)
{
    LoadGappedGrid();
    GameObject* end = nullptr;
    // Automatic updates are on, so moving the end object is enough to have the link remade in the
    // next frame.
    OffMeshLink& link = LinkOverTheGap(end, true);
    GameObject& walker = MakeObject("Walker", Vector3f(1.0f, 0.0f, 4.0f));
    NavMeshAgent& agent = Add<NavMeshAgent>(walker);
    Frame(0.02f);
    ASSERT_TRUE(agent.SetDestination(Vector3f(14.0f, 0.0f, 4.0f)));
    // Stops as soon as the walker is on the link, since the end has to move while the crossing is
    // under way.
    for (int frame = 0; frame < 400 && !agent.IsOnOffMeshLink(); ++frame)
        Frame(0.05f);
    ASSERT_TRUE(agent.IsOnOffMeshLink());
    // The far end moves past the link's radius: the link is made anew under
    // the walker, which lands off a connection that is gone.
    const uint64_t before = link.GetConnectionRef();
    end->GetComponentTransform().SetPosition(Vector3f(11.0f, 0.0f, 5.5f));
    Frame(0.05f);
    ASSERT_NE(link.GetConnectionRef(), before);
    // The agent has moved over to the new connection; the old reference no longer names anything
    // in the mesh.
    EXPECT_EQ(agent.GetInternalAnimationPolyRef(), link.GetConnectionRef());
    ExpectStandsAtAfter(300, walker, 14.0f, 4.0f);
}

// Seeds of fuzz/NavMeshComponentsFuzzer: run with KORVI_FUZZ_SEED_DIR=fuzz and
// --gtest_also_run_disabled_tests.
TEST_F(NavMeshComponentTest, DISABLED_WriteFuzzSeeds)
{
    auto write = [&](const std::string& name, uint8_t mode, Object& object) {
        dynamic_array<uint8_t> tree(kMemTempAlloc);
        // The high bit of the mode says that a type tree goes with the bytes. Without it the tree
        // stays empty, and the object's bytes are written alone.
        if (mode & 0x80)
            tree = TreeBlobForTests(object);
        WriteFuzzSeedForTests("NavMeshComponentsFuzzer", name, mode, tree, StoredBytesForTests(object));
    };
    NavMeshObstacle& obstacle = Add<NavMeshObstacle>(MakeObject("Obstacle", Vector3f(0.0f, 0.0f, 0.0f)));
    obstacle.SetCarving(true);
    write("obstacle-streamed", 0x00, obstacle);
    write("obstacle-tree", 0x88, obstacle);
    OffMeshLink& link = Add<OffMeshLink>(MakeObject("Link", Vector3f(0.0f, 0.0f, 0.0f)));
    link.SetArea(4);
    write("link-streamed", 0x02, link);
    write("link-tree", 0x8a, link);
    NavMeshAgent& agent = Add<NavMeshAgent>(MakeObject("Agent", Vector3f(0.0f, 0.0f, 0.0f)));
    write("agent-streamed", 0x04, agent);
    write("agent-tree", 0x8c, agent);
    StoredObstacle first;
    WriteFuzzSeedWithTreeForTests("NavMeshComponentsFuzzer", "obstacle-v1", 0x80, first, "NavMeshObstacle");
    StoredObstacle second;
    second.version = 2;
    second.shape = 1;
    WriteFuzzSeedWithTreeForTests("NavMeshComponentsFuzzer", "obstacle-v2", 0x80, second, "NavMeshObstacle");
    StoredLinkV2 layer;
    WriteFuzzSeedWithTreeForTests("NavMeshComponentsFuzzer", "link-v2", 0x82, layer, "OffMeshLink");
}
}
}
