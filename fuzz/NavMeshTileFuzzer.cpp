// One navmesh tile from the input: through the two byte-order conversions
// (either order), then added beside a valid neighbour tile, then the nearest
// polygon, a path and a raycast across it. Whatever the bytes, a tile is
// either refused or every query on it stays inside its sections, and the
// conversions never write past the buffer.
//
// Input: byte 0 is the mode (bit 0: the tile is in the foreign byte order),
// then the tile blob.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "Runtime/AI/NavMesh.h"
#include "Runtime/AI/NavMeshCommon.h"
#include "Runtime/AI/NavMeshQuery.h"
#include "Runtime/AI/NavMeshTile.h"
#include "Tools/BuildWriter/NavMeshTileWriter.h"

namespace
{
void Check(bool condition)
{
    if (!condition)
        abort();
}

const std::vector<unsigned char>& Neighbour()
{
    static const std::vector<unsigned char> blob = [] {
        NavMeshTileWriter::GridSpec spec;
        spec.cells = 3;
        spec.tileSize = 8.0f;
        return NavMeshTileWriter::Grid(spec).Write();
    }();
    return blob;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    const bool foreign = data[0] & 1;
    const int n = int(size - 1);
    // 16-byte aligned, with a guard byte beyond the blob.
    unsigned char* tile = static_cast<unsigned char*>(dtAlloc(n + 1));
    Check(tile != nullptr);
    if (n)
        std::memcpy(tile, data + 1, size_t(n));
    tile[n] = 0xA5;
    if (n >= int(sizeof(dtTileHeader)))
    {
        if (foreign && dtNavMeshHeaderSwapEndian(tile))
            dtNavMeshDataSwapEndian(tile, n);
        else if (!foreign)
        {
            // Native: there and back again gives the same bytes.
            std::vector<unsigned char> copy(tile, tile + n);
            if (dtNavMeshDataSwapEndian(tile, n))
            {
                Check(dtNavMeshHeaderSwapEndian(tile));
                Check(dtNavMeshHeaderSwapEndian(tile));
                Check(dtNavMeshDataSwapEndian(tile, n));
                Check(std::memcmp(copy.data(), tile, size_t(n)) == 0);
            }
        }
    }
    Check(tile[n] == 0xA5);

    dtNavMesh mesh;
    const dtNavMeshParams params = {8.0f, 2.0f, 0.5f, 0.5f, 0.25f};
    Check(mesh.init(&params) == kStatusSuccess);
    const std::vector<unsigned char>& neighbour = Neighbour();
    Check(mesh.addTile(neighbour.data(), int(neighbour.size()), 0, 0, nullptr) == kStatusSuccess);
    dtTileRef ref = 0;
    const dtStatus added = mesh.addTile(tile, n, 0, 0, &ref);
    const bool valid = n >= int(sizeof(dtTileHeader)) && dtValidateTileData(tile, n);
    if (dtStatusSucceed(added))
    {
        Check(valid);
        const dtMeshTile* t = mesh.getTileByRef(ref);
        Check(t != nullptr);
        dtNavMeshQuery* query = dtAllocNavMeshQuery(&mesh, 256);
        Check(query != nullptr);
        dtQueryFilter filter;
        float centre[3], ext[3];
        for (int a = 0; a < 3; ++a)
        {
            const float lo = t->header->bmin[a], hi = t->header->bmax[a];
            centre[a] = lo * 0.5f + hi * 0.5f;
            ext[a] = hi * 0.5f - lo * 0.5f + 1.0f;
            if (!(ext[a] < 1e6f))
                ext[a] = 1e6f;
        }
        dtPolyRef nearest = 0;
        float pt[3];
        query->findNearestPoly(centre, ext, &filter, &nearest, pt);
        const float start[3] = {4, 0, 4}, small[3] = {1, 1, 1};
        dtPolyRef startRef = 0;
        float startPt[3];
        query->findNearestPoly(start, small, &filter, &startRef, startPt);
        if (nearest && startRef)
        {
            dtStatus s = query->initSlicedFindPath(startRef, nearest, startPt, pt, &filter);
            int guard = 0;
            while (dtStatusInProgress(s) && guard++ < 100)
                s = query->updateSlicedFindPath(64, nullptr);
            int count = 0;
            query->finalizeSlicedFindPath(&count);
            dtPolyRef path[64];
            query->getPath(path, &count, 64);
            float straight[3 * 16];
            int ns = 0;
            if (count > 0)
                query->findStraightPath(startPt, pt, path, count, straight, nullptr, nullptr, &ns, 16);
            dtRaycastResult hit;
            query->raycast(startRef, startPt, pt, &filter, &hit, path, &count, 64);
            float moved[3];
            query->moveAlongSurface(startRef, startPt, pt, &filter, moved, path, &count, 64);
            float segs[6 * 16];
            dtPolyRef refs[16];
            query->getPolyWallSegments(nearest, &filter, segs, refs, &count, 16);
            float dist, hitPos[3], normal[3];
            query->findDistanceToWall(nearest, pt, &filter, &dist, hitPos, normal, nullptr);
        }
        dtFreeNavMeshQuery(query);
        Check(mesh.removeTile(ref, nullptr, nullptr) == kStatusSuccess);
    }
    else if ((added & kStatusDetailMask) == kStatusInvalidParam)
        Check(!valid);
    Check(mesh.getTileCount() == 1);
    dtFree(tile);
    return 0;
}
