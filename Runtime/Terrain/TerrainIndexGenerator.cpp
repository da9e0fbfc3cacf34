/*
 * Builds and caches one 16-bit triangle strip per edge mask for a terrain patch of 16 by 16 cells.
 * A set mask bit keeps that edge at full detail, while a clear bit stitches it to edge segments
 * twice as long. GetOptimizedIndexStrip reduces the mask to a table slot and, on the first
 * request, runs BuildTriangleList and Stripify and stores the result. Later requests return the
 * stored array, which the cache owns until StaticDestroy frees it.
 */
#include "Runtime/Terrain/TerrainIndexGenerator.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Graphics/Mesh/TriangleStrips.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
    // A null indices pointer marks a mask whose strip has not been built yet.
    struct StripEntry
    {
        unsigned int count;
        uint16_t* indices;
    };
    StripEntry* s_Strips = nullptr;

    RegisterRuntimeInitializeAndCleanup s_StripCache(TerrainIndexGenerator::StaticInitialize, TerrainIndexGenerator::StaticDestroy, 0);

    // Triangles for the 2 by 2 cell area at a patch corner, where two edge strips would otherwise
    // overlap or leave a gap. Each row is one triangle, wound like those of the interior, and none
    // uses the odd vertex of a stitched edge.
    struct Corner
    {
        // (x, z) triples: both edges stitched (4), only the x-edge (3), only the z-edge (3).
        int both[4][6];
        int xOnly[3][6];
        int zOnly[3][6];
    };
    // In build order: (0, 16), (16, 16), (0, 0), (16, 0).
    const Corner kCorners[4] = {
        { { { 0, 14, 1, 15, 1, 14 }, { 1, 15, 2, 16, 2, 15 }, { 0, 16, 1, 15, 0, 14 }, { 2, 16, 1, 15, 0, 16 } },
          { { 1, 15, 1, 14, 0, 14 }, { 0, 16, 1, 15, 0, 14 }, { 1, 15, 0, 16, 1, 16 } },
          { { 0, 16, 1, 15, 0, 15 }, { 1, 15, 2, 16, 2, 15 }, { 2, 16, 1, 15, 0, 16 } } },
        { { { 15, 15, 16, 14, 15, 14 }, { 14, 16, 15, 15, 14, 15 }, { 15, 15, 16, 16, 16, 14 }, { 15, 15, 14, 16, 16, 16 } },
          { { 15, 14, 15, 15, 16, 14 }, { 15, 15, 16, 16, 16, 14 }, { 16, 16, 15, 15, 15, 16 } },
          { { 15, 15, 16, 16, 16, 15 }, { 14, 16, 15, 15, 14, 15 }, { 15, 15, 14, 16, 16, 16 } } },
        { { { 1, 1, 0, 2, 1, 2 }, { 2, 0, 1, 1, 2, 1 }, { 1, 1, 0, 0, 0, 2 }, { 1, 1, 2, 0, 0, 0 } },
          { { 1, 2, 1, 1, 0, 2 }, { 1, 1, 0, 0, 0, 2 }, { 0, 0, 1, 1, 1, 0 } },
          { { 1, 1, 0, 0, 0, 1 }, { 2, 0, 1, 1, 2, 1 }, { 1, 1, 2, 0, 0, 0 } } },
        { { { 16, 2, 15, 1, 15, 2 }, { 15, 1, 14, 0, 14, 1 }, { 16, 0, 15, 1, 16, 2 }, { 14, 0, 15, 1, 16, 0 } },
          { { 15, 1, 15, 2, 16, 2 }, { 16, 0, 15, 1, 16, 2 }, { 15, 1, 16, 0, 15, 0 } },
          { { 16, 0, 15, 1, 16, 1 }, { 15, 1, 14, 0, 14, 1 }, { 14, 0, 15, 1, 16, 0 } } },
    };
}

void TerrainIndexGenerator::StaticInitialize(void*)
{
    if (s_Strips == nullptr)
    {
        s_Strips = static_cast<StripEntry*>(KORVI_MALLOC(kMemDefault, sizeof(StripEntry) * kMaskCount));
        // The raw allocation is uninitialised, and both the lazy build and StaticDestroy test
        // indices for null.
        for (int i = 0; i < kMaskCount; ++i)
            s_Strips[i] = StripEntry{ 0, nullptr };
    }
}

void TerrainIndexGenerator::StaticDestroy(void*)
{
    if (s_Strips == nullptr)
        return;
    for (int i = 0; i < kMaskCount; ++i)
        if (s_Strips[i].indices != nullptr)
            KORVI_FREE(kMemVertexData, s_Strips[i].indices);
    KORVI_FREE(kMemDefault, s_Strips);
    // Makes a second call harmless and lets a later StaticInitialize create a new table.
    s_Strips = nullptr;
}

