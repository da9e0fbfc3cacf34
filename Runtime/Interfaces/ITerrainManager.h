#pragma once
// The terrain module as the engine calls it (the interface registry's
// GetITerrainManager; null while no terrain module runs, and the callers
// then have no terrains to cull, no trees to draw, no heights to sample and
// no indices to move). Camera culling asks it for the patches and trees a
// camera sees, the LOD code for its trees' group managers; terrains keep
// their own lightmap indices, so the lightmap settings hand them the moves
// they apply to renderers; navigation samples terrain heights, and the
// terrain collider reads the heightmap's kit field and size through it.
//
// The operations keep their slot order (the module's contract). Main
// thread only.
#include <cstddef>
#include <cstdint>
#include <list>
#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/Camera/SceneNode.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "Runtime/Interfaces/ModuleInterfaces.h"

class AwakeFromLoadQueue;
class Camera;
class GameObject;
class Heightmap;
class LODGroupManager;
class Material;
class Mesh;
class Object;
class SharedMeshData;
class Terrain;
class TerrainData;
struct CullingParameters;
struct RemapLightmapIndex;
namespace Korvi { class Component; }
namespace Prismel { struct FastPropertyName; }
namespace korvipx { class PxHeightField; }

class ITerrainManager
{
public:
    typedef std::list<Terrain*, stl_allocator<Terrain*, kMemRendererId> > TerrainList;

    virtual ~ITerrainManager() = default;

    // 1, 2: the heightmap's kit height field (made on first use; null
    // without a physics module) and its world size.
    virtual korvipx::PxHeightField* Heightmap_GetPxHeightField(Heightmap& heightmap) = 0;
    virtual Vector3f Heightmap_GetSize(Heightmap& heightmap) = 0;
    // 3: the world height under worldPosition of the terrain data placed at
    // terrainPosition; false for an object that is no terrain data or a
    // position outside the terrain (its far edges are inside).
    virtual bool GetInterpolatedHeight(const Object* terrainData, const Vector3f& terrainPosition, const Vector3f& worldPosition,
                                       float& outHeight) const = 0;
    // 4, 5: the terrain's patches as meshes or shared mesh data; false for an
    // object that is no terrain data.
    virtual bool CreateMeshPatches(const Object* terrainData, const Vector3f& position, dynamic_array<Mesh*>& out) const = 0;
    virtual bool CreateSharedMeshDataPatches(const Object* terrainData, const Vector3f& position, dynamic_array<SharedMeshData*>& out,
                                             const AABB& bounds) const = 0;
    // 6: decides which terrain patches and trees the camera sees.
    virtual void CullAllTerrains(const Camera& camera, const CullingParameters& parameters) = 0;
    // 7: the terrains of scenes (not of assets) lose their lightmaps.
    virtual void ClearLightmapsOnAllTerrains() = 0;
    // 8-11: the active terrains, in the order they were added.
    virtual void AddTerrain(Terrain* terrain) = 0;
    virtual void RemoveTerrain(Terrain* terrain) = 0;
    virtual Terrain* GetActiveTerrain() const = 0;
    virtual const TerrainList& GetActiveTerrains() const = 0;
    // 12, 13: the device lost and regained its buffers.
    virtual void UnloadTerrainsFromGfxDevice() = 0;
    virtual void ReloadTerrainsToGfxDevice() = 0;
    // 14, 15: the splat base material and its main texture's name.
    virtual Material* TryGetSplatBaseMaterial(Terrain* terrain) = 0;
    virtual const Prismel::FastPropertyName& GetSplatBaseMaterialTextureName() const = 0;
    // 16, 17: world bounds; the component form answers a zero box at the
    // origin for a component that is no terrain.
    virtual AABB GetWorldAABB(Terrain* terrain) = 0;
    virtual AABB GetWorldAABB(Korvi::Component* component) = 0;
    // 18-20
    virtual TerrainData* GetTerrainData(Terrain* terrain) = 0;
    virtual Vector3f GetTerrainPosition(Terrain* terrain) = 0;
    virtual Mesh* GetEnlightenProxyMesh(Terrain* terrain) = 0;
    // 21: the tree renderers the camera sees, as scene nodes with their
    // bounds (the camera's fifth renderer list).
    virtual void CollectTreeRenderers(const Camera& camera, dynamic_array<SceneNode>& nodes, dynamic_array<AABB>& bounds) = 0;
    // 22: fills, at the positions of their manager IDs below count, the LOD
    // group managers of the terrain trees the camera can see.
    virtual void CollectLODGroupManagers(const Camera& camera, LODGroupManager** managers, size_t count) = 0;
    // 23: an additive load: every resident terrain of the queue's components
    // gains the offsets on its static and realtime indices below 0xFFFE.
    virtual void OffsetLightmapIndices(AwakeFromLoadQueue& queue, uint32_t lightmapOffset, uint32_t realtimeOffset) = 0;
    // 24: an unload: every registered terrain's index at or above a remap's
    // first index (and below 0xFFFE) moves by that remap's delta.
    virtual void OffsetLightmapIndices(const RemapLightmapIndex& staticRemap, const RemapLightmapIndex& realtimeRemap) = 0;
    // 25: a static game object "Terrain" showing the data (null allowed),
    // with a terrain collider when the terrain-physics module runs.
    virtual GameObject* CreateTerrainGameObject(TerrainData* terrainData) = 0;
    // 26: every active terrain whose data does not list it as a user
    // registers again.
    virtual void ReconnectTerrainData() = 0;
};
