// The navigation core against plain baselines measured in the same run:
// - nearest polygon on a 64-tile mesh (tile walk and bounding-volume trees)
//   against a loop over every polygon, the answers checked equal;
// - paths across a 256 x 256-polygon maze against a plain Dijkstra over the
//   same link graph (std::priority_queue and std::unordered_map), equal
//   costs checked and the engine allocations of the searches counted;
// - adding and removing 100 tiles of 1,024 polygons (with border links)
//   against copying their bytes, and the validation pass alone.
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
#include "Runtime/AI/NavMeshCommon.h"
#include "Runtime/AI/NavMeshQuery.h"
#include "Testing/NavMeshTestMesh.h"
#include "Tools/BuildWriter/NavMeshTileWriter.h"
#include "bench/EngineAllocationCount.h"

namespace
{
// --- nearest polygon -------------------------------------------------------
struct NearestWorld
{
    NavMeshTestMesh t{8.0f};
    std::vector<dtPolyRef> all;
    std::vector<float> points; // centre x, y, z per query
    dtNavMeshQuery* q = nullptr;
    const float ext[3] = {0.6f, 1.0f, 0.6f};
    NearestWorld()
    {
        NavMeshTileWriter::GridSpec spec = NavGrid(0, 0, 8);
        spec.bvTree = true;
        spec.cellKind = [](int x, int z) { return (x * 7 + z * 3) % 5 == 0 ? 2 : 1; };
        spec.height = [](float x, float z) { return 0.05f * std::sin(x) + 0.05f * std::cos(z); };
        for (const NavMeshTileWriter& w : NavMeshTileWriter::Layout(spec, 0, 0, 8, 8))
            t.Add(w);
        all = t.AllPolygons();
        q = dtAllocNavMeshQuery(&t.mesh, 0);
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> u(0, 64);
        for (int i = 0; i < 1 << 20; ++i)
        {
            points.push_back(u(rng));
            points.push_back(0.5f);
            points.push_back(u(rng));
        }
    }
    ~NearestWorld() { dtFreeNavMeshQuery(q); }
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
            for (int a = 0; a < 3 && overlap; ++a)
            {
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
        if (ra != rb && !(rb && dtVdistSqr(&w.points[size_t(i) * 3], a) <= dtVdistSqr(&w.points[size_t(i) * 3], b) + 1e-6f))
            mismatches++;
    }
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
        spec.edgeOpen = [open, n](int gx, int gz, int side) { return open[size_t(gz * n + gx) * 4 + side / 2] != 0; };
        for (const NavMeshTileWriter& w : NavMeshTileWriter::Layout(spec, 0, 0, kTiles, kTiles))
            t.Add(w);
        all = t.AllPolygons();
        q = dtAllocNavMeshQuery(&t.mesh, 65534);
        for (int i = 0; i < 1000; ++i)
        {
            const dtPolyRef a = all[rng() % all.size()], b = all[rng() % all.size()];
            pairs.push_back({a, b});
            float pa[3], pb[3];
            const float far[3] = {-100, 0, -100};
            q->closestPointOnPoly(a, far, pa);
            q->closestPointOnPoly(b, far, pb);
            starts.insert(starts.end(), pa, pa + 3);
            ends.insert(ends.end(), pb, pb + 3);
        }
    }
    ~MazeWorld() { dtFreeNavMeshQuery(q); }

    static void Enter(const float* from, const float* left, const float* right, float* pos)
    {
        float d[3], rel[3];
        dtVsub(d, right, left);
        dtVsub(rel, from, left);
        const float len2 = dtVlenSqr(d);
        const float tt = len2 > 1e-4f ? std::min(0.95f, std::max(0.05f, dtVdot(rel, d) / len2)) : 0.0f;
        dtVmad(pos, left, d, tt);
    }
    // Our search; returns the corridor's cost walked as the search walks it, -1 when it ran out of nodes.
    float Ours(int i, std::vector<dtPolyRef>& path)
    {
        const float* pa = &starts[size_t(i) * 3];
        const float* pb = &ends[size_t(i) * 3];
        dtStatus s = q->initSlicedFindPath(pairs[size_t(i)].first, pairs[size_t(i)].second, pa, pb, &filter);
        while (dtStatusInProgress(s))
            s = q->updateSlicedFindPath(1 << 20, nullptr);
        int count = 0;
        const dtStatus f = q->finalizeSlicedFindPath(&count);
        int got = 0;
        q->getPath(path.data(), &got, int(path.size()));
        if (dtStatusDetail(f, kStatusOutOfNodes | kStatusPartialResult))
            return -1;
        float pos[3] = {pa[0], pa[1], pa[2]};
        float cost = 0;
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
    float Dijkstra(int i) const
    {
        struct State { float cost; float pos[3]; };
        const dtPolyRef a = pairs[size_t(i)].first, b = pairs[size_t(i)].second;
        const float* pa = &starts[size_t(i) * 3];
        const float* pb = &ends[size_t(i) * 3];
        std::unordered_map<dtPolyRef, State> best;
        typedef std::pair<float, dtPolyRef> Item;
        std::priority_queue<Item, std::vector<Item>, std::greater<Item>> open;
        best[a] = {0, {pa[0], pa[1], pa[2]}};
        open.push({0, a});
        while (!open.empty())
        {
            const Item top = open.top();
            open.pop();
            const State cur = best[top.second];
            if (top.first > cur.cost)
                continue;
            if (top.second == b)
                return cur.cost + dtVdist(cur.pos, pb);
            for (const dtLink* l = t.mesh.getFirstLink(top.second); l; l = t.mesh.getNextLink(l))
            {
                float left[3], right[3], pos[3];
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
    std::vector<dtPolyRef> path(70000);
    int compared = 0, differing = 0;
    for (int i = 0; i < 1000; ++i)
    {
        const float ours = w.Ours(i, path);
        if (ours < 0)
            continue;
        compared++;
        const float plain = w.Dijkstra(i);
        differing += std::fabs(ours - plain) > 1e-3f * (1 + plain);
    }
    if (differing)
        state.SkipWithError("path costs differ from the plain Dijkstra");
    EngineAllocationCount allocations;
    allocations.Start();
    for (int i = 0; i < 50; ++i)
        w.Ours(i, path);
    const size_t allocated = allocations.Stop();
    for (auto _ : state)
        for (int i = 0; i < 1000; ++i)
            benchmark::DoNotOptimize(w.Ours(i, path));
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
        for (size_t i = 0; i < w.blobs.size(); ++i)
            t.mesh.addTile(w.blobs[i].data(), int(w.blobs[i].size()), 0, 0, &refs[i]);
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
    for (const std::vector<unsigned char>& b : w.blobs)
        out.resize(std::max(out.size(), b.size()));
    for (auto _ : state)
        for (const std::vector<unsigned char>& b : w.blobs)
        {
            std::memcpy(out.data(), b.data(), b.size());
            benchmark::ClobberMemory();
        }
}
BENCHMARK(BM_TileMemcpyBaseline)->Unit(benchmark::kMillisecond);
}
