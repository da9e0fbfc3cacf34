/*
 * Keeps navmesh tiles cut to the shape of the obstacles, in rounds of three steps that must run in
 * order. PrepareCarving finds the tiles touched by a change and copies the records of the
 * obstacles there, Carve starts a job per tile that cuts the manager's source data, and
 * ApplyCarveResults waits for the jobs and swaps the tiles. Between rounds, adding, updating or
 * removing an obstacle only notes dirty slots and vacated bounds. The tile and result arrays match
 * by index and must not change while jobs run. The hooks at the end let the manager drive all this
 * through function pointers.
 */
#include "Runtime/AI/Internal/Obstacles/NavMeshCarving.h"
#include <algorithm>
#include "Runtime/AI/Internal/Components/NavMeshObstacle.h"
#include "Runtime/AI/Internal/NavMeshManager.h"
#include "Runtime/AI/Internal/Obstacles/CarveNavMeshTile.h"
#include "Runtime/AI/NavMeshCommon.h"
#include "Runtime/AI/NavMeshProfilerMarkers.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Profiler/Profiler.h"

namespace
{
    // Inclusive on every side: boxes that merely touch intersect.
    bool Intersect(const MinMaxAABB& a, const MinMaxAABB& b)
    {
        return a.m_Min.x <= b.m_Max.x && a.m_Max.x >= b.m_Min.x && a.m_Min.y <= b.m_Max.y && a.m_Max.y >= b.m_Min.y && a.m_Min.z <= b.m_Max.z &&
               a.m_Max.z >= b.m_Min.z;
    }

    // The one round in flight: its tiles, results and the mesh parameters.
    struct CarveJobData
    {
        int count;
        NavMeshCarving::CarveDataArrays* tiles;
        NavMeshCarving::CarveResult* results;
        const NavMeshManager* manager;
    };
    // The jobs receive this address and may still run after Carve returns, so it cannot be a local
    // there.
    CarveJobData gCarveJob;

    // Each call writes only to the tile and result of its own index, so the jobs need no lock
    // among themselves.
    void CarveTileJob(void* userData, unsigned index)
    {
        const CarveJobData& job = *static_cast<const CarveJobData*>(userData);
        PROFILER_AUTO(NavMeshProfiler::kCarvingClipping, nullptr);
        NavMeshCarving::CarveResult& result = job.results[index];
        // Set before any early return: a tile without source data keeps this status, and
        // ApplyCarveResults then removes the tile.
        result = NavMeshCarving::CarveResult{nullptr, 0, kCarveTileNotATile};
        NavMeshCarving::CarveDataArrays& tile = job.tiles[index];
        const NavMeshTileData* source = job.manager->GetSourceTileDataAt(tile.layer, tile.x, tile.y);
        if (source == nullptr)
            return;
        // Slots are reused, so the order in which records were collected depends on history.
        // Sorting gives the same obstacles the same cutting order.
        NavMeshCarving::SortCarveData(tile.carveData);
        const NavMeshParams& params = job.manager->GetNavMeshParams();
        result.status = CarveNavMeshTile(&result.data, &result.dataSize, source->m_MeshData.data(), int(source->m_MeshData.size()),
                                         unsigned(tile.carveData.size()), tile.carveData.data(), params.walkableHeight, params.walkableRadius,
                                         params.tileSize);
    }
}

NavMeshCarving::NavMeshCarving(NavMeshManager& manager) : m_Manager(manager)
{
}

NavMeshCarving::~NavMeshCarving()
{
    // Running jobs write to m_Results and read the tile records, so they must finish before either
    // is freed.
    SyncFence(m_CarveFence);
    ReleaseResults();
}

// The caller must have synced the fence. A blob handed to the manager has its pointer nulled
// first, which is how it escapes the free here.
void NavMeshCarving::ReleaseResults()
{
    // Blobs no round applied are the carving's to free.
    for (CarveResult& result : m_Results)
        if (result.data)
            dtFree(result.data);
    m_Results.clear();
    m_TileCarveData.clear();
}

