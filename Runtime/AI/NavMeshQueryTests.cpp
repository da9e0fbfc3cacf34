// Path search, the funnel and the spatial queries on writer-made meshes,
// with independent computations beside them: a brute-force nearest polygon,
// a plain Dijkstra over the link graph, a sampled walk along a ray.
#include <gtest/gtest.h>
#include <cfloat>
#include <cmath>
#include <functional>
#include <queue>
#include <random>
#include <unordered_map>
#include <vector>
#include "Runtime/AI/NavMeshCommon.h"
#include "Runtime/AI/NavMeshQuery.h"
#include "Testing/NavMeshTestMesh.h"
#include "Tools/BuildWriter/NavMeshTileWriter.h"

namespace
{
struct Query
{
    explicit Query(const dtNavMesh& mesh, int nodes = 2048) : q(dtAllocNavMeshQuery(&mesh, nodes)) {}
    ~Query() { dtFreeNavMeshQuery(q); }
    dtNavMeshQuery* q;
};

dtPolyRef PolyAt(const dtNavMeshQuery* q, float x, float z, float* pt = nullptr)
{
    const float c[3] = {x, 0, z}, e[3] = {0.01f, 2, 0.01f};
    dtQueryFilter filter;
    dtPolyRef ref = 0;
    float p[3];
    q->findNearestPoly(c, e, &filter, &ref, pt ? pt : p);
    return ref;
}

TEST(NavMeshQuerySearch, HashAndNodePoolLimits)
{
    EXPECT_EQ(0x2AEAA2ABu, dtHashRef(0));
    EXPECT_EQ(0x15515FBCu, dtHashRef(1));
    struct Case { int maxNodes, hash; bool valid; int hashUsed; } cases[] = {
        {1, 0, true, 1}, {3, 0, true, 1}, {64, 32, true, 32}, {100, 25, true, 32}, {65534, 1, true, 1}, {65535, 16, false, 0}, {0, 1, false, 0}};
    for (const Case& c : cases)
    {
        dtNodePool pool(c.maxNodes, c.hash);
        ASSERT_EQ(c.valid, pool.isValid()) << c.maxNodes;
        if (!c.valid)
            continue;
        EXPECT_EQ(c.hashUsed, pool.getHashSize());
        for (int i = 0; i < c.maxNodes && i < 200; ++i)
            ASSERT_NE(nullptr, pool.getNode(dtPolyRef(i) * 977 + 5));
        for (int i = 0; i < c.maxNodes && i < 200; ++i)
            ASSERT_EQ(dtPolyRef(i) * 977 + 5, pool.findNode(dtPolyRef(i) * 977 + 5)->id);
        if (c.maxNodes <= 200)
        {
            EXPECT_EQ(nullptr, pool.getNode(99999999));
        }
    }
    NavMeshTestMesh t;
    EXPECT_EQ(nullptr, dtAllocNavMeshQuery(&t.mesh, 65535));
}

TEST(NavMeshQuerySearch, QueueOrdersByTotalAndModifyRaises)
{
    dtNodeQueue queue(16);
    dtNode nodes[10];
    const float totals[10] = {5, 3, 8, 1, 9, 2, 7, 4, 6, 0.5f};
    for (int i = 0; i < 10; ++i)
    {
        nodes[i].total = totals[i];
        queue.push(&nodes[i]);
    }
    nodes[4].total = 0.1f;
    queue.modify(&nodes[4]);
    std::vector<float> popped;
    while (!queue.empty())
        popped.push_back(queue.pop()->total);
    EXPECT_TRUE(std::is_sorted(popped.begin(), popped.end()));
    EXPECT_EQ(0.1f, popped[0]);
}

TEST(NavMeshQuerySearch, SearchOutcomes)
{
    // Two tiles; a hole row at z cell 2 of the right tile makes an island.
    NavMeshTestMesh t;
    NavMeshTileWriter::GridSpec spec = NavGrid(0, 0, 10);
    ASSERT_EQ(kStatusSuccess, t.Add(NavMeshTileWriter::Grid(spec)));
    NavMeshTileWriter::GridSpec island = NavGrid(2, 0, 8);
    island.borders = false;
    ASSERT_EQ(kStatusSuccess, t.Add(NavMeshTileWriter::Grid(island)));
    Query q(t.mesh);
    dtQueryFilter filter;
    float pa[3], pb[3];
    const dtPolyRef a = PolyAt(q.q, 0.5f, 0.5f, pa);
    const dtPolyRef b = PolyAt(q.q, 7.5f, 7.5f, pb);

    // Start = end.
    EXPECT_EQ(kStatusSuccess, q.q->initSlicedFindPath(a, a, pa, pa, &filter));
    int count = 0;
    EXPECT_EQ(kStatusSuccess, q.q->finalizeSlicedFindPath(&count));
    EXPECT_EQ(1, count);
    dtPolyRef one[4];
    EXPECT_EQ(kStatusSuccess, q.q->getPath(one, &count, 4));
    ASSERT_EQ(1, count);
    EXPECT_EQ(a, one[0]);

    // A reachable goal: the corridor runs from a to b, every step a link.
    std::vector<dtPolyRef> path;
    EXPECT_EQ(kStatusSuccess, FindPath(q.q, a, b, pa, pb, filter, path));
    ASSERT_GE(path.size(), 15u);
    EXPECT_EQ(a, path.front());
    EXPECT_EQ(b, path.back());
    for (size_t i = 0; i + 1 < path.size(); ++i)
    {
        bool linked = false;
        for (const dtLink* l = t.mesh.getFirstLink(path[i]); l; l = t.mesh.getNextLink(l))
            linked |= l->ref == path[i + 1];
        EXPECT_TRUE(linked) << i;
    }

    // The exact length: all of it, with 0x10.
    const size_t len = path.size();
    int c2 = 0;
    q.q->initSlicedFindPath(a, b, pa, pb, &filter);
    while (dtStatusInProgress(q.q->updateSlicedFindPath(5, nullptr)))
    {
    }
    q.q->finalizeSlicedFindPath(&c2);
    std::vector<dtPolyRef> exact(len);
    EXPECT_EQ(kStatusSuccess | kStatusBufferTooSmall, q.q->getPath(exact.data(), &c2, int(len)));
    EXPECT_EQ(int(len), c2);
    EXPECT_EQ(path, exact);

    // The island: partial, ending at the polygon nearest the goal.
    float pi[3];
    const dtPolyRef goal = PolyAt(q.q, 19.5f, 4.1f, pi);
    ASSERT_NE(0u, goal);
    EXPECT_EQ(kStatusSuccess | kStatusPartialResult, FindPath(q.q, a, goal, pa, pi, filter, path));
    EXPECT_EQ(PolyAt(q.q, 7.5f, 4.1f), path.back());

    // A 64-node pool runs out on the large search.
    Query small(t.mesh, 64);
    dtStatus search = 0;
    const dtStatus fin = FindPath(small.q, a, goal, pa, pi, filter, path, &search);
    EXPECT_TRUE(dtStatusDetail(search, kStatusOutOfNodes));
    EXPECT_TRUE(dtStatusDetail(fin, kStatusOutOfNodes));

    // A start refused by the filter; a stale reference.
    dtQueryFilter none;
    none.setAreaMask(0);
    EXPECT_EQ(kStatusFailure, q.q->initSlicedFindPath(a, b, pa, pb, &none));
    EXPECT_EQ(kStatusFailure | kStatusInvalidParam, q.q->initSlicedFindPath(a, b ^ (dtPolyRef(1) << 48), pa, pb, &filter));
}

TEST(NavMeshQuerySearch, SlicesPartialCorridorsAndVanishingTiles)
{
    NavMeshTestMesh t;
    ASSERT_EQ(kStatusSuccess, t.Add(NavMeshTileWriter::Grid(NavGrid(0, 0, 8))));
    dtTileRef right = 0;
    ASSERT_EQ(kStatusSuccess, t.Add(NavMeshTileWriter::Grid(NavGrid(1, 0, 8)), 0, &right));
    Query q(t.mesh);
    dtQueryFilter filter;
    float pa[3], pb[3];
    const dtPolyRef a = PolyAt(q.q, 0.5f, 0.5f, pa);
    const dtPolyRef b = PolyAt(q.q, 15.5f, 7.5f, pb);

    // A budget of 3 iterations: still in progress, 3 done, the start closed.
    ASSERT_EQ(kStatusInProgress, q.q->initSlicedFindPath(a, b, pa, pb, &filter));
    int done = 0;
    EXPECT_EQ(kStatusInProgress, q.q->updateSlicedFindPath(3, &done));
    EXPECT_EQ(3, done);
    EXPECT_TRUE(q.q->isInClosedList(a));
    EXPECT_FALSE(q.q->isInClosedList(b));

    // Partial from an existing corridor: the last entry the search knows.
    int count = 0;
    EXPECT_EQ(kStatusFailure, q.q->finalizeSlicedFindPathPartial(&count, &a, 0));
    const dtPolyRef existing[2] = {a, b};
    EXPECT_FALSE(dtStatusFailed(q.q->finalizeSlicedFindPathPartial(&count, existing, 2)));
    EXPECT_EQ(1, count);
    dtPolyRef path[4];
    EXPECT_EQ(kStatusSuccess | kStatusBufferTooSmall, q.q->getPath(path, &count, 1));
    EXPECT_EQ(a, path[0]);

    // The goal's tile goes away mid-search: the search fails.
    ASSERT_EQ(kStatusInProgress, q.q->initSlicedFindPath(a, b, pa, pb, &filter));
    EXPECT_EQ(kStatusInProgress, q.q->updateSlicedFindPath(2, nullptr));
    ASSERT_EQ(kStatusSuccess, t.mesh.removeTile(right, nullptr, nullptr));
    EXPECT_EQ(kStatusFailure, q.q->updateSlicedFindPath(100, nullptr));
    EXPECT_EQ(kStatusFailure, q.q->finalizeSlicedFindPath(&count));
    EXPECT_EQ(0, count);
}

TEST(NavMeshQuerySearch, StraightPathsPortalsAndConnections)
{
    NavMeshTestMesh t;
    ASSERT_EQ(kStatusSuccess, t.Add(NavMeshTileWriter::Grid(NavGrid(0, 0, 1))));
    ASSERT_EQ(kStatusSuccess, t.Add(NavMeshTileWriter::Grid(NavGrid(1, 0, 3))));
    Query q(t.mesh);
    dtQueryFilter filter;

    // Portal of a border link covering the middle third of the edge.
    const dtPolyRef big = PolyAt(q.q, 4, 4);
    const dtPolyRef middle = PolyAt(q.q, 9, 4);
    const dtPolyRef centre = PolyAt(q.q, 12, 4);
    const dtLink* link = nullptr;
    for (const dtLink* l = t.mesh.getFirstLink(big); l; l = t.mesh.getNextLink(l))
        if (l->ref == middle)
            link = l;
    ASSERT_NE(nullptr, link);
    // The link's range, truncated to 255ths of the edge (from z = 8 to z = 0).
    EXPECT_EQ(84, link->bmin);
    EXPECT_EQ(169, link->bmax);
    float left[3], right[3];
    ASSERT_EQ(kStatusSuccess, q.q->getPortalPoints(big, middle, left, right));
    EXPECT_NEAR(8, left[0], 1e-5f);
    EXPECT_NEAR(8.0f / 3, std::min(left[2], right[2]), 8.0f / 255);
    EXPECT_NEAR(16.0f / 3, std::max(left[2], right[2]), 8.0f / 255);
    // Exactly the middle third: points at one and two thirds of the edge.
    const_cast<dtLink*>(link)->bmin = 85;
    const_cast<dtLink*>(link)->bmax = 170;
    ASSERT_EQ(kStatusSuccess, q.q->getPortalPoints(big, middle, left, right));
    EXPECT_NEAR(8.0f - 8.0f / 3, left[2], 1e-5f);
    EXPECT_NEAR(8.0f - 16.0f / 3, right[2], 1e-5f);

    // A one-polygon corridor: start and end.
    float sp[3 * 8];
    unsigned char flags[8];
    dtPolyRef refs[8];
    int n = 0;
    const float s[3] = {1, 0, 1}, e[3] = {6, 0, 7};
    ASSERT_EQ(kStatusSuccess, q.q->findStraightPath(s, e, &big, 1, sp, flags, refs, &n, 8));
    ASSERT_EQ(2, n);
    EXPECT_EQ(kStraightPathStart, flags[0]);
    EXPECT_EQ(big, refs[0]);
    EXPECT_EQ(kStraightPathEnd, flags[1]);
    EXPECT_EQ(0u, refs[1]);
    EXPECT_EQ(6.0f, sp[3]);
    // Start = end: the end alone.
    ASSERT_EQ(kStatusSuccess, q.q->findStraightPath(s, s, &big, 1, sp, flags, refs, &n, 8));
    ASSERT_EQ(1, n);
    EXPECT_EQ(kStraightPathEnd, flags[0]);
    // Too small an output.
    EXPECT_EQ(kStatusSuccess | kStatusBufferTooSmall, q.q->findStraightPath(s, e, &big, 1, sp, flags, refs, &n, 1));
    EXPECT_EQ(1, n);

    // Around a corner: big -> middle -> upper polygon of the right tile; the
    // corner at (8, 16/3) is a vertex of the path.
    const dtPolyRef upper = PolyAt(q.q, 9, 7);
    const dtPolyRef corridor[3] = {big, middle, upper};
    const float s2[3] = {1, 0, 1}, e2[3] = {10, 0, 7.5f};
    ASSERT_EQ(kStatusSuccess, q.q->findStraightPath(s2, e2, corridor, 3, sp, flags, refs, &n, 8));
    ASSERT_EQ(3, n);
    EXPECT_NEAR(8, sp[3], 1e-4f);
    EXPECT_NEAR(16.0f / 3, sp[5], 2e-3f);

    // An off-mesh connection from the big quad to the right tile.
    dtOffMeshConnectionParams p;
    std::memset(&p, 0, sizeof(p));
    dtVset(p.startPos, 4, 0, 4);
    dtVset(p.endPos, 12, 0, 4);
    p.costModifier = -1;
    p.direction = 1;
    p.flags = 1;
    const dtPolyRef con = t.mesh.addOffMeshConnection(&p);
    ASSERT_NE(0u, con);
    const dtPolyRef viaCon[3] = {big, con, centre};
    ASSERT_EQ(kStatusSuccess, q.q->findStraightPath(s2, e2, viaCon, 3, sp, flags, refs, &n, 8));
    ASSERT_GE(n, 3);
    EXPECT_EQ(kStraightPathOffMeshConnection, flags[1]);
    EXPECT_EQ(con, refs[1]);
    EXPECT_EQ(4.0f, sp[3]);
    // Starting on the connection's start: its point with the off-mesh flag at once.
    const float onIt[3] = {4, 0, 4};
    ASSERT_EQ(kStatusSuccess, q.q->findStraightPath(onIt, e2, viaCon, 3, sp, flags, refs, &n, 8));
    ASSERT_GE(n, 2);
    EXPECT_EQ(kStraightPathOffMeshConnection, flags[0]);
    EXPECT_EQ(con, refs[0]);

    // The search takes the connection when it is cheap, with the cost factor.
    t.mesh.setOffMeshConnectionCostModifier(con, 0);
    std::vector<dtPolyRef> path;
    const float from[3] = {4, 0, 4}, to[3] = {12, 0, 4};
    EXPECT_EQ(kStatusSuccess, FindPath(q.q, big, centre, from, to, filter, path));
    EXPECT_EQ((std::vector<dtPolyRef>{big, con, centre}), path);
}

TEST(NavMeshQuerySpatial, PointsHeightsAndNearest)
{
    NavMeshTestMesh t;
    NavMeshTileWriter::GridSpec spec = NavGrid(0, 0, 2);
    spec.detailCentre = true;
    spec.height = [](float x, float z) { return (x - 2) * (x - 2) * 0.1f + z * 0.05f; };
    ASSERT_EQ(kStatusSuccess, t.Add(NavMeshTileWriter::Grid(spec)));
    Query q(t.mesh);
    dtQueryFilter filter;

    // An empty box.
    const float far[3] = {50, 0, 50}, ext[3] = {1, 1, 1};
    dtPolyRef ref = 123;
    float pt[3] = {9, 9, 9};
    EXPECT_EQ(kStatusSuccess, q.q->findNearestPoly(far, ext, &filter, &ref, pt));
    EXPECT_EQ(0u, ref);
    EXPECT_EQ(0.0f, pt[0] + pt[1] + pt[2]);

    // Inside: the boundary form keeps the point, the full form takes the surface height.
    const dtPolyRef cell = PolyAt(q.q, 2, 2);
    const float inside[3] = {2, 5, 2};
    float closest[3];
    ASSERT_EQ(kStatusSuccess, q.q->closestPointOnPolyBoundary(cell, inside, closest));
    EXPECT_EQ(5.0f, closest[1]);
    EXPECT_EQ(2.0f, closest[0]);
    ASSERT_EQ(kStatusSuccess, q.q->closestPointOnPoly(cell, inside, closest));
    float h = 0;
    ASSERT_EQ(kStatusSuccess, q.q->getPolyHeight(cell, inside, &h));
    EXPECT_EQ(h, closest[1]);
    EXPECT_NE(5.0f, h);
    // Outside every detail triangle: still a height, of the nearest edge.
    const float outside[3] = {-0.5f, 0, 2};
    ASSERT_EQ(kStatusSuccess, q.q->getPolyHeight(cell, outside, &h));
    EXPECT_NEAR(spec.height(0, 2), h, 1e-4f);
    EXPECT_EQ(kStatusFailure | kStatusInvalidParam, q.q->getPolyHeight(cell ^ (dtPolyRef(1) << 48), inside, &h));

    // A polygon without detail triangles: its own fan gives heights, and the
    // navmesh's nearest point starts from the boundary point.
    NavMeshTileWriter bare = NavMeshTileWriter::Grid(NavGrid(1, 0, 1));
    bare.polygons[0].noDetailTris = true;
    ASSERT_EQ(kStatusSuccess, t.Add(bare));
    const float nearBare[3] = {12, 0.2f, 4};
    const float small[3] = {0.5f, 1, 0.5f};
    float np[3];
    const dtPolyRef bareRef = t.mesh.findNearestPoly(nearBare, small, np);
    ASSERT_NE(0u, bareRef);
    EXPECT_EQ(12.0f, np[0]);
    EXPECT_EQ(4.0f, np[2]);
    ASSERT_EQ(kStatusSuccess, q.q->getPolyHeight(bareRef, nearBare, &h));
    EXPECT_EQ(0.0f, h);
}

TEST(NavMeshQuerySpatial, RaycastSlideNeighbourhoodAndWalls)
{
    NavMeshTestMesh t;
    ASSERT_EQ(kStatusSuccess, t.Add(NavMeshTileWriter::Grid(NavGrid(0, 0, 4))));
    // Right neighbour covering only the lower half of the shared edge.
    NavMeshTileWriter::GridSpec half = NavGrid(1, 0, 2);
    half.cellKind = [](int, int z) { return z == 0 ? 1 : 0; };
    ASSERT_EQ(kStatusSuccess, t.Add(NavMeshTileWriter::Grid(half)));
    Query q(t.mesh);
    dtQueryFilter filter;
    const dtPolyRef start = PolyAt(q.q, 1, 1);

    dtRaycastResult hit;
    dtPolyRef path[16];
    int n = 0;
    const float s[3] = {1, 0, 1}, inside[3] = {1.5f, 0, 1.5f};
    ASSERT_EQ(kStatusSuccess, q.q->raycast(start, s, inside, &filter, &hit, path, &n, 16));
    EXPECT_EQ(1.0f, hit.t);
    EXPECT_EQ(0.0f, hit.hitNormal[0]);
    EXPECT_EQ(0.0f, hit.hitNormal[1]);
    EXPECT_EQ(1, n);
    EXPECT_EQ(start, hit.lastRef);

    // Straight into the -x outer wall (x = 0) from x = 1 towards x = -3: t = 1/4.
    const float wall[3] = {-3, 0, 1};
    ASSERT_EQ(kStatusSuccess, q.q->raycast(start, s, wall, &filter, &hit, path, &n, 16));
    EXPECT_NEAR(0.25f, hit.t, 1e-6f);
    EXPECT_NEAR(1.0f, std::hypot(hit.hitNormal[0], hit.hitNormal[1]), 1e-6f);
    EXPECT_NEAR(0.0f, hit.hitNormal[1], 1e-6f);
    EXPECT_EQ(0u, hit.hitRef);
    // Across the border into the covered half, then out of the tile at x = 16.
    const float across[3] = {20, 0, 1};
    ASSERT_EQ(kStatusSuccess, q.q->raycast(start, s, across, &filter, &hit, path, &n, 16));
    EXPECT_NEAR(15.0f / 19.0f, hit.t, 1e-5f);
    EXPECT_NEAR(19.0f * (15.0f / 19.0f), hit.pathCost, 1e-3f);
    // The uncovered half of the border is a wall at x = 8.
    const float s6[3] = {7, 0, 7}, through[3] = {11, 0, 7};
    ASSERT_EQ(kStatusSuccess, q.q->raycast(PolyAt(q.q, 7, 7), s6, through, &filter, &hit, path, &n, 16));
    EXPECT_NEAR(0.25f, hit.t, 1e-5f);

    // Sliding towards a target beyond the wall stops at the wall point nearest it.
    float result[3];
    dtPolyRef visited[16];
    ASSERT_EQ(kStatusSuccess, q.q->moveAlongSurface(start, s, wall, &filter, result, visited, &n, 16));
    EXPECT_NEAR(0.0f, result[0], 1e-6f);
    EXPECT_NEAR(1.0f, result[2], 1e-6f);
    const float diag[3] = {-2, 0, 5.5f};
    ASSERT_EQ(kStatusSuccess, q.q->moveAlongSurface(start, s, diag, &filter, result, visited, &n, 16));
    EXPECT_NEAR(0.0f, result[0], 1e-5f);
    EXPECT_NEAR(5.5f, result[2], 1e-5f);
    EXPECT_EQ(start, visited[0]);
    EXPECT_EQ(PolyAt(q.q, 1, 5.5f), visited[n - 1]);

    // The half-covered border edge: one portal and one wall segment there.
    const dtPolyRef edgePoly = PolyAt(q.q, 7, 3);
    float segs[6 * 16];
    dtPolyRef segRefs[16];
    ASSERT_EQ(kStatusSuccess, q.q->getPolyWallSegments(edgePoly, &filter, segs, segRefs, &n, 16));
    int portals = 0, walls = 0;
    for (int i = 0; i < n; ++i)
    {
        if (segs[i * 6] != 8.0f || segs[i * 6 + 3] != 8.0f)
            continue;
        (segRefs[i] ? portals : walls)++;
    }
    EXPECT_EQ(1, portals);
    EXPECT_EQ(0, walls); // the lower polygon's edge lies wholly against the covered half
    const dtPolyRef upperEdge = PolyAt(q.q, 7, 5);
    ASSERT_EQ(kStatusSuccess, q.q->getPolyWallSegments(upperEdge, &filter, segs, segRefs, &n, 16));
    portals = walls = 0;
    for (int i = 0; i < n; ++i)
        if (segs[i * 6] == 8.0f && segs[i * 6 + 3] == 8.0f)
            (segRefs[i] ? portals : walls)++;
    EXPECT_EQ(0, portals);
    EXPECT_EQ(1, walls);

    // Radius 0 away from every portal: the start polygon alone.
    dtPolyRef found[16], parents[16];
    const float centre[3] = {1, 0, 1};
    ASSERT_EQ(kStatusSuccess, q.q->findLocalNeighbourhood(start, centre, 0.0f, &filter, found, parents, &n, 16));
    ASSERT_EQ(1, n);
    EXPECT_EQ(start, found[0]);
    // 1.5: the two edge neighbours and, through a portal 1.41 away, the diagonal one.
    ASSERT_EQ(kStatusSuccess, q.q->findLocalNeighbourhood(start, centre, 1.5f, &filter, found, parents, &n, 16));
    EXPECT_EQ(4, n);

    // Distance to the nearest wall from (1, 1.5): the -x wall at distance 1.
    float dist, hitPos[3], normal[3];
    const float at[3] = {1, 0, 1.5f};
    ASSERT_EQ(kStatusSuccess, q.q->findDistanceToWall(start, at, &filter, &dist, hitPos, normal, nullptr));
    EXPECT_NEAR(1.0f, dist, 1e-6f);
    EXPECT_NEAR(0.0f, hitPos[0], 1e-6f);
    EXPECT_NEAR(1.0f, normal[0], 1e-6f);
}

// --- independent computations on random multi-tile meshes -------------------

struct RandomMesh
{
    NavMeshTestMesh t{6.0f};
    NavMeshTileWriter::GridSpec spec;
    std::vector<int> kinds;
    int tiles = 3;
    int cells = 6;
    explicit RandomMesh(unsigned seed, bool tree, bool maze)
    {
        std::mt19937 rng(seed);
        const int n = tiles * cells;
        kinds.resize(size_t(n * n));
        for (int& k : kinds)
            k = maze ? int(rng() % 2) + 1 : (rng() % 7 == 0 ? 0 : int(rng() % 2) + 1);
        // A maze: the edges of a random spanning tree over all cells are open.
        std::vector<char> open = maze ? MazeOpenEdges(n, rng) : std::vector<char>(size_t(n * n * 4), 1);
        spec = NavGrid(0, 0, cells, 6.0f);
        spec.bvTree = tree;
        spec.cellKind = [this](int x, int z) { return kinds[size_t((spec.tileY * cells + z) * tiles * cells + spec.tileX * cells + x)]; };
        spec.cellArea = [this](int x, int z) { return (spec.tileX * cells + x + z) % 3; };
        spec.edgeOpen = [open, n](int gx, int gz, int side) { return open[size_t((gz * n + gx) * 4 + side / 2)] != 0; };
        for (int ty = 0; ty < tiles; ++ty)
            for (int tx = 0; tx < tiles; ++tx)
            {
                spec.tileX = tx;
                spec.tileY = ty;
                EXPECT_EQ(kStatusSuccess, t.Add(NavMeshTileWriter::Grid(spec)));
            }
    }
};

TEST(NavMeshQueryOracle, NearestPolygonEqualsABruteForceLoop)
{
    for (bool tree : {false, true})
    {
        RandomMesh m(11 + tree, tree, false);
        Query q(m.t.mesh);
        dtQueryFilter filter;
        const std::vector<dtPolyRef> all = m.t.AllPolygons();
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> u(-1, 19), e(0.1f, 2.5f);
        for (int trial = 0; trial < 300; ++trial)
        {
            const float c[3] = {u(rng), e(rng) - 1, u(rng)}, ext[3] = {e(rng), 1.5f, e(rng)};
            dtPolyRef ref;
            float pt[3];
            q.q->findNearestPoly(c, ext, &filter, &ref, pt);
            float best = FLT_MAX;
            dtPolyRef bestRef = 0;
            for (dtPolyRef p : all)
            {
                const dtMeshTile* tile;
                const dtPoly* poly;
                m.t.mesh.getTileAndPolyByRef(p, &tile, &poly);
                float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
                for (int k = 0; k < poly->vertCount; ++k)
                    for (int a = 0; a < 3; ++a)
                    {
                        lo[a] = std::min(lo[a], tile->verts[poly->verts[k] * 3 + a]);
                        hi[a] = std::max(hi[a], tile->verts[poly->verts[k] * 3 + a]);
                    }
                bool overlap = true;
                for (int a = 0; a < 3; ++a)
                    overlap &= lo[a] <= c[a] + ext[a] && hi[a] >= c[a] - ext[a];
                if (!overlap)
                    continue;
                float cl[3];
                q.q->closestPointOnPolyInTile(tile, poly, p, c, cl);
                const float d = dtVdistSqr(c, cl);
                if (d < best)
                {
                    best = d;
                    bestRef = p;
                }
            }
            if (!tree)
            {
                EXPECT_EQ(bestRef, ref) << trial;
            }
            else if (bestRef)
            {
                // The tree may also yield polygons just outside the box, never fewer.
                EXPECT_LE(dtVdistSqr(c, pt), best + 1e-6f) << trial;
            }
        }
    }
}

// Dijkstra over the link graph: a node's position is where the walk enters
// the polygon (its portal from the previous polygon, the projection of the
// previous position clamped to [0.05, 0.95]); in a maze the walk to each
// polygon is unique, so these costs are the search's.
float DijkstraCost(const dtNavMeshQuery* q, const dtNavMesh& mesh, dtPolyRef a, dtPolyRef b, const float* pa, const float* pb,
    const dtQueryFilter& filter)
{
    struct State { float cost; float pos[3]; };
    std::unordered_map<dtPolyRef, State> best;
    typedef std::pair<float, dtPolyRef> Item;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> open;
    State s = {0, {pa[0], pa[1], pa[2]}};
    best[a] = s;
    open.push({0, a});
    while (!open.empty())
    {
        const Item top = open.top();
        open.pop();
        const State cur = best[top.second];
        if (top.first > cur.cost)
            continue;
        if (top.second == b)
            return cur.cost + dtVdist(cur.pos, pb) * filter.getAreaCost(mesh.getPolyArea(b));
        for (const dtLink* l = mesh.getFirstLink(top.second); l; l = mesh.getNextLink(l))
        {
            float left[3], right[3];
            if (!l->ref || dtStatusFailed(q->getPortalPoints(top.second, l->ref, left, right)))
                continue;
            float d[3], rel[3], pos[3];
            dtVsub(d, right, left);
            dtVsub(rel, cur.pos, left);
            const float len2 = dtVlenSqr(d);
            const float tt = len2 > 1e-4f ? std::min(0.95f, std::max(0.05f, dtVdot(rel, d) / len2)) : 0.0f;
            dtVmad(pos, left, d, tt);
            const float cost = cur.cost + dtVdist(pos, cur.pos) * filter.getAreaCost(mesh.getPolyArea(top.second));
            auto it = best.find(l->ref);
            if (it == best.end() || cost < it->second.cost)
            {
                best[l->ref] = {cost, {pos[0], pos[1], pos[2]}};
                open.push({cost, l->ref});
            }
        }
    }
    return -1;
}

// The cost of a found corridor, walked the same way.
float CorridorCost(const dtNavMeshQuery* q, const dtNavMesh& mesh, const std::vector<dtPolyRef>& path, const float* pa, const float* pb,
    const dtQueryFilter& filter)
{
    float pos[3] = {pa[0], pa[1], pa[2]};
    float cost = 0;
    for (size_t i = 0; i + 1 < path.size(); ++i)
    {
        float left[3], right[3], d[3], rel[3], next[3];
        q->getPortalPoints(path[i], path[i + 1], left, right);
        dtVsub(d, right, left);
        dtVsub(rel, pos, left);
        const float len2 = dtVlenSqr(d);
        const float tt = len2 > 1e-4f ? std::min(0.95f, std::max(0.05f, dtVdot(rel, d) / len2)) : 0.0f;
        dtVmad(next, left, d, tt);
        cost += dtVdist(next, pos) * filter.getAreaCost(mesh.getPolyArea(path[i]));
        dtVcopy(pos, next);
    }
    return cost + dtVdist(pos, pb) * filter.getAreaCost(mesh.getPolyArea(path.back()));
}

TEST(NavMeshQueryOracle, PathCostEqualsPlainDijkstra)
{
    RandomMesh m(23, true, true);
    Query q(m.t.mesh, 4096);
    dtQueryFilter filter;
    filter.setAreaCost(1, 2.0f);
    filter.setAreaCost(2, 1.5f);
    const std::vector<dtPolyRef> all = m.t.AllPolygons();
    std::mt19937 rng(9);
    for (int trial = 0; trial < 60; ++trial)
    {
        const dtPolyRef a = all[rng() % all.size()], b = all[rng() % all.size()];
        float pa[3], pb[3];
        const float far[3] = {-100, 0, -100};
        q.q->closestPointOnPoly(a, far, pa);
        q.q->closestPointOnPoly(b, far, pb);
        std::vector<dtPolyRef> path;
        ASSERT_EQ(kStatusSuccess, FindPath(q.q, a, b, pa, pb, filter, path)) << trial;
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(b, path.back());
        const float expected = DijkstraCost(q.q, m.t.mesh, a, b, pa, pb, filter);
        EXPECT_NEAR(expected, CorridorCost(q.q, m.t.mesh, path, pa, pb, filter), 1e-3f * (1 + expected)) << trial;
    }
}

// Whether a point lies in any polygon (own convex test, outline included);
// the polygons are binned by the unit cells their bounds touch.
struct MeshCover
{
    std::vector<std::vector<float>> polys;
    std::unordered_map<long long, std::vector<int>> bins;
    static long long Key(int x, int z) { return (long long)x * 100003 + z; }
    MeshCover(const NavMeshTestMesh& t, const std::vector<dtPolyRef>& all)
    {
        for (dtPolyRef p : all)
        {
            float v[18];
            const int n = t.mesh.getPolyGeometry(p, v, nullptr, 0);
            polys.emplace_back(v, v + n * 3);
            float lo[2] = {FLT_MAX, FLT_MAX}, hi[2] = {-FLT_MAX, -FLT_MAX};
            for (int i = 0; i < n; ++i)
            {
                lo[0] = std::min(lo[0], v[i * 3]);
                hi[0] = std::max(hi[0], v[i * 3]);
                lo[1] = std::min(lo[1], v[i * 3 + 2]);
                hi[1] = std::max(hi[1], v[i * 3 + 2]);
            }
            for (int x = int(std::floor(lo[0] - 0.01f)); x <= int(std::floor(hi[0] + 0.01f)); ++x)
                for (int z = int(std::floor(lo[1] - 0.01f)); z <= int(std::floor(hi[1] + 0.01f)); ++z)
                    bins[Key(x, z)].push_back(int(polys.size()) - 1);
        }
    }
    bool Covers(float x, float z) const
    {
        auto it = bins.find(Key(int(std::floor(x)), int(std::floor(z))));
        if (it == bins.end())
            return false;
        for (int index : it->second)
        {
            const std::vector<float>& v = polys[size_t(index)];
            const int n = int(v.size() / 3);
            bool in = true;
            for (int i = 0; i < n && in; ++i)
            {
                const float* a = &v[size_t(i) * 3];
                const float* b = &v[size_t((i + 1) % n) * 3];
                // Stored polygons turn clockwise seen from +y (x right, z up).
                in = (b[0] - a[0]) * (z - a[2]) - (b[2] - a[2]) * (x - a[0]) <= 1e-6f;
            }
            if (in)
                return true;
        }
        return false;
    }
};

TEST(NavMeshQueryOracle, RaycastEqualsASampledWalk)
{
    RandomMesh m(31, false, false);
    Query q(m.t.mesh);
    dtQueryFilter filter;
    const MeshCover cover(m.t, m.t.AllPolygons());
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> u(0.05f, 17.95f);
    int compared = 0;
    for (int trial = 0; trial < 200; ++trial)
    {
        const float s[3] = {u(rng), 0, u(rng)}, e[3] = {u(rng), 0, u(rng)};
        const dtPolyRef start = PolyAt(q.q, s[0], s[2]);
        if (!start)
            continue;
        dtRaycastResult hit;
        ASSERT_EQ(kStatusSuccess, q.q->raycast(start, s, e, &filter, &hit, nullptr, nullptr, 0));
        const int steps = 4000;
        float expected = 1.0f;
        for (int i = 1; i <= steps; ++i)
        {
            const float t = float(i) / steps;
            if (!cover.Covers(s[0] + (e[0] - s[0]) * t, s[2] + (e[2] - s[2]) * t))
            {
                expected = float(i - 1) / steps;
                break;
            }
        }
        // Grazing a corner between two holes can go either way within a step.
        EXPECT_NEAR(expected, hit.t, 2.0f / steps + 1e-4f) << trial;
        compared++;
    }
    EXPECT_GT(compared, 100);
}
}
