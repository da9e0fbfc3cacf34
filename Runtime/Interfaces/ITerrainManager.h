#pragma once
// The terrain module as the engine calls it (the interface registry's
// GetITerrainManager; null while no terrain module runs, and the callers
// then have no terrains to cull, no trees to draw and no indices to move).
// Camera culling asks it for the patches and trees a camera sees, the LOD
// code for its trees' group managers; terrains keep their own lightmap
// indices, so the lightmap settings hand them the moves they apply to
// renderers.
#include <cstddef>
#include <cstdint>
#include "Runtime/Utilities/dynamic_array.h"
#include "Runtime/Interfaces/ModuleInterfaces.h"

class AABB;
class AwakeFromLoadQueue;
class Camera;
class LODGroupManager;
struct CullingParameters;
struct RemapLightmapIndex;
struct SceneNode;

class ITerrainManager
{
public:
    // Decides which terrain patches and trees the camera sees.
    virtual void CullAllTerrains(const Camera& camera, const CullingParameters& parameters) = 0;
    // The tree renderers the camera sees, as scene nodes with their bounds
    // (the camera's fifth renderer list).
    virtual void CollectTreeRenderers(const Camera& camera, dynamic_array<SceneNode>& nodes, dynamic_array<AABB>& bounds) = 0;
    // Fills, at the positions of their manager IDs, the LOD group managers
    // of the terrain trees the camera can see.
    virtual void CollectLODGroupManagers(const Camera& camera, LODGroupManager** managers, size_t count) = 0;
    // An additive load: every resident terrain of the queue's components
    // gains the offsets on its static and realtime indices below 0xFFFE.
    virtual void OffsetLightmapIndices(AwakeFromLoadQueue& queue, uint32_t lightmapOffset, uint32_t realtimeOffset) = 0;
    // An unload: every registered terrain's index at or above a remap's first
    // index (and below 0xFFFE) moves by that remap's delta.
    virtual void OffsetLightmapIndices(const RemapLightmapIndex& staticRemap, const RemapLightmapIndex& realtimeRemap) = 0;

protected:
    ~ITerrainManager() = default;
};
