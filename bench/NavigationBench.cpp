// The navigation core against plain baselines measured in the same run:
// - nearest polygon on a 64-tile mesh (tile walk and bounding-volume trees)
//   against a loop over every polygon, the answers checked equal;
// - paths across a 256 x 256-polygon maze against a plain Dijkstra over the
//   same link graph (std::priority_queue and std::unordered_map), equal
//   costs checked and the engine allocations of the searches counted;
// - adding and removing 100 tiles of 1,024 polygons (with border links)
//   against copying their bytes, and the validation pass alone;
// - the manager's height refinement (SetPositionHeight) of 1,000 agents on a
//   height mesh of 8,192 triangles against a loop over every triangle, the
//   heights checked equal;
// - a path and its corners asked of the navigation manager on a loaded
//   navmesh asset against the same core calls made directly;
// - a crowd frame of 100, 500 and 1,000 walking agents against the same
//   agents' bare straight-path and surface-walk calls, with the engine
//   allocations of a steady frame counted;
// - the proximity grid's neighbour queries for 1,000 agents against a
//   brute-force scan of every pair (the tests check the grid's sets against
//   such a scan);
// - velocity sampling of avoidance slot 4 against slot 1.
// Quote figures as ratios to the baseline beside them; pin the process to a
// core (taskset) on a shared machine.
#include <benchmark/benchmark.h>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <queue>
#include <random>
#include <unordered_map>
#include <vector>
#include "Runtime/AI/Crowd.h"
#include "Runtime/AI/Internal/Components/NavMeshAgent.h"
#include "Runtime/AI/Internal/Components/NavMeshObstacle.h"
#include "Runtime/AI/Internal/HeightMeshQuery.h"
#include "Runtime/AI/Internal/Obstacles/CarveNavMeshTile.h"
#include "Runtime/AI/ObstacleAvoidance.h"
#include "Runtime/AI/ProximityGrid.h"
#include "Runtime/AI/Internal/NavMeshData.h"
#include "Runtime/AI/Internal/NavigationTestSupport.h"
#include "Runtime/AI/Internal/NavMeshManager.h"
#include "Runtime/AI/NavMeshCommon.h"
#include "Runtime/AI/NavMeshQuery.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Graphics/Transform/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/GameObjectUtility.h"
#include "Runtime/Misc/EngineStartup.h"
#include "Runtime/Misc/RuntimeInitialize.h"
#include "Testing/NavMeshTestMesh.h"
#include "Tools/BuildWriter/NavMeshTileWriter.h"
#include "bench/EngineAllocationCount.h"

