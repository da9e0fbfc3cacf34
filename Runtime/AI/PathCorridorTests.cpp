// The corridor and the path queue on writer-made meshes: a 4 x 4 grid of
// 2 x 2 cells in one tile (a polygon per cell), a second tile joined by an
// off-mesh connection, and allocation hooks that fail when a buffer would
// grow.
#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <vector>
#include "Runtime/AI/PathCorridor.h"
#include "Runtime/AI/PathQueue.h"
#include "Testing/NavMeshCrowdTestSupport.h"



namespace
{
// Each test builds its own grid, so a stamp bump or a tile removal in one cannot reach another.
// The query is made over t.mesh and needs it alive.
struct CorridorGrid
{
    // The tile goes in before the query is created. EXPECT is used because the ASSERT macros
    // return from the function, which a constructor does not allow.
    CorridorGrid()
    {
        EXPECT_EQ(kStatusSuccess, t.Add(NavMeshTileWriter::Grid(NavGrid(0, 0))));
        query = dtAllocNavMeshQuery(&t.mesh, 512);
    }
    // The destructor body runs before the members are destroyed, so the query is released while
    // the mesh it was made for still exists.
    ~CorridorGrid() { dtFreeNavMeshQuery(query); }
    NavMeshTestMesh t;
    dtNavMeshQuery* query;
    dtQueryFilter filter;
};

// A detour over the grid: up the left column, along the top and down to (7, 1).
std::vector<dtPolyRef> Detour(const CorridorGrid& g)
{
    // Pairs are x and z, at the centres of the 2 x 2 cells. Neighbouring entries are one cell
    // apart on one axis, so the eight polygons form a connected path. Its first and last cells lie
    // in the same bottom row, which is what lets a straight ray replace it.
    const float pts[][2] = {{1, 1}, {1, 3}, {1, 5}, {3, 5}, {5, 5}, {5, 3}, {7, 3}, {7, 1}};
    std::vector<dtPolyRef> detour;
    for (const auto& p : pts)
        detour.push_back(crowd_tests::PolyAt(g.query, p[0], p[1]));
    return detour;
}
}

// The merges work on plain reference arrays, so small integers stand for polygons and no mesh is
// needed. For a moved start, the walked polygons past the furthest match go in front in reverse:
// path 1 2 3 with walk 1 9 matches at 1 and gives 9 1 2 3. A moved end appends instead: walk 3 4 5
// gives 1 2 3 4 5. A shortcut keeps the walked order and resumes the path after the match: 1 5 3,
// then 4.
TEST(PathCorridorMerges, TableOfWalkedLists)
{
    struct Case
    {
        const char* name;
        int which; // 0 start moved, 1 end moved, 2 start shortcut
        std::vector<dtPolyRef> path, walked;
        // Must be at least the path length, because the path is copied into a buffer of exactly
        // this many entries.
        int capacity;
        std::vector<dtPolyRef> expected;
    } cases[] = {
        {"moved onto the second polygon", 0, {1, 2, 3, 4}, {1, 2}, 8, {2, 3, 4}},
        {"moved through polygons off the path", 0, {1, 2, 3}, {1, 9, 2}, 8, {2, 3}},
        {"moved off the path: back through the old first polygon", 0, {1, 2, 3}, {1, 9}, 8, {9, 1, 2, 3}},
        {"no match leaves the path", 0, {1, 2, 3}, {7, 8}, 8, {1, 2, 3}},
        {"the kept tail is cut to the capacity", 0, {1, 2, 3, 4}, {1, 7, 8, 9}, 4, {9, 8, 7, 1}},
        {"the end walked on", 1, {1, 2, 3}, {3, 4, 5}, 8, {1, 2, 3, 4, 5}},
        {"the end walked back", 1, {1, 2, 3}, {3, 2}, 8, {1, 2}},
        {"the end cut to the capacity", 1, {1, 2, 3}, {3, 4, 5}, 4, {1, 2, 3, 4}},
        {"a shortcut to the third polygon", 2, {1, 2, 3, 4}, {1, 5, 3}, 8, {1, 5, 3, 4}},
        {"a shortcut whose only match is its first polygon", 2, {1, 2, 3}, {1, 8, 9}, 8, {1, 2, 3}},
    };
    for (const Case& c : cases)
    {
        std::vector<dtPolyRef> buffer(size_t(c.capacity), 0);
        std::copy(c.path.begin(), c.path.end(), buffer.begin());
        int n = 0;
        if (c.which == 0)
            n = dtMergeCorridorStartMoved(buffer.data(), int(c.path.size()), c.capacity, c.walked.data(), int(c.walked.size()));
        else if (c.which == 1)
            n = dtMergeCorridorEndMoved(buffer.data(), int(c.path.size()), c.capacity, c.walked.data(), int(c.walked.size()));
        else
            n = dtMergeCorridorStartShortcut(buffer.data(), int(c.path.size()), c.capacity, c.walked.data(), int(c.walked.size()));
        // Cutting the buffer to the returned count makes the comparison cover the length as well
        // as the entries, so a wrong count fails even when the leading entries are right.
        buffer.resize(size_t(n));
        EXPECT_EQ(c.expected, buffer) << c.name;
    }
}