// The handle is an index into m_ObstacleInfos, which never shrinks, so it stays valid until the
// obstacle is removed; freed slots are used again first.
void NavMeshCarving::AddObstacle(NavMeshObstacle& obstacle, int& handle)
{
    int slot;
    if (!m_FreeSlots.empty())
    {
        slot = m_FreeSlots.back();
        m_FreeSlots.pop_back();
    }
    else
    {
        slot = int(m_ObstacleInfos.size());
        m_ObstacleInfos.push_back(ObstacleCarveInfo());
    }
    // Taken only after the push_back, which may move the array.
    ObstacleCarveInfo& info = m_ObstacleInfos[slot];
    info.carveData = NavMeshCarveData();
    // No previous bounds: the first round adds no vacated box.
    info.bounds = MinMaxAABB();
    info.obstacle = &obstacle;
    // Differs from the obstacle's version, provided that is never -1, so the first round fetches
    // the shape.
    info.version = -1;
    ++m_OccupiedSlots;
    handle = slot;
    // A reused slot may still be dirty from its former obstacle. This call then does nothing, but
    // the slot is already queued and the next round picks up the new obstacle.
    MarkObstacleUpdated(slot);
}

void NavMeshCarving::MarkObstacleUpdated(int handle)
{
    // The dirty flag keeps a slot from being queued twice; bad handles and freed slots are
    // ignored.
    if (handle < 0 || size_t(handle) >= m_ObstacleInfos.size() || m_ObstacleInfos[handle].obstacle == nullptr || m_ObstacleInfos[handle].dirty)
        return;
    m_ObstacleInfos[handle].dirty = true;
    m_DirtySlots.push_back(handle);
}

// Resets the handle to -1 in every case. A second removal of a free slot stops at the check, so
// the slot cannot enter the free list twice.
void NavMeshCarving::RemoveObstacle(int& handle)
{
    if (handle < 0 || size_t(handle) >= m_ObstacleInfos.size() || m_ObstacleInfos[handle].obstacle == nullptr)
    {
        handle = -1;
        return;
    }
    ObstacleCarveInfo& info = m_ObstacleInfos[handle];
    info.obstacle = nullptr;
    --m_OccupiedSlots;
    // Bounds are valid only once a round has read the shape. An obstacle removed before that has
    // cut nothing, so no tile needs renewing.
    if (info.bounds.IsValid())
        m_DirtyBounds.push_back(info.bounds);
    m_FreeSlots.push_back(handle);
    handle = -1;
}

// Returns 0 when the tile can stay as it is, 1 when an obstacle left and none remains, and 2 when
// there are obstacles to cut. The records cover every obstacle touching the tile, not just changed
// ones, because cutting starts again from the source data.
int NavMeshCarving::CollectCarveDataAndOperation(CarveDataArrays& out, const MinMaxAABB& tileBounds,
                                                 const dynamic_array<MinMaxAABB>& changedBounds) const
{
    bool restore = false;
    for (const MinMaxAABB& box : m_DirtyBounds)
        if (Intersect(box, tileBounds))
        {
            restore = true;
            break;
        }
    bool changed = restore;
    if (!changed)
        for (const MinMaxAABB& box : changedBounds)
            if (Intersect(box, tileBounds))
            {
                changed = true;
                break;
            }
    if (!changed)
        return 0;
    for (const ObstacleCarveInfo& info : m_ObstacleInfos)
        if (info.obstacle && Intersect(info.bounds, tileBounds))
            out.carveData.push_back(info.carveData);
    if (!out.carveData.empty())
        return 2;
    return restore ? 1 : 0;
}

