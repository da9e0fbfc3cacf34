#pragma once
// A navmesh over writer-made tiles for tests and benchmarks: it keeps the
// blobs alive (the navmesh uses them in place) and adds them by layer.
#include <list>
#include <vector>
#include "Runtime/AI/NavMesh.h"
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