TEST(PathCorridorState, ResetInvalidateGrowthAndStaleness)
{
    CorridorGrid g;
    dtPathCorridor corridor;
    ASSERT_TRUE(corridor.init(&g.t.mesh, 32));
    EXPECT_TRUE(corridor.isPathValid());

    // Reset with no polygon: a one-entry path holding 0, not valid.
    const float p[3] = {1, 0, 1};
    corridor.reset(0, p);
    ASSERT_EQ(1, corridor.getPathCount());
    EXPECT_EQ(0u, corridor.getPath()[0]);
    EXPECT_FALSE(corridor.isPathValid());

    const dtPolyRef first = crowd_tests::PolyAt(g.query, 1, 1);
    // The same position with a real polygon makes the corridor valid again, so an invalid reset is
    // not final.
    corridor.reset(first, p);
    EXPECT_TRUE(corridor.isPathValid());
    EXPECT_FALSE(corridor.isPathStale());

    // Forty polygons after init(32): the buffer grows to the next multiple.
    std::vector<dtPolyRef> many(40, first);
    // The list repeats one polygon, as only its length matters here. 40 entries exceed 32, so the
    // capacity becomes 2 * 32 = 64, and since nothing was cut the path is not partial.
    corridor.setCorridor(p, g.query, many.data(), 40, false);
    EXPECT_EQ(64, corridor.getCapacity());
    EXPECT_EQ(40, corridor.getPathCount());
    EXPECT_FALSE(corridor.isPathPartial());

    // Target updates: only on the last polygon and only while fresh.
    const float q[3] = {1.5f, 0, 1.5f};
    // All forty entries are the same polygon, so it is also the last one and the update is
    // accepted. The cell at (3, 1) is not on the path and is refused.
    EXPECT_TRUE(corridor.updateTargetPosition(first, q));
    EXPECT_FALSE(corridor.updateTargetPosition(crowd_tests::PolyAt(g.query, 3, 1), q));
    corridor.SetPathStale(true);
    EXPECT_TRUE(corridor.isPathStale());
    EXPECT_FALSE(corridor.updateTargetPosition(first, q));
    // Clearing the flag first makes the path fresh again, so the staleness seen after the bump can
    // come from the mesh stamp alone.
    corridor.SetPathStale(false);
    g.t.mesh.bumpTimeStamp();
    EXPECT_TRUE(corridor.isPathStale()) << "a new mesh stamp makes the path stale";
}

TEST(PathCorridorState, ACorridorThatCannotGrowIsCutAndPartial)
{
    CorridorGrid g;
    dtPathCorridor corridor;
    ASSERT_TRUE(corridor.init(&g.t.mesh, 4));
    const dtPolyRef first = crowd_tests::PolyAt(g.query, 1, 1);
    std::vector<dtPolyRef> ten(10, first);
    // Index 3 is the last entry that fits a capacity of 4. Making it differ from the rest lets
    // getLastPoly show that the cut keeps the front of the list, not its tail.
    ten[3] = crowd_tests::PolyAt(g.query, 3, 1);
    const float p[3] = {1, 0, 1};
    {
        // The failing hooks last for this scope, so only setCorridor runs under them. It is passed
        // false for partial, so the partial flag checked below can come only from the cut.
        crowd_tests::FailingAllocations failing(16);
        corridor.setCorridor(p, g.query, ten.data(), 10, false);
    }
    // A failed growth leaves the old buffer and its capacity in use.
    EXPECT_EQ(4, corridor.getCapacity());
    ASSERT_EQ(4, corridor.getPathCount());
    EXPECT_EQ(ten[3], corridor.getLastPoly());
    EXPECT_TRUE(corridor.isPathValid());
    EXPECT_TRUE(corridor.isPathPartial()) << "a cut path no longer reaches its target";
}

