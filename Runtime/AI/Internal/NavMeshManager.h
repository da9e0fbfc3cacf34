#pragma once
// The navigation manager: one per process, made by the scene settings'
// class initialisation. It holds the live navmesh built from the loaded
// NavMeshData assets, each loaded as one layer (its tiles tagged with the
// layer key), the query object every position and path question goes
// through, and the height query beside it. It remembers which scene brought
// which data, so a data shared by scenes is loaded once and goes with the
// last of them. Main thread only.
#include <map>
#include "Runtime/AI/Internal/HeightMeshQuery.h"
#include "Runtime/AI/Internal/NavMeshData.h"
#include "Runtime/AI/Internal/NavMeshPath.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Utilities/dynamic_array.h"

class dtNavMesh;
class dtNavMeshQuery;
class dtQueryFilter;

// Which scene brought which data, in insertion order.
class NavMeshSceneDataRegistry
{
public:
    struct SceneData
    {
        int sceneHandle;
        const NavMeshData* data;
    };

    void AddScene(int sceneHandle, const NavMeshData* data) { m_Records.push_back(SceneData{sceneHandle, data}); }
    // Every record of the scene goes; the last record moves into each freed place.
    void RemoveScene(int sceneHandle);
    void GetScenes(dynamic_array<int>& out, const NavMeshData* data) const;
    bool HasData(const NavMeshData* data) const;
    const dynamic_array<SceneData>& GetRecords() const { return m_Records; }

private:
    dynamic_array<SceneData> m_Records{kMemAI};
};

struct TileLocation
{
    MinMaxAABB bounds;
    int x;
    int y;
    int layer;
};

class NavMeshManager
{
public:
    struct TilePosition
    {
        int x;
        int y;
    };
    struct LayerData
    {
        const NavMeshData* data = nullptr;
        dynamic_array<TilePosition> tiles{kMemAI};
        dynamic_array<uint64_t> offMeshConnections{kMemAI};
    };
    struct Triangulation
    {
        dynamic_array<int> areas{kMemDynamicArray};
        dynamic_array<int> indices{kMemDynamicArray};
        dynamic_array<Vector3f> vertices{kMemDynamicArray};
    };
    typedef std::map<int, LayerData> LayerMap;

    NavMeshManager();
    ~NavMeshManager();

    // Per frame: before script Update, and after it and the animation.
    void Update();
    void UpdatePostScript();

    // Scene level.
    void LoadNavMeshData(int sceneHandle, const NavMeshData* data);
    void UnloadNavMeshData(int sceneHandle);

    // Data level.
    int LoadData(const NavMeshData* data);
    void UnloadData(int layer);
    void PurgeData(const NavMeshData* data);
    bool TileDataConforms(const NavMeshData* data) const;
    static bool CompareNavMeshParams(const NavMeshParams& a, const NavMeshParams& b);
    void Cleanup();
    void CleanupWithError(const char* reason);

    // Tile access for carving.
    const NavMeshTileData* GetSourceTileDataAt(int layer, int x, int y) const;
    void GetSourceTileDataBounds(dynamic_array<TileLocation>& out) const;
    void AddTile(unsigned char* data, int dataSize, int layer);
    void RemoveTileAt(int layer, int x, int y);
    void RestoreTileAt(int layer, int x, int y);
    int GetNavMeshDataInstanceID(int index) const;
    int GetLoadedDataCount() const { return int(m_Layers.size()); }

    // Settings.
    void SetAvoidancePredictionTime(float t);
    float GetAvoidancePredictionTime() const { return m_AvoidancePredictionTime; }
    void SetPathfindingIterationsPerFrame(int n);
    int GetPathfindingIterationsPerFrame() const { return m_PathfindingIterationsPerFrame; }
    void UpdateAllNavMeshAgentCosts(int area, float cost);

    // Queries.
    bool MapPosition(uint64_t* ref, Vector3f* mapped, const Vector3f& position, const Vector3f& extents,
                     const dtQueryFilter& filter) const;
    bool SamplePosition(NavMeshHit* hit, const Vector3f& position, const dtQueryFilter& filter, float maxDistance);
    bool DistanceToEdge(NavMeshHit* hit, const Vector3f& position, const dtQueryFilter& filter);
    bool Raycast(NavMeshHit* hit, const Vector3f& source, const Vector3f& target, const dtQueryFilter& filter);
    int CalculatePolygonPath(NavMeshPath* path, const Vector3f& source, const Vector3f& target, const dtQueryFilter& filter);
    int CalculatePathCorners(Vector3f* corners, int maxCorners, const NavMeshPath& path);
    void Triangulate(Triangulation& out) const;

    dtNavMesh* GetInternalNavMesh() const { return m_NavMesh; }
    dtNavMeshQuery* GetInternalNavMeshQuery() const { return m_NavMeshQuery; }
    const HeightMeshQuery* GetHeightMeshQuery() const { return m_HeightMeshQuery; }
    const LayerMap& GetLayers() const { return m_Layers; }
    const NavMeshSceneDataRegistry& GetSceneDataRegistry() const { return *m_SceneDataRegistry; }
    const NavMeshParams& GetNavMeshParams() const { return m_NavMeshParams; }
    const Vector3f& GetQueryExtents() const { return m_QueryExtents; }

private:
    int LoadDataInternal(const NavMeshData* data);
    void InitializeNavMeshSystems(const NavMeshData* data);
    // The crowd and the carving system arrive with the agents and obstacles;
    // until then there is nothing to set up and set-up cannot fail.
    bool InitializeCrowdSystem(float extentBase);
    void InitializeCarvingSystem();
    void NotifyNavMeshCleanup();
    void UpdateCarvingResults();
    void UpdateCarving();
    void UpdateOffMeshLinks();
    void UpdateCrowdSystem();
    void UpdateNavMeshObstacles();

    NavMeshParams m_NavMeshParams;
    Vector3f m_QueryExtents = Vector3f(0.0f, 0.0f, 0.0f);
    float m_AvoidancePredictionTime = 2.0f;
    int m_PathfindingIterationsPerFrame = 100;
    dtNavMesh* m_NavMesh = nullptr;
    dtNavMeshQuery* m_NavMeshQuery = nullptr;
    HeightMeshQuery* m_HeightMeshQuery = nullptr;
    int m_NextLayerID = 0;
    LayerMap m_Layers;
    NavMeshSceneDataRegistry* m_SceneDataRegistry = nullptr;
};

// The manager's life: made and published by the scene settings' class
// initialisation (with the two player-loop slots), gone at its cleanup.
NavMeshManager& InitializeNavMeshManager();
void CleanupNavMeshManager();
NavMeshManager& GetNavMeshManager();
NavMeshManager* GetNavMeshManagerPtr();