void NavMeshCarving::PrepareCarving()
{
    // Nothing updated, vacated or loaded: the round has nothing to look at.
    if (m_DirtySlots.empty() && m_DirtyBounds.empty() && m_DirtyLayers.empty())
        return;
    // No obstacle is left and nothing was vacated. The flags must still be cleared with the list,
    // or a reused slot would look queued and its updates would be lost. Dirty layers stay pending.
    if (m_OccupiedSlots == 0 && m_DirtyBounds.empty())
    {
        for (int slot : m_DirtySlots)
            m_ObstacleInfos[slot].dirty = false;
        m_DirtySlots.clear();
        return;
    }
    PROFILER_AUTO(NavMeshProfiler::kCarvingPrepare, nullptr);

    dynamic_array<MinMaxAABB> changed(kMemTempAlloc);
    for (int slot : m_DirtySlots)
    {
        ObstacleCarveInfo& info = m_ObstacleInfos[slot];
        info.dirty = false;
        // Skips slots whose obstacle was removed, and updates that did not change the version.
        if (info.obstacle == nullptr || info.obstacle->GetVersion() == info.version)
            continue;
        info.version = info.obstacle->GetVersion();
        // Must come before the bounds are overwritten. An obstacle moving from x 0..1 to 5..6
        // leaves the old box here and the new one in changed, so tiles at both places are redone.
        if (info.bounds.IsValid())
            m_DirtyBounds.push_back(info.bounds);
        info.obstacle->GetCarveData(info.carveData);
        info.bounds = info.carveData.bounds;
        changed.push_back(info.bounds);
    }
    m_DirtySlots.clear();
    if (changed.empty() && m_DirtyBounds.empty() && m_DirtyLayers.empty())
        return;

    const NavMeshParams& params = m_Manager.GetNavMeshParams();
    dynamic_array<TileLocation> tiles(kMemTempAlloc);
    m_Manager.GetSourceTileDataBounds(tiles);
    for (const TileLocation& location : tiles)
    {
        // Cuts are widened by the agent's radius, so an obstacle beside the tile can still reach
        // into it: a radius of 0.4 grows each side by 0.566. Only the top is raised, because a cut
        // extends below its obstacle by the walkable height.
        MinMaxAABB grown = location.bounds;
        const float r = 1.415f * params.walkableRadius;
        grown.m_Min.x -= r;
        grown.m_Min.z -= r;
        grown.m_Max.x += r;
        grown.m_Max.z += r;
        grown.m_Max.y += params.walkableHeight;
        CarveDataArrays entry;
        entry.layer = location.layer;
        entry.x = location.x;
        entry.y = location.y;
        bool keep;
        // Tiles of a dirty layer are checked against all obstacles, changed or not, and are kept
        // only if one touches them.
        if (m_DirtyLayers.count(location.layer))
        {
            for (const ObstacleCarveInfo& info : m_ObstacleInfos)
                if (info.obstacle && Intersect(info.bounds, grown))
                    entry.carveData.push_back(info.carveData);
            keep = !entry.carveData.empty();
        }
        else
            keep = CollectCarveDataAndOperation(entry, grown, changed) != 0;
        if (keep)
            m_TileCarveData.push_back(std::move(entry));
    }
    // One result per tile, sized before Carve passes out the raw pointers.
    m_Results.resize_initialized(m_TileCarveData.size(), CarveResult{nullptr, 0, 0});
    m_DirtyLayers.clear();
    m_DirtyBounds.clear();
}

void NavMeshCarving::SortCarveData(dynamic_array<NavMeshCarveData>& records)
{
    // Orders by x, then z, then y, and puts the larger extents first at equal positions: (1, 1, 1)
    // with square 3 goes before (0.5, 0.5, 0.5) with 0.75. Full ties keep their slot order.
    std::stable_sort(records.begin(), records.end(), [](const NavMeshCarveData& a, const NavMeshCarveData& b) {
        if (a.position.x != b.position.x)
            return a.position.x < b.position.x;
        if (a.position.z != b.position.z)
            return a.position.z < b.position.z;
        if (a.position.y != b.position.y)
            return a.position.y < b.position.y;
        return SqrMagnitude(a.extents) > SqrMagnitude(b.extents);
    });
}