TEST(PathCorridorMovement, WalksCornersAndShortcuts)
{
    CorridorGrid g;
    dtPathCorridor corridor;
    ASSERT_TRUE(corridor.init(&g.t.mesh, 32));
    const float start[3] = {1, 0, 1}, end[3] = {7, 0, 7};
    std::vector<dtPolyRef> path = crowd_tests::FindPath(g.query, start, end);
    ASSERT_GE(path.size(), 4u);
    // reset comes first because setCorridor takes a target and polygons but no position: reset
    // places the agent, setCorridor then supplies the way.
    corridor.reset(path[0], start);
    corridor.setCorridor(end, g.query, path.data(), int(path.size()), false);

    // Straight up or down: nothing at all changes, not even the height.
    const float above[3] = {1, 5, 1};
    corridor.movePosition(above, g.query, &g.filter);
    EXPECT_EQ(0.0f, corridor.getPos()[1]);
    EXPECT_EQ(int(path.size()), corridor.getPathCount());

    // Corners: the straight line across the open grid is one corner, the end.
    float pos[12];
    unsigned char types[4];
    dtPolyRef refs[4];
    int n = 0;
    EXPECT_TRUE(dtStatusSucceed(corridor.findCorners(pos, types, refs, &n, 4, g.query)));
    ASSERT_EQ(1, n);
    // The type is a set of bit flags, so the end bit is masked out rather than compared whole.
    EXPECT_EQ(kStraightPathEnd, types[0] & kStraightPathEnd);

    // A walk into the next cell drops the polygons left behind.
    const float step[3] = {3, 0, 3};
    // The target is the centre of the diagonal neighbour cell. The start merge rewrites only the
    // front of the path, so the first polygon becomes the cell at (3, 3) while the last one stays.
    corridor.movePosition(step, g.query, &g.filter);
    EXPECT_EQ(3.0f, corridor.getPos()[0]);
    EXPECT_EQ(crowd_tests::PolyAt(g.query, 3, 3), corridor.getFirstPoly());
    EXPECT_EQ(path.back(), corridor.getLastPoly());
    EXPECT_TRUE(corridor.containsPolyByRef(path.back()));

    // The topology pass replaces a detour by the direct neighbour.
    dtPathCorridor detour;
    ASSERT_TRUE(detour.init(&g.t.mesh, 32));
    // Up, right and down again to a cell that shares an edge with the first. The direct way is two
    // polygons, the first and loop[3].
    const dtPolyRef loop[4] = {crowd_tests::PolyAt(g.query, 1, 1), crowd_tests::PolyAt(g.query, 1, 3), crowd_tests::PolyAt(g.query, 3, 3),
                               crowd_tests::PolyAt(g.query, 3, 1)};
    const float loopEnd[3] = {3, 0, 1};
    detour.reset(loop[0], start);
    detour.setCorridor(loopEnd, g.query, loop, 4, false);
    EXPECT_TRUE(detour.optimizePathTopology(g.query, &g.filter));
    ASSERT_EQ(2, detour.getPathCount());
    EXPECT_EQ(loop[3], detour.getLastPoly());
    // The same list cut to its first two polygons: a path this short has nothing between its ends
    // to replace, so the pass reports false.
    detour.setCorridor(loopEnd, g.query, loop, 2, false);
    EXPECT_FALSE(detour.optimizePathTopology(g.query, &g.filter)) << "fewer than three polygons";

    // The position jumps to the target, whose x is 7, and the path collapses to a single polygon.
    corridor.setToEnd();
    EXPECT_EQ(1, corridor.getPathCount());
    EXPECT_EQ(7.0f, corridor.getPos()[0]);
}

TEST(PathCorridorMovement, ShortcutsAcrossADetour)
{
    CorridorGrid g;
    dtPathCorridor corridor;
    ASSERT_TRUE(corridor.init(&g.t.mesh, 32));
    const std::vector<dtPolyRef> detour = Detour(g);
    const float start[3] = {1, 0, 1}, end[3] = {7, 0, 1};
    corridor.reset(detour[0], start);
    corridor.setCorridor(end, g.query, detour.data(), int(detour.size()), false);
    // A ray straight to the end crosses the bottom row and replaces the detour.
    corridor.optimizePathVisibilitySimple(end, g.query, &g.filter);
    EXPECT_EQ(4, corridor.getPathCount());
    EXPECT_EQ(detour.back(), corridor.getLastPoly());
    // The ranged form with a short goal changes nothing once the path is direct.
    corridor.optimizePathVisibility(end, 30.0f, g.query, &g.filter);
    EXPECT_EQ(4, corridor.getPathCount());
}