void TerrainIndexGenerator::BuildTriangleList(int edgeMask, dynamic_array<uint32_t>& out)
{
    // The second modulo brings negative masks into range: -1 becomes kMaskCount - 1.
    const int mask = ((edgeMask % kMaskCount) + kMaskCount) % kMaskCount;
    const bool stitchX0 = (mask & 1) == 0, stitchX16 = (mask & 2) == 0, stitchZ16 = (mask & 4) == 0, stitchZ0 = (mask & 8) == 0;
    out.resize_uninitialized(0);
    // 512 triangles at most: the 6936 bytes of one full list.
    out.reserve(512 * 3);
    // Vertices are numbered with z running fastest: one step in x adds kPatchSide.
    auto v = [](int x, int z) { return uint32_t(x * kPatchSide + z); };
    auto tri = [&](int ax, int az, int bx, int bz, int cx, int cz) {
        out.push_back(v(ax, az));
        out.push_back(v(bx, bz));
        out.push_back(v(cx, cz));
    };
    // Each pass covers two cells along the edge with three triangles instead of four. For z = 2
    // the long one spans (0, 2) to (0, 4) and skips (0, 3), so no crack opens against a coarser
    // neighbour. The range 2 to 14 leaves both ends to the corners.
    if (stitchX0)
        for (int z = 2; z <= 12; z += 2)
        {
            tri(1, z, 0, z, 1, z + 1);
            tri(0, z, 0, z + 2, 1, z + 1);
            tri(0, z + 2, 1, z + 2, 1, z + 1);
        }
    if (stitchX16)
        for (int z = 2; z <= 12; z += 2)
        {
            tri(15, z, 15, z + 1, 16, z);
            tri(16, z, 15, z + 1, 16, z + 2);
            tri(16, z + 2, 15, z + 1, 15, z + 2);
        }
    if (stitchZ16)
        for (int x = 2; x <= 12; x += 2)
        {
            tri(x, 16, x + 1, 15, x, 15);
            tri(x + 1, 15, x, 16, x + 2, 16);
            tri(x + 2, 16, x + 2, 15, x + 1, 15);
        }
    if (stitchZ0)
        for (int x = 2; x <= 12; x += 2)
        {
            tri(x, 0, x, 1, x + 1, 1);
            tri(x + 1, 1, x + 2, 0, x, 0);
            tri(x + 2, 0, x + 1, 1, x + 2, 1);
        }
    // Each corner's x-edge and z-edge, in the corners' order.
    const bool cornerX[4] = { stitchX0, stitchX16, stitchX0, stitchX16 };
    const bool cornerZ[4] = { stitchZ16, stitchZ16, stitchZ0, stitchZ0 };
    // A corner with neither edge stitched adds nothing here, as the interior loop covers its
    // cells.
    for (int c = 0; c < 4; ++c)
    {
        const int* list = nullptr;
        int count = 0;
        if (cornerX[c] && cornerZ[c])
            list = &kCorners[c].both[0][0], count = 4;
        else if (cornerX[c])
            list = &kCorners[c].xOnly[0][0], count = 3;
        else if (cornerZ[c])
            list = &kCorners[c].zOnly[0][0], count = 3;
        for (int t = 0; t < count; ++t, list += 6)
            tri(list[0], list[1], list[2], list[3], list[4], list[5]);
    }
    // The interior gives up one row of cells per stitched edge. With no edge stitched it emits 16
    // * 16 * 2 = 512 triangles; with all four, 14 * 14 * 2 = 392, plus 72 from edges and 16 from
    // corners, 480 in all.
    const int zBegin = stitchZ0 ? 1 : 0, zEnd = stitchZ16 ? 15 : 16;
    const int xBegin = stitchX0 ? 1 : 0, xEnd = stitchX16 ? 15 : 16;
    for (int z = zBegin; z < zEnd; ++z)
        for (int x = xBegin; x < xEnd; ++x)
        {
            tri(x, z, x, z + 1, x + 1, z + 1);
            tri(x, z, x + 1, z + 1, x + 1, z);
        }
}

const uint16_t* TerrainIndexGenerator::GetOptimizedIndexStrip(int edgeMask, unsigned int& count)
{
    // Creates the table if it does not exist yet, so callers need not rely on the registered
    // initialisation having run.
    StaticInitialize(nullptr);
    const int mask = ((edgeMask % kMaskCount) + kMaskCount) % kMaskCount;
    StripEntry& entry = s_Strips[mask];
    if (entry.indices == nullptr)
    {
        dynamic_array<uint32_t> list(kMemVertexData);
        BuildTriangleList(mask, list);
        dynamic_array<uint32_t> strip(kMemVertexData);
        // On failure the entry stays empty, so the next request for this mask tries again. Callers
        // must handle a null result with a count of 0.
        if (!Stripify(list.data(), uint32_t(list.size()), strip) || strip.empty())
        {
            count = 0;
            return nullptr;
        }
        entry.indices = static_cast<uint16_t*>(KORVI_MALLOC_ALIGNED(kMemVertexData, strip.size() * sizeof(uint16_t), 16));
        for (size_t i = 0; i < strip.size(); ++i)
            entry.indices[i] = uint16_t(strip[i]);
        entry.count = unsigned(strip.size());
    }
    count = entry.count;
    return entry.indices;
}
