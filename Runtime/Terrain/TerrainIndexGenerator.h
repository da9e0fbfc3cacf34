#pragma once
// The triangle indices of a 17 x 17 vertex terrain patch, one variant per
// edge mask (bit 0 the x = 0 edge, 1 x = 16, 2 z = 16, 3 z = 0; a clear bit
// is an edge against a coarser patch, which may use only its even
// vertices). Each variant is built once per run as a triangle list, turned
// into one strip and kept until shutdown; vertex (x, z) is x * 17 + z.
#include <cstdint>
#include "Runtime/Utilities/dynamic_array.h"

class TerrainIndexGenerator
{
public:
    enum { kPatchSide = 17, kMaskCount = 16 };
    // The cached strip of the mask (taken modulo 16) and its length; null
    // with count 0 when no strip could be made.
    static const uint16_t* GetOptimizedIndexStrip(int edgeMask, unsigned int& count);
    // The triangle list the strip is made from, in its build order.
    static void BuildTriangleList(int edgeMask, dynamic_array<uint32_t>& out);
    // Frees every cached strip.
    static void StaticDestroy(void*);
    static void StaticInitialize(void*);
};