namespace
{
// One complete findCorners answer, held so that a walked and a kept answer can be compared.
struct Corners
{
    float pos[12];
    unsigned char types[4];
    dtPolyRef refs[4];
    int n = 0;
    dtStatus status = 0;
    // Only the first n entries are compared, because findCorners leaves the rest undefined. With n
    // = 2 that is six floats, two types and two references. The floats are compared bit for bit,
    // so a kept corner has to be an exact copy, not merely close.
    bool operator==(const Corners& o) const
    {
        return n == o.n && status == o.status && !std::memcmp(pos, o.pos, sizeof(float) * 3 * size_t(n)) && !std::memcmp(types, o.types, size_t(n)) &&
            !std::memcmp(refs, o.refs, sizeof(dtPolyRef) * size_t(n));
    }
};
// The limit must not exceed 4, the size of the arrays in Corners.
Corners AskCorners(const dtPathCorridor& c, int limit, const dtNavMeshQuery* q, bool reuse)
{
    dtPathCorridor::setCornerReuse(reuse);
    Corners out;
    out.status = c.findCorners(out.pos, out.types, out.refs, &out.n, limit, q);
    // The switch is static and shared by every corridor, so it is turned back on here; otherwise
    // later calls and other tests would run without reuse.
    dtPathCorridor::setCornerReuse(true);
    return out;
}
}

