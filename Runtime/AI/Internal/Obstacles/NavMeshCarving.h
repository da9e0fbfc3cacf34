#pragma once
// The carving obstacles and the rounds that cut them into the live navmesh:
// each frame the tiles their changes touch are carved afresh from the tiles
// as loaded, one job per tile, and the next frame the results go into the
// live mesh (a carved tile, the source tile restored, or nothing). Source
// tiles are never edited, so carving can always be undone. The navigation
// manager owns one and drives it; main thread only but for the jobs, which
// each write their own result.
#include <set>
#include <vector>
#include "Runtime/AI/Internal/NavMeshManager.h"
#include "Runtime/AI/Internal/Obstacles/NavMeshCarveData.h"
#include "Runtime/Jobs/JobTypes.h"
#include "Runtime/Utilities/dynamic_array.h"

class NavMeshObstacle;

class NavMeshCarving
{
public:
    struct ObstacleCarveInfo
    {
        NavMeshCarveData carveData;
        MinMaxAABB bounds;
        NavMeshObstacle* obstacle;
        int version;
        // On m_DirtySlots: the next round compares the version.
        bool dirty;
    };
    struct CarveDataArrays
    {
        int layer = 0;
        int x = 0;
        int y = 0;
        dynamic_array<NavMeshCarveData> carveData{kMemAI};
    };
    struct CarveResult
    {
        unsigned char* data;
        int dataSize;
        int status;
    };

    explicit NavMeshCarving(NavMeshManager& manager);
    ~NavMeshCarving();
    NavMeshCarving(const NavMeshCarving&) = delete;
    NavMeshCarving& operator=(const NavMeshCarving&) = delete;

    void AddObstacle(NavMeshObstacle& obstacle, int& handle);
    void RemoveObstacle(int& handle);
    // The obstacle in the slot was updated: the next round looks whether
    // its version moved. Rounds visit no other obstacle.
    void MarkObstacleUpdated(int handle);
    void SetDirtyLayer(int layer) { m_DirtyLayers.insert(layer); }
    void PrepareCarving();
    void Carve();
    void ApplyCarveResults();
    // 0 nothing to do; 1 restore (a vacated box hits the tile, no obstacle
    // over it); 2 carve the records collected.
    int CollectCarveDataAndOperation(CarveDataArrays& out, const MinMaxAABB& tileBounds, const dynamic_array<MinMaxAABB>& changedBounds) const;

    // For inspection and tests.
    const std::vector<CarveDataArrays>& GetTileCarveData() const { return m_TileCarveData; }
    const dynamic_array<CarveResult>& GetResults() const { return m_Results; }
    int GetObstacleSlotCount() const { return int(m_ObstacleInfos.size()); }
    const ObstacleCarveInfo& GetObstacleInfo(int slot) const { return m_ObstacleInfos[slot]; }

    // Orders a tile's records so the carved tile does not depend on the
    // order obstacles registered in: x, z, y ascending, then larger extents first.
    static void SortCarveData(dynamic_array<NavMeshCarveData>& records);

private:
    void ReleaseResults();

    NavMeshManager& m_Manager;
    JobFence m_CarveFence;
    dynamic_array<ObstacleCarveInfo> m_ObstacleInfos{kMemAI};
    dynamic_array<int> m_FreeSlots{kMemAI};
    dynamic_array<int> m_DirtySlots{kMemAI};
    int m_OccupiedSlots = 0;
    dynamic_array<MinMaxAABB> m_DirtyBounds{kMemAI};
    std::set<int> m_DirtyLayers;
    std::vector<CarveDataArrays> m_TileCarveData;
    dynamic_array<CarveResult> m_Results{kMemAI};
};

// The carving entries of the manager's system hooks; the others are left.
void InstallCarvingSystemHooks(NavMeshManager::SystemHooks& hooks);