namespace
{
// --- nearest polygon -------------------------------------------------------
struct NearestWorld
{
    // The query and both lookups read this mesh, so it has to outlive `q`. The destructor body
    // frees `q` before the members are torn down, which keeps that order.
    NavMeshTestMesh t{8.0f};
    std::vector<dtPolyRef> all;
    std::vector<float> points; // centre x, y, z per query
    dtNavMeshQuery* q = nullptr;
    // Half extents, not full sizes: the box reaches from `c - ext` to `c + ext`. Queries sit at y
    // 0.5, so it spans -0.5 to 1.5 in height. The surface stays within 0.1 of zero, so x and z
    // decide which polygons overlap.
    const float ext[3] = {0.6f, 1.0f, 0.6f};
    NearestWorld()
    {
        NavMeshTileWriter::GridSpec spec = NavGrid(0, 0, 8);
        spec.bvTree = true;
        // Spreads two cell kinds through the mesh by a fixed rule, so each run gets the same
        // layout. Cell (1, 1) gives 10 % 5 = 0 and becomes kind 2, while cell (1, 0) gives 7 % 5 =
        // 2 and stays kind 1.
        spec.cellKind = [](int x, int z) { return (x * 7 + z * 3) % 5 == 0 ? 2 : 1; };
        spec.height = [](float x, float z) { return 0.05f * std::sin(x) + 0.05f * std::cos(z); };
        for (const NavMeshTileWriter& w : NavMeshTileWriter::Layout(spec, 0, 0, 8, 8))
            t.Add(w);
        all = t.AllPolygons();
        // The benchmarks ask this query for nearest polygons and closest points, never for a path,
        // so it is created with 0 where the path queries below pass a node count.
        q = dtAllocNavMeshQuery(&t.mesh, 0);
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> u(0, 64);
        // 1,048,576 points are more than the 1,000,000 fixed iterations of the engine's benchmark,
        // so its index does not wrap round to points already used. The fixed seed gives the same
        // points on each run.
        for (int i = 0; i < 1 << 20; ++i)
        {
            points.push_back(u(rng));
            points.push_back(0.5f);
            points.push_back(u(rng));
        }
    }
    ~NearestWorld() { dtFreeNavMeshQuery(q); }
    // `ref` starts at 0, which is also what `Plain` returns when nothing overlaps the box, so two
    // misses compare as equal.
    dtPolyRef Ours(const float* c, float* pt) const
    {
        dtQueryFilter filter;
        dtPolyRef ref = 0;
        q->findNearestPoly(c, ext, &filter, &ref, pt);
        return ref;
    }
    // Every polygon, its bounds tested against the box, the nearest kept.
    dtPolyRef Plain(const float* c, float* pt) const
    {
        float best = FLT_MAX;
        dtPolyRef ref = 0;
        for (dtPolyRef p : all)
        {
            const dtMeshTile* tile;
            const dtPoly* poly;
            t.mesh.getTileAndPolyByRefUnsafe(p, &tile, &poly);
            bool overlap = true;
            // Stops at the first axis that separates the polygon from the box. With a query at x
            // 10 the box covers 9.4 to 10.6, so a polygon spanning 8 to 9 is rejected on x without
            // its y and z being read.
            for (int a = 0; a < 3 && overlap; ++a)
            {
                // Bounds are rebuilt from the vertices at each visit, part of the cost of having
                // no tree. `poly->verts` holds vertex numbers and `tile->verts` packed x, y, z
                // floats, hence the stride of 3.
                float lo = FLT_MAX, hi = -FLT_MAX;
                for (int k = 0; k < poly->vertCount; ++k)
                {
                    lo = std::min(lo, tile->verts[poly->verts[k] * 3 + a]);
                    hi = std::max(hi, tile->verts[poly->verts[k] * 3 + a]);
                }
                overlap = lo <= c[a] + ext[a] && hi >= c[a] - ext[a];
            }
            if (!overlap)
                continue;
            float cl[3];
            q->closestPointOnPolyInTile(tile, poly, p, c, cl);
            const float d = dtVdistSqr(c, cl);
            // A strict comparison keeps the first of several equally near polygons. A tree may
            // meet them in another order, so near a shared edge the two lookups can name different
            // polygons that are both right. When nothing overlaps, `pt` is left unwritten and 0 is
            // returned.
            if (d < best)
            {
                best = d;
                ref = p;
                dtVcopy(pt, cl);
            }
        }
        return ref;
    }
};

NearestWorld& Nearest()
{
    // Built on the first call, before the caller's timed loop, and shared by both benchmarks, so
    // they answer the same points on the same mesh.
    static NearestWorld w;
    return w;
}

void BM_NearestPolyOurs(benchmark::State& state)
{
    NearestWorld& w = Nearest();
    // The same answers as the plain loop (by distance: the trees may also
    // offer polygons just outside the box, never fewer).
    int mismatches = 0;
    for (int i = 0; i < 2000; ++i)
    {
        float a[3], b[3];
        const dtPolyRef ra = w.Ours(&w.points[size_t(i) * 3], a);
        const dtPolyRef rb = w.Plain(&w.points[size_t(i) * 3], b);
        // Different polygons are accepted when the engine's point is no farther than the plain
        // one. The distances are squared, so the slack of 1e-6 equals 0.001 units when the plain
        // distance is 0. If the plain loop found nothing and the engine did, `rb` is 0 and the
        // pair counts as a mismatch.
        if (ra != rb && !(rb && dtVdistSqr(&w.points[size_t(i) * 3], a) <= dtVdistSqr(&w.points[size_t(i) * 3], b) + 1e-6f))
            mismatches++;
    }
    // An error set here makes the timed loop below run no iterations, so no timing is reported for
    // answers that disagree.
    if (mismatches)
        state.SkipWithError("nearest polygon differs from the plain loop");
    size_t i = 0;
    const size_t n = w.points.size() / 3;
    for (auto _ : state)
    {
        float pt[3];
        benchmark::DoNotOptimize(w.Ours(&w.points[(i++ % n) * 3], pt));
    }
    state.counters["polygons"] = double(w.all.size());
}
BENCHMARK(BM_NearestPolyOurs)->Iterations(1000000);

void BM_NearestPolyPlainLoop(benchmark::State& state)
{
    NearestWorld& w = Nearest();
    size_t i = 0;
    const size_t n = w.points.size() / 3;
    for (auto _ : state)
    {
        float pt[3];
        benchmark::DoNotOptimize(w.Plain(&w.points[(i++ % n) * 3], pt));
    }
}
// Fewer iterations than the engine's benchmark, since each one visits the whole mesh. Both start
// at point 0, so this loop covers the first 20,000 of the same points; compare the time per
// iteration, not the totals.
BENCHMARK(BM_NearestPolyPlainLoop)->Iterations(20000);

// --- paths -----------------------------------------------------------------
struct MazeWorld
{
    static const int kTiles = 16;
    static const int kCells = 16;
    NavMeshTestMesh t{8.0f};
    std::vector<dtPolyRef> all;
    std::vector<std::pair<dtPolyRef, dtPolyRef>> pairs;
    std::vector<float> starts, ends;
    dtNavMeshQuery* q = nullptr;
    dtQueryFilter filter;
    MazeWorld()
    {
        const int n = kTiles * kCells;
        std::mt19937 rng(4);
        const std::vector<char> open = MazeOpenEdges(n, rng);
        NavMeshTileWriter::GridSpec spec = NavGrid(0, 0, kCells);
        // `open` has four entries per cell, row by row over the whole maze, and `side / 2` picks
        // one of them. Cell (3, 2) with side 4 reads entry (2 * 256 + 3) * 4 + 2 = 2,062. The
        // lambda holds its own copy of the table, so the spec does not depend on the local one.
        spec.edgeOpen = [open, n](int gx, int gz, int side) { return open[size_t(gz * n + gx) * 4 + side / 2] != 0; };
        for (const NavMeshTileWriter& w : NavMeshTileWriter::Layout(spec, 0, 0, kTiles, kTiles))
            t.Add(w);
        all = t.AllPolygons();
        // Two nodes fewer than the 65,536 polygons of the maze, so a search that spreads nearly
        // everywhere can run out. `Ours` reports that as -1 and the comparison leaves the pair
        // out.
        q = dtAllocNavMeshQuery(&t.mesh, 65534);
        for (int i = 0; i < 1000; ++i)
        {
            const dtPolyRef a = all[rng() % all.size()], b = all[rng() % all.size()];
            pairs.push_back({a, b});
            float pa[3], pb[3];
            // A point far beyond the low corner of the maze. The closest point to it on a square
            // cell is that cell's corner of lowest x and z, which gives each polygon one
            // repeatable position. A pair that draws the same polygon twice therefore starts and
            // ends at one point, at cost 0.
            const float far[3] = {-100, 0, -100};
            q->closestPointOnPoly(a, far, pa);
            q->closestPointOnPoly(b, far, pb);
            starts.insert(starts.end(), pa, pa + 3);
            ends.insert(ends.end(), pb, pb + 3);
        }
    }
    ~MazeWorld() { dtFreeNavMeshQuery(q); }