TEST(PathCorridorMovement, KeptCornersAnswerAsAWalkDoesForEveryLimitAndChange)
{
    // The detour of the test above: several corners. Each step changes the
    // corridor (or not) and then asks for corners twice with a limit of the
    // table; the kept answer must be the walked one every time.
    CorridorGrid g;
    dtPathCorridor corridor;
    ASSERT_TRUE(corridor.init(&g.t.mesh, 32));
    const std::vector<dtPolyRef> detour = Detour(g);
    // same has the x and z of step and differs in height alone, so moving to it after step is a
    // purely vertical move.
    const float start[3] = {1, 0, 1}, end[3] = {7, 0, 1}, step[3] = {1.2f, 0, 2.5f}, moved[3] = {7, 0, 1.5f}, same[3] = {1.2f, 3, 2.5f};
    corridor.reset(detour[0], start);
    corridor.setCorridor(end, g.query, detour.data(), int(detour.size()), false);
    // The changes run in this order on one corridor, so each starts from the state the previous
    // one left. Order matters for the write through getPathMutable, which needs a path of at least
    // two polygons; the setCorridor after it puts a connected path back.
    const std::function<void()> changes[] = {
        [] {},
        [&] { corridor.movePosition(step, g.query, &g.filter); },
        [&] { corridor.movePosition(same, g.query, &g.filter); },
        [&] { corridor.moveTargetPosition(moved, g.query, &g.filter); },
        [&] { corridor.updateTargetPosition(corridor.getLastPoly(), end); },
        [&] { corridor.setPos(start); },
        [&] { corridor.setTarget(moved); },
        [&] { corridor.getPathMutable()[1] = detour[6]; },
        [&] { corridor.setCorridor(end, g.query, detour.data(), int(detour.size()), false); },
        [&] { corridor.optimizePathVisibilitySimple(end, g.query, &g.filter); },
        [&] { corridor.reset(detour[0], start); },
        [&] {
            // A target inside the cell the agent stands in, away from the position in both x and
            // z.
            const float near[3] = {1.5f, 0, 0.5f};
            corridor.reset(detour[0], start);
            corridor.setTarget(near);
        },
        [&] { corridor.reset(detour[0], start); },
        [&] { corridor.reset(detour[1], start); },
        [&] {
            // Differs from the start position in z alone, so corners kept from before the change
            // could be told apart only by that coordinate.
            const float nearZ[3] = {1, 0, 1.5f};
            corridor.reset(detour[0], start);
            corridor.setTarget(nearZ);
        },
        [&] { corridor.setToEnd(); },
        [&] {
            const float nearZ[3] = {1, 0, 1.5f};
            corridor.reset(detour[0], start);
            corridor.setTarget(nearZ);
        },
        [&] {
            const float nearZ[3] = {1, 0, 1.5f};
            corridor.reset(detour[0], nearZ);
        },
        [&] { corridor.setCorridor(end, g.query, detour.data(), int(detour.size()), false); },
        [&] { corridor.setToEnd(); },
    };
    // The limits go down and up again, so corners kept for one limit are followed by a request for
    // another. An answer kept for 2 may be too short for 4, and one kept for 4 may be too long for
    // 1.
    const int limits[] = {4, 2, 4, 1, 3, 4};
    // Numbers the combinations for the failure message. With six limits per change, 45 means
    // change 45 / 6 = 7, the write through getPathMutable, and limit index 3, which is 1.
    int asked = 0;
    for (const auto& change : changes)
        for (int limit : limits)
        {
            change();
            // The reference answer is walked with reuse off.
            const Corners walked = AskCorners(corridor, limit, g.query, false);
            EXPECT_TRUE(AskCorners(corridor, limit, g.query, true) == walked) << asked;
            // The second request follows an identical one with nothing changed between them, so
            // this is the one that can be served from the kept corners.
            EXPECT_TRUE(AskCorners(corridor, limit, g.query, true) == walked) << asked;
            ++asked;
        }
    // Reset the corridor on the detour and take its first tile out and back
    // in: the old references are gone and a walk fails where kept corners
    // would still answer.
    corridor.setCorridor(end, g.query, detour.data(), int(detour.size()), false);
    // Asked with reuse on, so that corners are there to be kept when the tile is removed.
    const Corners before = AskCorners(corridor, 4, g.query, true);
    EXPECT_GE(before.n, 2);
    const dtTileRef ref = g.t.mesh.getTileRefAt(0, 0, 0);
    const unsigned char* data = nullptr;
    int size = 0;
    // Removal hands back the tile's data and size, so the very same bytes can be added again and
    // the geometry stays as it was.
    ASSERT_EQ(kStatusSuccess, g.t.mesh.removeTile(ref, &data, &size));
    ASSERT_EQ(kStatusSuccess, g.t.mesh.addTile(data, size, 0, 0, nullptr));
    const Corners walked = AskCorners(corridor, 4, g.query, false);
    // Shows that the walk really gives another answer now; without this the next check would also
    // pass on outdated corners.
    EXPECT_FALSE(walked == before);
    // No corridor method ran since the corners were kept, so nothing called dropCorners. Only the
    // mesh state stored with them can reveal that they are out of date.
    EXPECT_TRUE(AskCorners(corridor, 4, g.query, true) == walked);
}

TEST(PathCorridorMovement, AnOffMeshCornerAtTheAgentIsKept)
{
    NavMeshTestMesh t;
    ASSERT_EQ(kStatusSuccess, t.Add(NavMeshTileWriter::Grid(NavGrid(0, 0))));
    // The tiles sit at x indices 0 and 2 and do not touch, so a path from x = 7 to x = 19 has to
    // go over the link added below.
    ASSERT_EQ(kStatusSuccess, t.Add(NavMeshTileWriter::Grid(NavGrid(2, 0))));
    dtOffMeshConnectionParams params;
    // Clears the fields that are not set below.
    std::memset(&params, 0, sizeof(params));
    dtVset(params.startPos, 7, 0, 4);
    dtVset(params.endPos, 17, 0, 4);
    params.radius = 0.5f;
    params.direction = 1;
    params.flags = 1;
    const dtPolyRef link = t.mesh.addOffMeshConnection(&params);
    ASSERT_NE(0u, link);
    crowd_tests::Query q(t.mesh);
    dtQueryFilter filter;
    // The agent stands exactly on the start point of the link.
    const float at[3] = {7, 0, 4}, end[3] = {19, 0, 4};
    std::vector<dtPolyRef> path = crowd_tests::FindPath(q.q, at, end);
    ASSERT_GE(path.size(), 3u);
    // The link must come directly after the agent's polygon for its start to be the first corner.
    ASSERT_EQ(link, path[1]);
    dtPathCorridor corridor;
    ASSERT_TRUE(corridor.init(&t.mesh, 32));
    corridor.reset(path[0], at);
    corridor.setCorridor(end, q.q, path.data(), int(path.size()), false);
    float pos[12];
    unsigned char types[4];
    dtPolyRef refs[4];
    int n = 0;
    // The only corner is at distance zero from the agent, and it still has to be reported: its
    // type and reference tell the caller that the link begins here and which one to hand to
    // moveOverOffmeshConnection.
    ASSERT_TRUE(dtStatusSucceed(corridor.findCorners(pos, types, refs, &n, 4, q.q)));
    ASSERT_EQ(1, n) << "the list ends at the link";
    EXPECT_EQ(kStraightPathOffMeshConnection, types[0] & kStraightPathOffMeshConnection);
    EXPECT_EQ(link, refs[0]);

    float a[3], b[3];
    // Crossing drops the polygons before the link, makes the link the first polygon and puts the
    // position at the far end, x = 17.
    ASSERT_TRUE(corridor.moveOverOffmeshConnection(link, a, b, q.q));
    EXPECT_EQ(7.0f, a[0]);
    EXPECT_EQ(17.0f, b[0]);
    EXPECT_EQ(link, corridor.getFirstPoly());
    EXPECT_EQ(17.0f, corridor.getPos()[0]);
    // A reference that is not on the path is refused.
    EXPECT_FALSE(corridor.moveOverOffmeshConnection(12345, a, b, q.q));
}

