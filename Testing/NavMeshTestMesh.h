#pragma once
// A navmesh over writer-made tiles for tests and benchmarks: it keeps the
// blobs alive (the navmesh uses them in place) and adds them by layer.
#include <algorithm>
#include <list>
#include <random>
#include <vector>
#include "Runtime/AI/NavMesh.h"
#include "Runtime/AI/NavMeshCommon.h"
#include "Runtime/AI/NavMeshQuery.h"
#include "Tools/BuildWriter/NavMeshTileWriter.h"

class NavMeshTestMesh
{
public:
    explicit NavMeshTestMesh(float tileSize = 8.0f, float walkableRadius = 0.5f, float walkableClimb = 0.5f, float cellSize = 0.25f)
    {
        dtNavMeshParams params;
        params.tileSize = tileSize;
        params.walkableHeight = 2.0f;
        params.walkableRadius = walkableRadius;
        params.walkableClimb = walkableClimb;
        params.cellSize = cellSize;
        mesh.init(&params);
    }
    dtStatus Add(const NavMeshTileWriter& writer, int layer = 0, dtTileRef* ref = nullptr)
    {
        return AddBytes(writer.Write(), layer, ref);
    }
    dtStatus AddBytes(const std::vector<unsigned char>& bytes, int layer = 0, dtTileRef* ref = nullptr)
    {
        blobs.push_back(bytes);
        std::vector<unsigned char>& kept = blobs.back();
        return mesh.addTile(kept.data(), int(kept.size()), 0, layer, ref);
    }
    // Every polygon reference of every tile present.
    std::vector<dtPolyRef> AllPolygons() const
    {
        std::vector<dtPolyRef> refs;
        for (int i = 0; i < mesh.getMaxTiles(); ++i)
        {
            const dtMeshTile* tile = mesh.getTile(i);
            if (!tile->header)
                continue;
            for (int p = 0; p < tile->header->polyCount; ++p)
                refs.push_back(mesh.getPolyRefBase(tile) | dtPolyRef(p));
        }
        return refs;
    }

    dtNavMesh mesh;
    std::list<std::vector<unsigned char>> blobs;
};

// A tile-sized grid spec: tile (x, y) of `cells` x `cells` unit-ish cells.
inline NavMeshTileWriter::GridSpec NavGrid(int x, int y, int cells = 4, float tileSize = 8.0f)
{
    NavMeshTileWriter::GridSpec spec;
    spec.tileX = x;
    spec.tileY = y;
    spec.cells = cells;
    spec.tileSize = tileSize;
    return spec;
}

// A maze over an n x n grid of cells: the edges of a random spanning tree
// (a depth-first walk from cell 0) are open, so exactly one route joins any
// two cells. Entry c * 4 + d is the edge of cell c towards direction d
// (0 +x, 1 +z, 2 -x, 3 -z); the walk draws from rng.
inline std::vector<char> MazeOpenEdges(int n, std::mt19937& rng)
{
    std::vector<char> open(size_t(n) * size_t(n) * 4, 0), seen(size_t(n) * size_t(n), 0);
    std::vector<int> stack = {0};
    seen[0] = 1;
    const int dx[4] = {1, 0, -1, 0}, dz[4] = {0, 1, 0, -1};
    while (!stack.empty())
    {
        const int c = stack.back(), cx = c % n, cz = c / n;
        int options[4], m = 0;
        for (int d = 0; d < 4; ++d)
        {
            const int nx = cx + dx[d], nz = cz + dz[d];
            if (nx >= 0 && nz >= 0 && nx < n && nz < n && !seen[size_t(nz * n + nx)])
                options[m++] = d;
        }
        if (!m)
        {
            stack.pop_back();
            continue;
        }
        const int d = options[rng() % unsigned(m)], nc = (cz + dz[d]) * n + cx + dx[d];
        open[size_t(c) * 4 + size_t(d)] = 1;
        open[size_t(nc) * 4 + size_t((d + 2) % 4)] = 1;
        seen[size_t(nc)] = 1;
        stack.push_back(nc);
    }
    return open;
}

// Runs a whole sliced search; returns the finalize status and the corridor.
inline dtStatus FindPath(dtNavMeshQuery* q, dtPolyRef a, dtPolyRef b, const float* pa, const float* pb, const dtQueryFilter& filter,
    std::vector<dtPolyRef>& path, dtStatus* searchStatus = nullptr)
{
    dtStatus s = q->initSlicedFindPath(a, b, pa, pb, &filter);
    while (dtStatusInProgress(s))
        s = q->updateSlicedFindPath(100, nullptr);
    if (searchStatus)
        *searchStatus = s;
    int count = 0;
    const dtStatus f = q->finalizeSlicedFindPath(&count);
    path.assign(size_t(std::max(count, 1)), 0);
    int got = 0;
    q->getPath(path.data(), &got, int(path.size()));
    path.resize(size_t(got));
    return f;
}