    // Picks where a walk crosses from one polygon to the next: `from` projected onto the portal,
    // kept off its ends. `Ours` and `Dijkstra` both price their steps with it, and their costs are
    // comparable only while they share this rule and it matches the engine's search.
    static void Enter(const float* from, const float* left, const float* right, float* pos)
    {
        float d[3], rel[3];
        dtVsub(d, right, left);
        dtVsub(rel, from, left);
        const float len2 = dtVlenSqr(d);
        // For a portal from (0, 0, 0) to (1, 0, 0) and `from` at (2, 0, -1), the projection is 2,
        // clamped to 0.95, so the crossing is at x 0.95. A portal no longer than 0.01 has a
        // squared length of at most 1e-4; it uses `left`, which avoids dividing by a length near
        // zero.
        const float tt = len2 > 1e-4f ? std::min(0.95f, std::max(0.05f, dtVdot(rel, d) / len2)) : 0.0f;
        dtVmad(pos, left, d, tt);
    }
    // Our search; returns the corridor's cost walked as the search walks it, -1 when it ran out of nodes.
    float Ours(int i, std::vector<dtPolyRef>& path)
    {
        const float* pa = &starts[size_t(i) * 3];
        const float* pb = &ends[size_t(i) * 3];
        // The sliced search is driven to its end here, since an update may return while still in
        // progress. Corridor length and polygons can be read only after finalizing.
        dtStatus s = q->initSlicedFindPath(pairs[size_t(i)].first, pairs[size_t(i)].second, pa, pb, &filter);
        while (dtStatusInProgress(s))
            s = q->updateSlicedFindPath(1 << 20, nullptr);
        int count = 0;
        const dtStatus f = q->finalizeSlicedFindPath(&count);
        int got = 0;
        q->getPath(path.data(), &got, int(path.size()));
        // A partial corridor stops short of the target, so its cost says nothing about the full
        // path. The search and the copy of its result are done by now, so their time still counts
        // when this runs inside the timed loop.
        if (dtStatusDetail(f, kStatusOutOfNodes | kStatusPartialResult))
            return -1;
        float pos[3] = {pa[0], pa[1], pa[2]};
        float cost = 0;
        // Adds up the crossings between consecutive polygons; the last leg to `pb` is added on
        // return. A corridor of one polygon has no crossing and costs just the distance from `pa`
        // to `pb`.
        for (int k = 0; k + 1 < got; ++k)
        {
            float l[3], r[3], next[3];
            q->getPortalPoints(path[size_t(k)], path[size_t(k) + 1], l, r);
            Enter(pos, l, r, next);
            cost += dtVdist(next, pos);
            dtVcopy(pos, next);
        }
        return cost + dtVdist(pos, pb);
    }
    // Plain search over the mesh's links, with the cost and entry position of the cheapest arrival
    // kept for each polygon. It has no node limit, so it also finishes pairs on which the engine's
    // search gives up. Returns -1 when the links do not lead to `b`.
    float Dijkstra(int i) const
    {
        struct State { float cost; float pos[3]; };
        const dtPolyRef a = pairs[size_t(i)].first, b = pairs[size_t(i)].second;
        const float* pa = &starts[size_t(i) * 3];
        const float* pb = &ends[size_t(i) * 3];
        std::unordered_map<dtPolyRef, State> best;
        typedef std::pair<float, dtPolyRef> Item;
        // `std::greater` turns the queue into a smallest-first one. Pairs compare by cost and then
        // by reference, so equal costs come out in a fixed order.
        std::priority_queue<Item, std::vector<Item>, std::greater<Item>> open;
        best[a] = {0, {pa[0], pa[1], pa[2]}};
        open.push({0, a});
        while (!open.empty())
        {
            const Item top = open.top();
            open.pop();
            const State cur = best[top.second];
            // The queue cannot lower an entry, so an improved polygon is pushed again and the old
            // entry is dropped here. A polygon queued at 7 and later at 5 is expanded at 5; when
            // the 7 comes out it exceeds the stored 5 and is skipped.
            if (top.first > cur.cost)
                continue;
            // Tested when the polygon is taken out, not when it is reached, because a cheaper
            // arrival may still be waiting in the queue until then. The last leg is not part of
            // the queue's ordering.
            if (top.second == b)
                return cur.cost + dtVdist(cur.pos, pb);
            for (const dtLink* l = t.mesh.getFirstLink(top.second); l; l = t.mesh.getNextLink(l))
            {
                float left[3], right[3], pos[3];
                // An unused link has a reference of 0. A link for which the query gives no portal
                // cannot be priced, so it is skipped too.
                if (!l->ref || dtStatusFailed(q->getPortalPoints(top.second, l->ref, left, right)))
                    continue;
                Enter(cur.pos, left, right, pos);
                const float cost = cur.cost + dtVdist(pos, cur.pos);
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
};

MazeWorld& Maze()
{
    static MazeWorld w;
    return w;
}

void BM_PathOurs(benchmark::State& state)
{
    MazeWorld& w = Maze();
    // Longer than the 65,536 polygons of the maze, so a corridor that visits each polygon once
    // fits uncut. One buffer serves all the searches and is made outside the timing.
    std::vector<dtPolyRef> path(70000);
    int compared = 0, differing = 0;
    for (int i = 0; i < 1000; ++i)
    {
        const float ours = w.Ours(i, path);
        if (ours < 0)
            continue;
        compared++;
        const float plain = w.Dijkstra(i);
        // The tolerance grows with the path: for a cost of 99 it is 0.1. If the plain search found
        // no way, `plain` is -1 and the tolerance is 0, so a path that only the engine found
        // counts as differing.
        differing += std::fabs(ours - plain) > 1e-3f * (1 + plain);
    }
    if (differing)
        state.SkipWithError("path costs differ from the plain Dijkstra");
    EngineAllocationCount allocations;
    // Counted after the 1,000 compared searches have already used the query, so one-time growth
    // does not show up in the figure. It stands outside the timed loop so that counting does not
    // slow the measured searches.
    allocations.Start();
    for (int i = 0; i < 50; ++i)
        w.Ours(i, path);
    const size_t allocated = allocations.Stop();
    // One iteration is 1,000 searches, so a reading in milliseconds is also the mean time of one
    // search in microseconds.
    for (auto _ : state)
        for (int i = 0; i < 1000; ++i)
            benchmark::DoNotOptimize(w.Ours(i, path));
    // Tells how many of the 1,000 pairs the cost check covered. The remainder ended early in the
    // engine's search while the plain one ran them to the end, so read the ratio of the two
    // timings together with this number.
    state.counters["compared"] = compared;
    state.counters["allocations_per_search"] = double(allocated) / 50;
}
BENCHMARK(BM_PathOurs)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PathPlainDijkstra(benchmark::State& state)
{
    MazeWorld& w = Maze();
    for (auto _ : state)
        for (int i = 0; i < 1000; ++i)
            benchmark::DoNotOptimize(w.Dijkstra(i));
}
BENCHMARK(BM_PathPlainDijkstra)->Unit(benchmark::kMillisecond)->Iterations(3);

// --- tile add and remove ---------------------------------------------------
struct TileWorld
{
    std::vector<std::vector<unsigned char>> blobs;
    TileWorld()
    {
        NavMeshTileWriter::GridSpec spec = NavGrid(0, 0, 32);
        spec.bvTree = true;
        // 10 x 10 tiles of 32 x 32 cells, kept as serialized bytes. The same bytes feed adding,
        // validation and the copy baseline, so the timings refer to equal data.
        for (const NavMeshTileWriter& w : NavMeshTileWriter::Layout(spec, 0, 0, 10, 10))
            blobs.push_back(w.Write());
    }
};

TileWorld& Tiles()
{
    static TileWorld w;
    return w;
}

void BM_TileAddRemove(benchmark::State& state)
{
    TileWorld& w = Tiles();
    NavMeshTestMesh t{8.0f};
    std::vector<dtTileRef> refs(w.blobs.size());
    for (auto _ : state)
    {
        // The flags of 0 do not hand the buffers to the mesh to free, so the blobs stay with
        // `TileWorld` and can be added again. Tiles added later find earlier neighbours in place,
        // so border links are made as the loop goes.
        for (size_t i = 0; i < w.blobs.size(); ++i)
            t.mesh.addTile(w.blobs[i].data(), int(w.blobs[i].size()), 0, 0, &refs[i]);
        // Empties the mesh for the next iteration, which adds tiles at the same grid places. While
        // the mesh empties, each removal also has to undo links from neighbours that are still
        // present.
        for (size_t i = 0; i < w.blobs.size(); ++i)
            t.mesh.removeTile(refs[i], nullptr, nullptr);
    }
}
BENCHMARK(BM_TileAddRemove)->Unit(benchmark::kMillisecond);

void BM_TileAddOnly(benchmark::State& state)
{
    TileWorld& w = Tiles();
    NavMeshTestMesh t{8.0f};
    std::vector<dtTileRef> refs(w.blobs.size());
    for (auto _ : state)
    {
        for (size_t i = 0; i < w.blobs.size(); ++i)
            t.mesh.addTile(w.blobs[i].data(), int(w.blobs[i].size()), 0, 0, &refs[i]);
        // The tiles must go before the next round can add them, but their removal is kept out of
        // this figure. The difference from the add-and-remove benchmark is roughly the cost of
        // removal.
        state.PauseTiming();
        for (size_t i = 0; i < w.blobs.size(); ++i)
            t.mesh.removeTile(refs[i], nullptr, nullptr);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TileAddOnly)->Unit(benchmark::kMillisecond);

void BM_TileValidationOnly(benchmark::State& state)
{
    TileWorld& w = Tiles();
    for (auto _ : state)
        for (const std::vector<unsigned char>& b : w.blobs)
            benchmark::DoNotOptimize(dtValidateTileData(b.data(), int(b.size())));
}
BENCHMARK(BM_TileValidationOnly)->Unit(benchmark::kMillisecond);

void BM_TileMemcpyBaseline(benchmark::State& state)
{
    TileWorld& w = Tiles();
    std::vector<unsigned char> out;
    // Sized once for the largest blob, so the timed loop neither allocates nor writes past the
    // end.
    for (const std::vector<unsigned char>& b : w.blobs)
        out.resize(std::max(out.size(), b.size()));
    for (auto _ : state)
        for (const std::vector<unsigned char>& b : w.blobs)
        {
            std::memcpy(out.data(), b.data(), b.size());
            // Makes the copied bytes count as used; without it the compiler could drop copies that
            // nothing reads.
            benchmark::ClobberMemory();
        }
}
BENCHMARK(BM_TileMemcpyBaseline)->Unit(benchmark::kMillisecond);

// --- height mesh -----------------------------------------------------------
// The engine is started once for the benchmarks below (the asset is an
// engine object and the manager allocates through the engine).
void StartEngine()
{
    // The initialiser of a function-local static runs on the first call alone, so the worlds can
    // each call this in whatever order the benchmarks are picked. The runtime has to be up before
    // the engine is initialised.
    static const bool s_Started = [] {
        RuntimeInitialize();
        return InitializeEngineNoGraphics();
    }();
    (void)s_Started;
}

struct HeightWorld
{
    static const int kGrid = 64;
    // Declared before `query`, which is given pointers to these arrays. Members are destroyed in
    // reverse order, so the arrays outlive the query.
    NavMeshData::HeightMeshArray meshes{kMemAI};
    NavMeshData::HeightmapArray heightmaps{kMemAI};
    HeightMeshQuery query;
    std::vector<float> agents; // x, y, z per agent
    static float Hill(float x, float z) { return 0.5f * std::sin(x * 0.3f) + 0.4f * std::cos(z * 0.2f); }
    HeightWorld()
    {
        StartEngine();
        HeightMeshData mesh;
        // 65 x 65 vertices, one more per side than cells, stored row by row. Vertex (x, z) is
        // therefore number z * 65 + x, which the index arithmetic below relies on.
        for (int z = 0; z <= kGrid; ++z)
            for (int x = 0; x <= kGrid; ++x)
                mesh.m_Vertices.push_back(Vector3f(float(x), Hill(float(x), float(z)), float(z)));
        for (int z = 0; z < kGrid; ++z)
            for (int x = 0; x < kGrid; ++x)
            {
                // The corners of one cell. For x 1 and z 2 they are a 131, b 132, c 196 and d 197,
                // giving the triangles (131, 196, 132) and (132, 196, 197). Two triangles in each
                // of 64 x 64 cells make 8,192.
                const int a = z * (kGrid + 1) + x, b = a + 1, c = a + kGrid + 1, d = c + 1;
                const int tris[6] = {a, c, b, b, c, d};
                for (int k : tris)
                    mesh.m_Indices.push_back(k);
            }
        // The tree is built from the finished vertices and indices, and the bounds are set next.
        // Both must be in place before the mesh is put into the array that the query and `Plain`
        // read.
        BuildBVTree(mesh.m_Vertices, mesh.m_Indices, mesh.m_Nodes, 4);
        MinMaxAABB box;
        for (const Vector3f& v : mesh.m_Vertices)
            box.Encapsulate(v);
        mesh.m_Bounds = AABB(box);
        meshes.push_back(mesh);
        // A radius of 0 is raised to the smallest one, so the sampled square
        // is a point for the plain loop's purposes.
        query.Init(0.42f, 0.0f);
        query.AddHeightData(1, &meshes, &heightmaps);
        std::mt19937 rng(7);
        // Keeps agents half a cell inside the border, so each stands over the mesh.
        std::uniform_real_distribution<float> u(0.5f, float(kGrid) - 0.5f);
        for (int i = 0; i < 1000; ++i)
        {
            const float x = u(rng), z = u(rng);
            // Starts 0.2 above the curve, so refinement has a height to correct. The triangles
            // only approximate `Hill` between vertices, which is why results are checked against
            // `Plain` and not against the curve.
            agents.insert(agents.end(), {x, Hill(x, z) + 0.2f, z});
        }
    }
    // Every triangle under the point, the highest below the point lifted by
    // the vertical offset kept.
    bool Plain(float* pos) const
    {
        const HeightMeshData& mesh = meshes[0];
        const float top = pos[1] + query.GetVerticalOffset();
        float best = -FLT_MAX;
        bool found = false;
        // Scans each triangle in full, with no early exit, because a later one may lie higher and
        // still be under `top`. A surface exactly at `top` is not taken. If none qualifies, `pos`
        // keeps its height and the result is false.
        for (size_t t = 0; t + 2 < mesh.m_Indices.size(); t += 3)
        {
            const Vector3f& a = mesh.m_Vertices[mesh.m_Indices[t]];
            const Vector3f& b = mesh.m_Vertices[mesh.m_Indices[t + 1]];
            const Vector3f& c = mesh.m_Vertices[mesh.m_Indices[t + 2]];
            float h = 0.0f;
            if (!dtClosestHeightPointTriangle(pos, &a.x, &b.x, &c.x, h))
                continue;
            if (h > best && h < top)
            {
                best = h;
                found = true;
            }
        }
        if (found)
            pos[1] = best;
        return found;
    }
};

HeightWorld& Heights()
{
    static HeightWorld w;
    return w;
}

void BM_SetPositionHeightOurs(benchmark::State& state)
{
    HeightWorld& w = Heights();
    std::vector<float> ours = w.agents, plain = w.agents;
    int differing = 0;
    for (size_t i = 0; i < w.agents.size(); i += 3)
    {
        const bool a = w.query.SetPositionHeight(&ours[i]);
        const bool b = w.Plain(&plain[i]);
        // Both sides must agree on whether a surface was found as well as on its height, to within
        // 0.002.
        differing += a != b || std::fabs(ours[i + 1] - plain[i + 1]) > 2e-3f;
    }
    if (differing)
        state.SkipWithError("heights differ from the plain loop");
    std::vector<float> work;
    for (auto _ : state)
    {
        // Refinement writes the height in place, so each iteration starts again from the unrefined
        // agents; otherwise later iterations would time positions already on the surface. The
        // plain loop makes the same copy, so it weighs on both sides.
        work = w.agents;
        for (size_t i = 0; i < work.size(); i += 3)
            benchmark::DoNotOptimize(w.query.SetPositionHeight(&work[i]));
    }
}
BENCHMARK(BM_SetPositionHeightOurs)->Unit(benchmark::kMicrosecond);

void BM_SetPositionHeightPlainLoop(benchmark::State& state)
{
    HeightWorld& w = Heights();
    std::vector<float> work;
    for (auto _ : state)
    {
        work = w.agents;
        for (size_t i = 0; i < work.size(); i += 3)
            benchmark::DoNotOptimize(w.Plain(&work[i]));
    }
}
BENCHMARK(BM_SetPositionHeightPlainLoop)->Unit(benchmark::kMicrosecond);

// --- manager paths ---------------------------------------------------------
struct ManagerPathWorld
{
    static const int kTiles = 2;
    static const int kCells = 16;
    NavMeshData* data = nullptr;
    NavMeshManager* manager = nullptr;
    dtNavMeshQuery* direct = nullptr;
    dtQueryFilter filter;
    std::vector<Vector3f> sources, targets;
    ManagerPathWorld()
    {
        StartEngine();
        const int n = kTiles * kCells;
        std::mt19937 rng(5);
        const std::vector<char> open = MazeOpenEdges(n, rng);
        NavMeshTileWriter::GridSpec spec = NavGrid(0, 0, kCells);
        // Same table layout as the larger maze, but with `n` at 2 * 16 = 32 cells per row.
        spec.edgeOpen = [open, n](int gx, int gz, int side) { return open[size_t(gz * n + gx) * 4 + side / 2] != 0; };
        data = static_cast<NavMeshData*>(Object::Produce(NavMeshData::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        NavMeshParams params;
        // Has to agree with the grid the tiles are written on. The query points below rely on it
        // too: two tiles of 8 units, less a margin of 0.1, give the range 0.1 to 15.9.
        params.tileSize = 8.0f;
        params.walkableHeight = 2.0f;
        params.walkableRadius = 0.5f;
        params.walkableClimb = 0.5f;
        params.cellSize = 0.25f;
        data->SetNavMeshParams(params);
        for (const NavMeshTileWriter& w : NavMeshTileWriter::Layout(spec, 0, 0, kTiles, kTiles))
        {
            // The asset takes its tiles as serialized bytes, so each written tile is copied into
            // one of its records. They have to be in the asset before `LoadData` is called on it.
            const std::vector<unsigned char> blob = w.Write();
            NavMeshTileData tile;
            tile.m_MeshData.assign(blob.begin(), blob.end());
            data->GetNavMeshTiles().push_back(tile);
        }
        manager = new NavMeshManager();
        manager->LoadData(data);
        // Searches the manager's own mesh, so the two sides differ in the calls made and not in
        // the data. The pointer is fetched after the asset is loaded.
        direct = dtAllocNavMeshQuery(manager->GetInternalNavMesh(), 4096);
        std::uniform_real_distribution<float> u(0.1f, float(kTiles) * 8.0f - 0.1f);
        for (int i = 0; i < 200; ++i)
        {
            sources.push_back(Vector3f(u(rng), 0.0f, u(rng)));
            targets.push_back(Vector3f(u(rng), 0.0f, u(rng)));
        }
    }
    // Returns the number of corners, or 0 when no path was computed. `corners` must have room for
    // 256 entries, the same limit that `Direct` uses, since a different limit could make the
    // counts disagree.
    int Manager(int i, NavMeshPath& path, Vector3f* corners)
    {
        if (manager->CalculatePolygonPath(&path, sources[size_t(i)], targets[size_t(i)], filter) == 0)
            return 0;
        return manager->CalculatePathCorners(corners, 256, path);
    }
    // The core's calls for the same question, made directly.
    int Direct(int i, dtPolyRef* polys, int maxPolys, Vector3f* corners)
    {
        const Vector3f& extents = manager->GetQueryExtents();
        dtPolyRef startRef = 0, endRef = 0;
        float startPos[3], endPos[3];
        direct->findNearestPoly(&targets[size_t(i)].x, &extents.x, &filter, &endRef, endPos);
        direct->findNearestPoly(&sources[size_t(i)].x, &extents.x, &filter, &startRef, startPos);
        if (startRef == 0 || endRef == 0)
            return 0;
        // One update with a budget of 65,535 steps stands in for the whole search, ample for a
        // maze of 32 x 32 = 1,024 polygons. The failure checks let a partial corridor through,
        // since partial is a detail of a status and not a failure.
        dtStatus status = direct->initSlicedFindPath(startRef, endRef, startPos, endPos, &filter);
        if (!dtStatusFailed(status))
            status = direct->updateSlicedFindPath(65535, nullptr);
        int n = 0;
        if (!dtStatusFailed(status))
            status = direct->finalizeSlicedFindPath(&n);
        // `getPath` overwrites `n` with the number of polygons it copied, so the straight path
        // below reads no further than the filled part of `polys`.
        if (dtStatusFailed(status) || dtStatusFailed(direct->getPath(polys, &n, maxPolys)) || n == 0)
            return 0;
        int count = 0;
        // The corners are written as packed floats straight into the `Vector3f` array, which
        // relies on that type being three floats with no padding. Flags and polygon references are
        // not needed for a corner count, so null is passed.
        direct->findStraightPath(startPos, endPos, polys, n, &corners[0].x, nullptr, nullptr, &count, 256);
        return count;
    }
};

ManagerPathWorld& ManagerPaths()
{
    static ManagerPathWorld w;
    return w;
}

void BM_PathCornersThroughManager(benchmark::State& state)
{
    ManagerPathWorld& w = ManagerPaths();
    NavMeshPath path;
    std::vector<Vector3f> corners(256), directCorners(256);
    std::vector<dtPolyRef> polys(4096);
    int differing = 0;
    // Compares the number of corners, not their positions. It also takes both queries through the
    // 200 pairs once before timing starts.
    for (int i = 0; i < 200; ++i)
        differing += w.Manager(i, path, corners.data()) != w.Direct(i, polys.data(), int(polys.size()), directCorners.data());
    if (differing)
        state.SkipWithError("corner counts differ from the direct calls");
    for (auto _ : state)
        for (int i = 0; i < 200; ++i)
            benchmark::DoNotOptimize(w.Manager(i, path, corners.data()));
}
BENCHMARK(BM_PathCornersThroughManager)->Unit(benchmark::kMillisecond);

void BM_PathCornersDirect(benchmark::State& state)
{
    ManagerPathWorld& w = ManagerPaths();
    std::vector<Vector3f> corners(256);
    std::vector<dtPolyRef> polys(4096);
    for (auto _ : state)
        for (int i = 0; i < 200; ++i)
            benchmark::DoNotOptimize(w.Direct(i, polys.data(), int(polys.size()), corners.data()));
}
BENCHMARK(BM_PathCornersDirect)->Unit(benchmark::kMillisecond);

// --- crowd -------------------------------------------------------------------
// An open 64 x 64 field of 8 x 8 tiles, one polygon per unit cell; agents
// walk between random points and are sent on again when they arrive.
struct CrowdWorld
{
    // Seeding with the agent count makes each crowd size repeatable from run to run. The order
    // below matters: the crowd is sized first, then given its avoidance settings and mesh, and
    // only then its agents.
    explicit CrowdWorld(int agents) : rng(unsigned(agents))
    {
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
            {
                NavMeshTileWriter::GridSpec spec;
                spec.tileX = x;
                spec.tileY = y;
                spec.tileSize = 8.0f;
                spec.cells = 8;
                mesh.Add(NavMeshTileWriter::Grid(spec));
            }
        crowd.init(agents);
        // The same numbers that `BM_SampleVelocity` uses for its slot 4, so the crowd's sampling
        // cost can be set beside that benchmark. They go into each slot from 1 up, while slot 0 is
        // left as `init` made it.
        const dtObstacleAvoidanceParams slot4 = {0.7f, 0.2f, 0.1f, 2.0f, 7, 3, 3};
        for (int i = 1; i < DT_CROWD_MAX_AVOIDANCE_PARAMS; ++i)
            crowd.setObstacleAvoidanceParams(i, &slot4);
        crowd.setNavMesh(&mesh.mesh, nullptr, 5.0f, 4096);
        dtCrowdAgentParams p;
        // Fields not named below are read as zero by the crowd instead of holding stack contents.
        std::memset(&p, 0, sizeof(p));
        p.radius = 0.3f;
        p.height = 2.0f;
        p.acceleration = 8.0f;
        p.speed = 3.5f;
        p.areaMask = ~0u;
        p.avoidancePriority = 50;
        p.behaviourFlags = kCrowdAvoidance | kCrowdAutoBraking | kCrowdAutoTraverseOffMeshLink;
        p.avoidanceType = 4;
        for (int i = 0; i < agents; ++i)
        {
            dtCrowdHandle h = -1;
            float pos[3];
            Random(pos);
            // Only agents that the crowd accepted are kept, so `handles` can be shorter than the
            // number asked for. The `agents` counter reports this real size.
            if (crowd.addAgent(h, pos, &p))
                handles.push_back(h);
        }
        for (int h : handles)
            SendOn(h);
        // Past the first searches, into walking.
        for (int f = 0; f < 90; ++f)
            Frame();
    }
    void Random(float* pos)
    {
        // Stays one unit inside the 64 x 64 field, away from its outer edge.
        std::uniform_real_distribution<float> u(1.0f, 63.0f);
        pos[0] = u(rng);
        pos[1] = 0.0f;
        pos[2] = u(rng);
    }
    void SendOn(int h)
    {
        float target[3];
        Random(target);
        crowd.requestMoveTarget(h, target);
    }
    void Frame()
    {
        // The crowd moves first, then agents close to their goal get a new one, so the crowd keeps
        // walking however many frames the benchmark asks for. The sending on is part of the timed
        // frame.
        crowd.update(1.0f / 30.0f);
        for (int h : handles)
        {
            const dtCrowdAgent* a = crowd.getAgent(h);
            // A pending target is left alone, as replacing it each frame would keep restarting its
            // search. A negative remaining distance is not a real distance and would pass the test
            // against 0.5, so it is ruled out first.
            if (a->agentState == DT_CROWDAGENT_STATE_WALKING && !(a->agentFlags & DT_CROWDAGENT_TARGET_PENDING) && a->remainingDistance >= 0.0f &&
                a->remainingDistance < 0.5f)
                SendOn(h);
        }
    }
    NavMeshTestMesh mesh;
    dtCrowd crowd;
    std::vector<int> handles;
    std::mt19937 rng;
};

CrowdWorld& Crowd(int agents)
{
    static std::unordered_map<int, CrowdWorld*> worlds;
    // A reference to the map's slot, so the new world is stored in the map itself. The worlds are
    // kept for the whole process: both crowd benchmarks share them, and repeated runs carry on
    // from where the agents last stood.
    CrowdWorld*& w = worlds[agents];
    if (!w)
        w = new CrowdWorld(agents);
    return *w;
}

void BM_CrowdFrame(benchmark::State& state)
{
    CrowdWorld& w = Crowd(int(state.range(0)));
    for (auto _ : state)
        w.Frame();
    // Engine blocks handed out by one more steady frame.
    EngineAllocationCount count;
    count.Start();
    // Calls the crowd directly and not through `Frame`, so no agent is sent on inside the counted
    // step.
    w.crowd.update(1.0f / 30.0f);
    state.counters["allocations_per_frame"] = double(count.Stop());
    state.counters["agents"] = double(w.handles.size());
}
BENCHMARK(BM_CrowdFrame)->Arg(100)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

// The same agents' corridors walked with the two bare calls a follower needs.
void BM_CrowdBareCalls(benchmark::State& state)
{
    CrowdWorld& w = Crowd(int(state.range(0)));
    // A separate query, so the crowd's own search state is not disturbed while its agents are
    // read.
    dtNavMeshQuery* query = dtAllocNavMeshQuery(&w.mesh.mesh, 512);
    dtQueryFilter filter;
    float corners[12], result[3], next[3];
    unsigned char flags[4];
    // The buffers match the limits passed below: 4 corners of three floats with 4 flags and
    // references, and 16 visited polygons. Raising a limit means enlarging its buffer too.
    dtPolyRef refs[4], visited[16];
    for (auto _ : state)
    {
        for (int h : w.handles)
        {
            const dtCrowdAgent& a = *w.crowd.getAgent(h);
            const dtPathCorridor& c = a.pathCorridor;
            int n = 0;
            query->findStraightPath(c.getPos(), c.getTarget(), c.getPath(), c.getPathCount(), corners, flags, refs, &n, 4);
            // One frame's step from the corridor position: at 3.5 units per second it is about
            // 0.117 units, a fraction of a unit cell. Nothing is written back to the agent, so
            // each iteration repeats the same work.
            dtVmad(next, c.getPos(), a.velocity, 1.0f / 30.0f);
            int nvisited = 0;
            query->moveAlongSurface(c.getFirstPoly(), c.getPos(), next, &filter, result, visited, &nvisited, 16);
            benchmark::DoNotOptimize(result);
        }
    }
    dtFreeNavMeshQuery(query);
}
BENCHMARK(BM_CrowdBareCalls)->Arg(100)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

// Neighbour sets of 1,000 agents: the grid against every pair.
struct NeighbourWorld
{
    NeighbourWorld()
    {
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> u(0.0f, 64.0f);
        for (int i = 0; i < kAgents; ++i)
        {
            x[i] = u(rng);
            z[i] = u(rng);
        }
        // An item 0.6 wide in cells of 7.6 touches at most 2 x 2 = 4 of them, so 8 entries per
        // agent leave room to spare.
        grid.init(8 * kAgents);
    }
    static const int kAgents = 1000;
    // `range` is the agent's radius plus two seconds at 3.5 units per second: 0.3 + 7 = 7.3.
    // `Grid` and `Brute` both use it as half the side of a square, not as a circle's radius.
    const float radius = 0.3f, range = 0.3f + 3.5f * 2.0f;
    float x[kAgents], z[kAgents];
    dtProximityGrid grid;
    int Grid(std::vector<uint16_t>& out)
    {
        // Cells as the crowd sizes them: the mean of 2 r + T |v| at full speed.
        const float cell = 2.0f * radius + 2.0f * 3.5f;
        // The grid is set up anew on each call, so filling and indexing are timed together with
        // the queries, as a crowd frame would pay for them.
        grid.resetCellSize(cell, cell);
        for (int i = 0; i < kAgents; ++i)
        {
            const float rect[4] = {x[i] - radius, z[i] - radius, x[i] + radius, z[i] + radius};
            grid.addItem(i, rect);
        }
        // Laid out for queries, as the crowd does once it has inserted all.
        grid.indexCells();
        int total = 0;
        uint16_t ids[64];
        for (int i = 0; i < kAgents; ++i)
        {
            const float rect[4] = {x[i] - range, z[i] - range, x[i] + range, z[i] + range};
            // At most 64 ids come back per agent, whereas `Brute` counts without a limit, so the
            // two totals need not be equal where agents stand close together.
            const int n = grid.queryItems(rect, ids, 64);
            total += n;
            // Per-agent counts are written only if the caller passes a vector, which must then
            // hold `kAgents` entries. The benchmarks pass an empty one and use the total.
            if (!out.empty())
                out[size_t(i)] = uint16_t(n);
        }
        return total;
    }
    int Brute(std::vector<uint16_t>& out)
    {
        int total = 0;
        for (int i = 0; i < kAgents; ++i)
        {
            int n = 0;
            for (int j = 0; j < kAgents; ++j)
            {
                const float dx = std::fabs(x[j] - x[i]), dz = std::fabs(z[j] - z[i]);
                // Overlap of the query square with the neighbour's own square: the centres may be
                // up to 7.3 + 0.3 = 7.6 apart on each axis. A neighbour 7.5 away in x and level in
                // z counts, one 7.7 away does not. The agent counts itself, its distance being 0.
                n += dx <= range + radius && dz <= range + radius;
            }
            total += n;
            if (!out.empty())
                out[size_t(i)] = uint16_t(n);
        }
        return total;
    }
};

void BM_ProximityGridNeighbours(benchmark::State& state)
{
    static NeighbourWorld w;
    std::vector<uint16_t> none;
    for (auto _ : state)
        benchmark::DoNotOptimize(w.Grid(none));
}
BENCHMARK(BM_ProximityGridNeighbours)->Unit(benchmark::kMicrosecond);

void BM_ProximityBruteForce(benchmark::State& state)
{
    // A world of its own, but the fixed seed gives it the same positions as the one in the grid
    // benchmark.
    static NeighbourWorld w;
    std::vector<uint16_t> none;
    for (auto _ : state)
        benchmark::DoNotOptimize(w.Brute(none));
}
BENCHMARK(BM_ProximityBruteForce)->Unit(benchmark::kMicrosecond);

// One agent among six neighbours and four walls, sampled with a slot.
void BM_SampleVelocity(benchmark::State& state)
{
    const uint8_t slots[2][3] = {{5, 2, 1}, {7, 3, 3}};
    // An argument of 4 takes the second row and other values the first; both rows share the same
    // weights, so the timings differ by the sampling pattern alone.
    const uint8_t* s = slots[state.range(0) == 4 ? 1 : 0];
    const dtObstacleAvoidanceParams params = {0.7f, 0.2f, 0.1f, 2.0f, s[0], s[1], s[2]};
    dtObstacleAvoidanceQuery q;
    const float pos[3] = {0, 0, 0}, vel[3] = {1, 0, 0.2f}, desired[3] = {3, 0, 0.5f};
    float chosen[3];
    for (auto _ : state)
    {
        // Obstacles pile up in the query until it is reset, so without this each iteration would
        // sample against more of them than the last.
        q.reset(pos, 0.4f, 2.0f);
        for (int i = 0; i < 6; ++i)
        {
            // Circles one unit apart in x, cycling through z -1, 0 and 1, and closing in on the
            // agent at 0.5. For i 4 the position is (5.5, 0, 0).
            const float p[3] = {1.5f + float(i), 0, float(i % 3) - 1.0f}, v[3] = {-0.5f, 0, 0};
            q.addCircle(p, 0.4f, 0.5f, v, v);
        }
        for (int i = 0; i < 4; ++i)
        {
            const float a[3] = {-5, 0, 2.0f + float(i)}, b[3] = {5, 0, 2.0f + float(i)};
            q.addBoundarySegment(a, b);
        }
        benchmark::DoNotOptimize(q.sampleVelocityAdaptive(vel, desired, 0.4f, 2.0f, 3.5f, chosen, 2.0f, &params, nullptr));
    }
}
BENCHMARK(BM_SampleVelocity)->Arg(1)->Arg(4);

// --- carving ---------------------------------------------------------------
// A tile of 1,024 quads (8 x 8, cells of 0.25) carved by 1 or 10 boxes,
// beside adding that source tile to a navmesh (the baseline: what a tile
// costs the live mesh anyway). Targets: 20x (1 box) and 60x (10 boxes).
const std::vector<unsigned char>& CarveSource()
{
    static const std::vector<unsigned char> blob = [] {
        NavMeshTileWriter::GridSpec spec;
        spec.tileSize = 8.0f;
        spec.cells = 32;
        return NavMeshTileWriter::Grid(spec).Write();
    }();
    return blob;
}

std::vector<NavMeshCarveData> CarveBoxes(int count)
{
    std::vector<NavMeshCarveData> boxes;
    for (int i = 0; i < count; ++i)
    {
        NavMeshCarveData box;
        box.shape = kObstacleShapeBox;
        // Rows of five, 1.2 apart in x and 4 apart in z: box 7 is at x 3.6, z 6. The boxes are 0.6
        // wide, so they do not touch each other. Two rows fit the 8-unit tile; from an eleventh
        // box on, z would be 10, outside it.
        box.position = Vector3f(1.2f + 0.6f * float(i % 5) * 2.0f, 0.5f, 2.0f + 4.0f * float(i / 5));
        box.extents = Vector3f(0.3f, 0.5f, 0.3f);
        // Derived from position and extents, so it has to be set after both.
        box.bounds = MinMaxAABB(box.position - box.extents, box.position + box.extents);
        boxes.push_back(box);
    }
    return boxes;
}

void BM_CarveTile(benchmark::State& state)
{
    StartEngine();
    const std::vector<unsigned char>& source = CarveSource();
    const std::vector<NavMeshCarveData> boxes = CarveBoxes(int(state.range(0)));
    for (auto _ : state)
    {
        unsigned char* data = nullptr;
        int size = 0;
        benchmark::DoNotOptimize(CarveNavMeshTile(&data, &size, source.data(), int(source.size()), unsigned(boxes.size()), boxes.data(), 2.0f,
                                                  0.5f, 8.0f));
        // Each carve returns a new buffer that the caller owns. Freeing it inside the loop keeps
        // memory flat, and its small cost is part of the timing.
        dtFree(data);
    }
}
BENCHMARK(BM_CarveTile)->Arg(1)->Arg(10)->Unit(benchmark::kMicrosecond);

void BM_CarveSourceAddTile(benchmark::State& state)
{
    StartEngine();
    const std::vector<unsigned char>& source = CarveSource();
    NavMeshTestMesh t{8.0f};
    for (auto _ : state)
    {
        dtTileRef ref = 0;
        t.mesh.addTile(source.data(), int(source.size()), 0, 0, &ref);
        // Removing the tile makes its place free for the next add, but does not belong to the
        // baseline.
        state.PauseTiming();
        t.mesh.removeTile(ref, nullptr, nullptr);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CarveSourceAddTile)->Unit(benchmark::kMicrosecond);

// --- components ------------------------------------------------------------
// The objects of the component benchmarks, over a loaded 4 x 4 tile mesh
// while the world plays.
struct ComponentWorld
{
    NavMeshData* data = nullptr;
    int layer = 0;
    std::vector<GameObject*> objects;
    explicit ComponentWorld(int tiles)
    {
        StartEngine();
        // The comma expression gives a function returning no value a place in a static
        // initialiser, so the handlers are set up once although several worlds are built. It comes
        // after `StartEngine` because it needs a running engine.
        static const bool handlers = (GameObject::InitializeMessageHandlers(), true);
        (void)handlers;
        SetIsWorldPlaying(true);
        data = static_cast<NavMeshData*>(Object::Produce(NavMeshData::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        data->SetNavMeshParams(navigation_tests::TestParams());
        NavMeshTileWriter::GridSpec spec = NavGrid(0, 0, 4);
        for (const NavMeshTileWriter& w : NavMeshTileWriter::Layout(spec, 0, 0, tiles, tiles))
        {
            const std::vector<unsigned char> blob = w.Write();
            NavMeshTileData tile;
            tile.m_MeshData.assign(blob.begin(), blob.end());
            data->GetNavMeshTiles().push_back(tile);
        }
        // Loads into the global manager, the one that `NavigationFrame` updates and the destructor
        // unloads from. The asset must have its parameters and tiles by now.
        layer = GetNavMeshManager().LoadData(data);
    }
    ~ComponentWorld()
    {
        // Teardown runs against the order of setup: objects go while the navmesh they use is still
        // loaded, then the mesh is unloaded, and only then is the asset behind it destroyed. A
        // layer of 0 means that nothing was loaded.
        for (GameObject* go : objects)
            DestroyObjectHighLevel(go, true);
        if (layer != 0)
            GetNavMeshManager().UnloadData(layer);
        DestroySingleObject(data);
        SetIsWorldPlaying(false);
    }
    template<class T>
    T& Add(const Vector3f& position)
    {
        // The position is set before the component is added, so the component finds its object
        // already in place. The object is recorded in `objects`, which leaves its destruction to
        // the world.
        GameObject& go = CreateGameObject("Bench", "Transform", nullptr);
        go.GetComponentTransform().SetPosition(position);
        objects.push_back(&go);
        return *static_cast<T*>(AddComponent(go, T::GetClassIDStatic(), nullptr, nullptr));
    }
};

void NavigationFrame()
{
    // The two halves of the manager's frame, in the order the benchmarks rely on: the main update,
    // then the part that follows scripts.
    GetNavMeshManager().Update();
    GetNavMeshManager().UpdatePostScript();
}

// A frame of the navigation updates with 100 idle obstacles beside one
// with none (target 1.05x).
void BM_FrameIdleObstacles(benchmark::State& state)
{
    ComponentWorld world(4);
    // Ten obstacles to a row, 3 units apart: number 23 stands at x 10, z 7. An argument of 0 adds
    // none and serves as the baseline.
    for (int i = 0; i < state.range(0); ++i)
        world.Add<NavMeshObstacle>(Vector3f(1.0f + float(i % 10) * 3.0f, 0.5f, 1.0f + float(i / 10) * 3.0f)).SetCarving(true);
    // These untimed frames let the new obstacles be carved, so the timed loop sees them at rest
    // and not the one-time carving.
    NavigationFrame();
    NavigationFrame();
    // The idle obstacles are carving (not merely left out of the frame).
    int carving = 0;
    for (int i = 0; i < GetNavMeshManager().GetObstacleCount(); ++i)
        carving += GetNavMeshManager().GetObstacleInfo(i)->carveHandle != -1 ? 1 : 0;
    for (auto _ : state)
        NavigationFrame();
    state.counters["carving"] = double(carving);
}
BENCHMARK(BM_FrameIdleObstacles)->Arg(0)->Arg(100)->Unit(benchmark::kMicrosecond);

// The transform write-back of 1,000 agents in the crowd beside a plain loop
// setting as many positions and rotations (target 1.5x).
void BM_AgentWriteBack(benchmark::State& state)
{
    ComponentWorld world(4);
    std::vector<NavMeshAgent*> agents;
    // 40 agents to a row, 0.8 apart in x and 1.2 in z, so the 1,000 fill 25 rows. Number 45 stands
    // at x 4.5, z 1.7.
    for (int i = 0; i < 1000; ++i)
        agents.push_back(&world.Add<NavMeshAgent>(Vector3f(0.5f + float(i % 40) * 0.8f, 0.0f, 0.5f + float(i / 40) * 1.2f)));
    for (auto _ : state)
        for (NavMeshAgent* agent : agents)
        {
            Transform* transform = nullptr;
            // Called on each agent directly, with no crowd update in between, so the figure holds
            // the write-back and not the simulation.
            benchmark::DoNotOptimize(agent->UpdateTransformGetMessageMask(0.02f, &transform));
        }
}
BENCHMARK(BM_AgentWriteBack)->Unit(benchmark::kMicrosecond);

void BM_AgentWriteBackPlainLoop(benchmark::State& state)
{
    ComponentWorld world(4);
    std::vector<Transform*> transforms;
    for (int i = 0; i < 1000; ++i)
    {
        GameObject& go = CreateGameObject("Plain", "Transform", nullptr);
        // Handing the object to the world has it destroyed together with the world, as `Add` does
        // for its own.
        world.objects.push_back(&go);
        transforms.push_back(&go.GetComponentTransform());
    }
    float t = 0.0f;
    for (auto _ : state)
    {
        // Gives each iteration new positions and rotations, so the loop does not keep writing the
        // values already there. The quaternion has unit length for any `t`, since the squares of
        // sine and cosine sum to 1; it is a turn of 2t about y.
        t += 0.001f;
        for (size_t i = 0; i < transforms.size(); ++i)
            transforms[i]->SetPositionAndRotationWithoutNotification(Vector3f(float(i), 0.0f, t), Quaternionf(0.0f, std::sin(t), 0.0f, std::cos(t)));
    }
}
BENCHMARK(BM_AgentWriteBackPlainLoop)->Unit(benchmark::kMicrosecond);
}
