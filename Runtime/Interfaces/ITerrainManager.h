#pragma once
// The terrain module as the lightmap code calls it (the interface registry's
// GetITerrainManager; null while no terrain module runs, and the callers
// then have no terrains to move). Terrains keep their own lightmap indices,
// so the lightmap settings hand them the same moves they apply to renderers.
#include <cstdint>
#include "Runtime/Interfaces/ModuleInterfaces.h"

class AwakeFromLoadQueue;
struct RemapLightmapIndex;

class ITerrainManager
{
public:
    // An additive load: every resident terrain of the queue's components
    // gains the offsets on its static and realtime indices below 0xFFFE.
    virtual void OffsetLightmapIndices(AwakeFromLoadQueue& queue, uint32_t lightmapOffset, uint32_t realtimeOffset) = 0;
    // An unload: every registered terrain's index at or above a remap's first
    // index (and below 0xFFFE) moves by that remap's delta.
    virtual void OffsetLightmapIndices(const RemapLightmapIndex& staticRemap, const RemapLightmapIndex& realtimeRemap) = 0;

protected:
    ~ITerrainManager() = default;
};
