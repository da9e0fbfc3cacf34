#pragma once
// The terrain module's ITerrainManager: the list of active terrains and the
// per-camera terrain pass of culling. Made by the module's initialise
// callback ("TerrainModuleInterface", kMemTerrain) and published through
// SetITerrainManager; its constructor hooks AfterCullingOutputReady into the
// engine's after-culling callbacks and its destructor unhooks it. Main
// thread only.
#include <utility>
#include "Runtime/Interfaces/ITerrainManager.h"
#include "Runtime/Shaders/FastPropertyName.h"

class IndexList;
struct RendererCullData;

class TerrainManager : public ITerrainManager
{
public:
    TerrainManager();
    ~TerrainManager() override;
    TerrainManager(const TerrainManager&) = delete;
    TerrainManager& operator=(const TerrainManager&) = delete;

    korvipx::PxHeightField* Heightmap_GetPxHeightField(Heightmap& heightmap) override;
    Vector3f Heightmap_GetSize(Heightmap& heightmap) override;
    bool GetInterpolatedHeight(const Object* terrainData, const Vector3f& terrainPosition, const Vector3f& worldPosition,
                               float& outHeight) const override;
    bool CreateMeshPatches(const Object* terrainData, const Vector3f& position, dynamic_array<Mesh*>& out) const override;
    bool CreateSharedMeshDataPatches(const Object* terrainData, const Vector3f& position, dynamic_array<SharedMeshData*>& out,
                                     const AABB& bounds) const override;
    void CullAllTerrains(const Camera& camera, const CullingParameters& parameters) override;
    void ClearLightmapsOnAllTerrains() override;
    void AddTerrain(Terrain* terrain) override;
    void RemoveTerrain(Terrain* terrain) override;
    Terrain* GetActiveTerrain() const override;
    const TerrainList& GetActiveTerrains() const override { return m_ActiveTerrains; }
    void UnloadTerrainsFromGfxDevice() override {}
    void ReloadTerrainsToGfxDevice() override {}
    Material* TryGetSplatBaseMaterial(Terrain* terrain) override;
    const Prismel::FastPropertyName& GetSplatBaseMaterialTextureName() const override { return m_MainTexName; }
    AABB GetWorldAABB(Terrain* terrain) override;
    AABB GetWorldAABB(Korvi::Component* component) override;
    TerrainData* GetTerrainData(Terrain* terrain) override;
    Vector3f GetTerrainPosition(Terrain* terrain) override;
    Mesh* GetEnlightenProxyMesh(Terrain*) override { return nullptr; }
    void CollectTreeRenderers(const Camera& camera, dynamic_array<SceneNode>& nodes, dynamic_array<AABB>& bounds) override;
    void CollectLODGroupManagers(const Camera& camera, LODGroupManager** managers, size_t count) override;
    void OffsetLightmapIndices(AwakeFromLoadQueue& queue, uint32_t lightmapOffset, uint32_t realtimeOffset) override;
    void OffsetLightmapIndices(const RemapLightmapIndex& staticRemap, const RemapLightmapIndex& realtimeRemap) override;
    GameObject* CreateTerrainGameObject(TerrainData* terrainData) override;
    void ReconnectTerrainData() override;

    // The after-culling callback: tree wind of the camera's visible trees.
    static void AfterCullingOutputReady(const IndexList* visibleLists, const RendererCullData* cullData);
    // One flag per tree renderer node collected for the camera being culled.
    const dynamic_array<bool>& GetTreeWindUpdated() const { return m_TreeWindUpdated; }
    // The terrain's baked probe set for its trees (offset and size), keyed
    // by its realtime-GI hash; (-1, 0) when it bakes none or the scene has
    // no light probes.
    static std::pair<int, int> GetTreeLightProbeRange(const Terrain& terrain);

private:
    TerrainList m_ActiveTerrains;
    dynamic_array<bool> m_TreeWindUpdated;
    Prismel::FastPropertyName m_MainTexName;
};

// The module's initialise and cleanup steps (RegisterModule_Terrain
// registers them; tests call them directly).
void InitializeTerrainModule();
void CleanupTerrainModule();