TEST(PathQueueRequests, ReferencesBusySlotKeepAliveAndLimits)
{
    CorridorGrid g;
    dtPathQueue queue;
    ASSERT_TRUE(queue.init(32, 512, &g.t.mesh));
    const float a[3] = {1, 0, 1}, b[3] = {7, 0, 7};
    const dtPolyRef pa = crowd_tests::PolyAt(g.query, 1, 1), pb = crowd_tests::PolyAt(g.query, 7, 7);
    const dtPathQueueRef first = queue.request(pa, pb, a, b, &g.filter, false);
    EXPECT_EQ(1u, first);
    // A refused request returns 0, which is therefore not a usable reference, and it uses up no
    // number: the next accepted request below gets 2.
    EXPECT_EQ(0u, queue.request(pa, pb, a, b, &g.filter, false)) << "one slot: busy";
    // A waiting request has status 0, which is neither success nor failure, while an unknown
    // reference reports failure.
    EXPECT_EQ(0u, queue.getRequestStatus(first)) << "not started";
    EXPECT_TRUE(dtStatusFailed(queue.getRequestStatus(first + 1)));

    int done = 0;
    queue.update(100, &done);
    EXPECT_GT(done, 0);
    ASSERT_TRUE(dtStatusSucceed(queue.getRequestStatus(first)));
    const int size = queue.getRequestPathSize(first);
    // At least four polygons are needed so that the limit of 2 below really cuts the result.
    ASSERT_GE(size, 4);

    // A limit below the count copies only that much and still succeeds.
    dtPolyRef polys[64];
    int count = 0;
    float endPos[3];
    unsigned int stamp = 0;
    // Fetching the result also frees the slot, which is why the queue is no longer busy
    // afterwards.
    EXPECT_TRUE(dtStatusSucceed(queue.getPathResult(first, polys, &count, endPos, &stamp, nullptr, 2)));
    EXPECT_EQ(2, count);
    EXPECT_EQ(pa, polys[0]);
    EXPECT_EQ(g.t.mesh.getTimeStamp(), stamp);
    EXPECT_EQ(7.0f, endPos[0]);
    EXPECT_FALSE(queue.isBusy());

    // An unfetched result is gone after three more updates.
    const dtPathQueueRef second = queue.request(pa, pb, a, b, &g.filter, false);
    EXPECT_EQ(2u, second);
    queue.update(100, &done);
    // The update above finished the search. These two have no work left, so done is 0, and the
    // result survives both; the one after the loop drops it and frees the slot.
    for (int i = 0; i < 2; ++i)
    {
        queue.update(100, &done);
        EXPECT_EQ(0, done);
        EXPECT_TRUE(dtStatusSucceed(queue.getRequestStatus(second))) << i;
    }
    queue.update(100, &done);
    EXPECT_TRUE(dtStatusFailed(queue.getRequestStatus(second)));
    EXPECT_EQ(3u, queue.request(pa, pb, a, b, &g.filter, false));
}

