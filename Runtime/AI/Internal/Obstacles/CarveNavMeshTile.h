#pragma once
// Cuts the footprints of obstacles, grown by the agent radius, out of one
// source tile and writes the result as a new tile blob of the same format.
// Pure: it reads its arguments and the blob it returns is the caller's
// (allocated with dtAlloc). Polygons no obstacle touches keep their detail
// meshes; new polygons take their heights from the source detail surface.
#include "Runtime/AI/Internal/Obstacles/NavMeshCarveData.h"

enum CarveTileResult
{
    kCarveTileBuilt = 0,       // a new tile (null when nothing is left, or its allocation failed)
    kCarveTileUnchanged = 1,   // nothing to cut: keep or restore the source tile
    kCarveTileNotATile = 2     // the source is no tile of this format
};

int CarveNavMeshTile(unsigned char** outData, int* outSize, const unsigned char* source, int sourceSize, unsigned int carveCount,
                     const NavMeshCarveData* carveData, float walkableHeight, float walkableRadius, float tileSize);