// Returns without waiting for the jobs; until the fence is synced, both arrays must keep their
// size and place.
void NavMeshCarving::Carve()
{
    if (m_TileCarveData.empty())
        return;
    gCarveJob = CarveJobData{int(m_TileCarveData.size()), m_TileCarveData.data(), m_Results.data(), &m_Manager};
    ScheduleJobForEachInternal(m_CarveFence, &CarveTileJob, &gCarveJob, gCarveJob.count, nullptr, kHighJobPriority);
}

void NavMeshCarving::ApplyCarveResults()
{
    if (m_TileCarveData.empty() && m_Results.empty())
        return;
    PROFILER_AUTO(NavMeshProfiler::kCarvingApplyResults, nullptr);
    // The results are complete only after this wait. The tiles are then swapped here, one after
    // another, not in the jobs.
    SyncFence(m_CarveFence);
    for (size_t i = 0; i < m_TileCarveData.size() && i < m_Results.size(); ++i)
    {
        const CarveDataArrays& tile = m_TileCarveData[i];
        CarveResult& result = m_Results[i];
        if (result.status == kCarveTileUnchanged)
            m_Manager.RestoreTileAt(tile.layer, tile.x, tile.y);
        else if (result.status == kCarveTileBuilt)
        {
            // The old tile goes first so that the new one can take its place. A built result
            // without data leaves the location empty.
            m_Manager.RemoveTileAt(tile.layer, tile.x, tile.y);
            if (result.data != nullptr && result.dataSize > 0)
                m_Manager.AddTile(result.data, result.dataSize, tile.layer);
            // The navmesh (or the manager, when adding failed) owns it now.
            result.data = nullptr;
        }
        else
            m_Manager.RemoveTileAt(tile.layer, tile.x, tile.y);
    }
    // Also empties both arrays, so the next PrepareCarving does not append to this round's tiles.
    ReleaseResults();
}

namespace
{
    NavMeshCarving* CreateCarving(NavMeshManager& manager) { return KORVI_NEW(NavMeshCarving, kMemAI)(manager); }
    // Must use the same kMemAI label as the allocation in CreateCarving.
    void DestroyCarving(NavMeshCarving* carving) { KORVI_DELETE(carving, kMemAI); }
    void AddCarveObstacle(NavMeshCarving& carving, NavMeshObstacle& obstacle, int& handle) { carving.AddObstacle(obstacle, handle); }
    // The handle is passed by value, so the reset to -1 reaches only this copy; the caller has to
    // drop its own.
    void RemoveCarveObstacle(NavMeshCarving& carving, int handle) { carving.RemoveObstacle(handle); }
    void PrepareCarving(NavMeshCarving& carving) { carving.PrepareCarving(); }
    void CarveTiles(NavMeshCarving& carving) { carving.Carve(); }
    void ApplyCarveResults(NavMeshCarving& carving) { carving.ApplyCarveResults(); }
    void SetCarveDirtyLayer(NavMeshCarving& carving, int layer) { carving.SetDirtyLayer(layer); }
    void CarveObstacleUpdated(NavMeshCarving& carving, int handle) { carving.MarkObstacleUpdated(handle); }
}

// Sets only the carving entries and leaves any others in hooks alone. The object made by
// createCarving is the one the other functions take.
void InstallCarvingSystemHooks(NavMeshManager::SystemHooks& hooks)
{
    hooks.createCarving = &CreateCarving;
    hooks.destroyCarving = &DestroyCarving;
    hooks.addCarveObstacle = &AddCarveObstacle;
    hooks.removeCarveObstacle = &RemoveCarveObstacle;
    hooks.prepareCarving = &PrepareCarving;
    hooks.carve = &CarveTiles;
    hooks.applyCarveResults = &ApplyCarveResults;
    hooks.setCarveDirtyLayer = &SetCarveDirtyLayer;
    hooks.carveObstacleUpdated = &CarveObstacleUpdated;
}