TEST(PathQueueRequests, RunningOutOfNodesGivesAStalePathAndRecordsTheTree)
{
    NavMeshTestMesh t;
    ASSERT_EQ(kStatusSuccess, t.Add(NavMeshTileWriter::Grid(NavGrid(0, 0, 8))));
    crowd_tests::Query q(t.mesh);
    dtQueryFilter filter;
    dtPathQueue queue;
    // The pool of 6 is far too small to reach the opposite corner of the grid, so the search has
    // to stop early.
    ASSERT_TRUE(queue.init(4, 6, &t.mesh));
    const float a[3] = {0.5f, 0, 0.5f}, b[3] = {7.5f, 0, 7.5f};
    // The final true asks for the search tree to be recorded; it is read back through the info
    // object given to getPathResult.
    const dtPathQueueRef ref = queue.request(crowd_tests::PolyAt(q.q, a[0], a[2]), crowd_tests::PolyAt(q.q, b[0], b[2]), a, b, &filter, true);
    int done = 0;
    // The bound keeps a request that does not finish from hanging the test; the assertion after
    // the loop reports it instead.
    for (int i = 0; i < 10 && !dtStatusSucceed(queue.getRequestStatus(ref)); ++i)
        queue.update(100, &done);
    const dtStatus status = queue.getRequestStatus(ref);
    ASSERT_TRUE(dtStatusSucceed(status));
    EXPECT_TRUE(dtStatusDetail(status, kStatusOutOfNodes));
    EXPECT_TRUE(dtStatusDetail(status, kStatusPartialResult));
    dtPolyRef polys[64];
    int count = 0;
    // Starts at a value other than 0, so the 0 expected below shows that getPathResult wrote it.
    unsigned int stamp = 99;
    dtPathQueryInfo* info = dtAllocPathQueryInfo();
    ASSERT_NE(nullptr, info);
    const dtStatus got = queue.getPathResult(ref, polys, &count, nullptr, &stamp, info, 64);
    EXPECT_TRUE(dtStatusDetail(got, kStatusOutOfNodes));
    EXPECT_EQ(0u, stamp) << "a path cut short by the node pool is stale at once";
    ASSERT_NE(nullptr, info->getRecord());
    // One recorded node for each of the six in the pool.
    EXPECT_EQ(6, info->getRecord()->nodeCount);
    int roots = 0;
    for (int i = 0; i < info->getRecord()->nodeCount; ++i)
    {
        // Parents are indices into the same record and -1 marks a node without one, so an index
        // must stay below the node count.
        EXPECT_LT(info->getRecord()->parents[i], info->getRecord()->nodeCount);
        roots += info->getRecord()->parents[i] == -1;
    }
    EXPECT_GE(roots, 1);
    dtPathQueryInfo copy;
    copy.copyFrom(*info);
    copy.setAgentIdx(3);
    ASSERT_NE(nullptr, copy.getRecord());
    EXPECT_EQ(3, copy.getRecord()->agentIndex);
    // Three floats for each of the six nodes make 18.
    EXPECT_EQ(0, std::memcmp(copy.getRecord()->positions, info->getRecord()->positions, sizeof(float) * 18));
    dtFreePathQueryInfo(info);

    // A request made stale while it runs delivers stamp 0 too.
    dtPathQueue slow;
    // With 512 nodes this search can run to its end, so the stale stamp comes from
    // setStaleInProgress and not from the pool.
    ASSERT_TRUE(slow.init(4, 512, &t.mesh));
    const dtPathQueueRef r2 = slow.request(crowd_tests::PolyAt(q.q, a[0], a[2]), crowd_tests::PolyAt(q.q, b[0], b[2]), a, b, &filter, false);
    // A budget of 1 leaves the search unfinished, which the next check needs: the request has to
    // be marked while it is in progress.
    slow.update(1, &done);
    ASSERT_TRUE(dtStatusInProgress(slow.getRequestStatus(r2)));
    slow.setStaleInProgress(r2);
    for (int i = 0; i < 100 && dtStatusInProgress(slow.getRequestStatus(r2)); ++i)
        slow.update(1, &done);
    ASSERT_TRUE(dtStatusSucceed(slow.getRequestStatus(r2)));
    // The status is still success and the polygons are delivered; the stamp alone tells the caller
    // that the path is stale.
    EXPECT_TRUE(dtStatusSucceed(slow.getPathResult(r2, polys, &count, nullptr, &stamp, nullptr, 64)));
    EXPECT_GT(count, 4) << "the result buffer grew past its first granule";
    EXPECT_EQ(0u, stamp);
}
